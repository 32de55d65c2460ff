#pragma once
#include "codecs/PngChunks.h"
#include "codecs/PngFilter.h"
#include "codecs/PngInflater.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The program's own PNG reader. The common kinds (8 bits a sample, not
// interlaced: grey, grey + alpha, RGB, RGBA, palette with or without tRNS)
// are read here: every chunk checked as libpng checks it (order, sizes,
// CRCs), the image data inflated as a stream, the rows unfiltered and
// converted straight to the pixels shown, box-reduced on the fly when asked,
// so a preview never holds the whole image. Every other kind goes through
// libpng, row by row, with the same results. Errors never print; the reader
// says what went wrong. Knows nothing of Qt: bytes come through a callback.
namespace kepo::png {

// The pixels decode() writes, laid out as QImage's formats of the same name.
enum class Layout {
    Grey8,               // one byte a pixel
    Rgb32,               // 0xFFRRGGBB words
    Argb32,              // 0xAARRGGBB words, not premultiplied
    Argb32Premultiplied, // what Argb32 becomes when reduced
};

struct PngHeader
{
    std::uint32_t width = 0, height = 0;
    int depth = 0;
    int colourType = 0; // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    bool interlaced = false;
    bool transparency = false; // a usable tRNS chunk before the image data
    bool grey() const { return colourType == 0 || colourType == 4; }
    int channels() const { return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1; }
};

// Runs `work` on the calling thread and on up to `helpers` threads lent to
// it, each calling it once; returns when every one of them has returned.
using Helpers = std::function<void(int helpers, const std::function<void()> &work)>;

class PngReader
{
public:
    // `inflate`: the library the own kinds' image data is inflated with;
    // `filters`: the code that undoes their row filters (the best the
    // processor has where it lacks the one asked for).
    explicit PngReader(ReadAt read, const std::atomic<bool> *stop = nullptr,
                       InflateLibrary inflate = PngInflater::default_library(),
                       FilterCode filters = best_filter_code());
    ~PngReader();
    PngReader(const PngReader &) = delete;
    PngReader &operator=(const PngReader &) = delete;

    // Reads the chunks up to the image data. False when the bytes are no PNG
    // or break its rules before the image data (error() says how).
    bool read_header();
    // Where a large image's helpers come from (threads of the reader's own
    // when unset); a decode with none lent does all its work itself.
    void set_helpers(Helpers helpers) { m_helpers = std::move(helpers); }
    const PngHeader &header() const { return m_header; }
    // The signature and the chunks before the image data that say anything
    // about colours (iCCP), as the file has them.
    const std::vector<std::uint8_t> &colour_bytes() const { return m_colourBytes; }
    // True when this reader decodes the kind itself (else libpng does).
    bool own_kind() const;
    // Bytes the decode at `factor` holds besides its output: libpng's
    // interlaced reading needs the whole image.
    std::uint64_t working_bytes(int factor) const;

    // What decode() writes at `factor` (1: the whole image).
    Layout layout(int factor) const;
    static int bytes_per_pixel(Layout layout) { return layout == Layout::Grey8 ? 1 : 4; }
    static std::uint32_t reduced(std::uint32_t size, int factor)
    {
        return std::uint32_t((std::uint64_t(size) + std::uint64_t(factor) - 1) / std::uint64_t(factor));
    }

    // Decodes the image, each `factor` x `factor` block averaged into one
    // pixel, into `out` (rows `stride` bytes apart, reduced(width) x
    // reduced(height) pixels of layout(factor)). False when the data is
    // broken, cut short or the read was stopped; the rows written may then
    // be partial and are to be dropped, as libpng's callers do.
    bool decode(std::uint8_t *out, std::ptrdiff_t stride, int factor);

    const std::string &error() const { return m_error; }
    // What libpng would have warned about (a wrong CRC in an ancillary
    // chunk, data past the image's end), in its words.
    const std::vector<std::string> &warnings() const { return m_warnings; }
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    // Which libraries do the work (for the benchmark's notes).
    static const char *inflate_library();

private:
    bool fail(const char *message);
    bool read_chunk_header(std::uint32_t *length, std::uint32_t *type);
    bool finish_chunk(std::uint32_t crc, std::uint32_t type);
    bool decode_own(std::uint8_t *out, std::ptrdiff_t stride, int factor);
    bool inflate_into(PngInflater &inflater, std::uint8_t *buf, std::size_t limit);
    enum class NextChunk { Idat, Other, Failed };
    NextChunk next_idat();
    struct InflateStep;
    bool inflate_step(PngInflater &inflater, std::uint8_t *out, std::size_t room, InflateStep *step);
    bool read_to_end();
    bool finish_stream(PngInflater &inflater);

    ReadAt m_read;
    const std::atomic<bool> *m_stop;
    InflateLibrary m_inflate;
    FilterCode m_filters;
    Helpers m_helpers;
    std::unique_ptr<PngChunks> m_in;
    PngHeader m_header;
    std::vector<std::uint8_t> m_colourBytes;
    std::uint32_t m_palette[256] = {}; // as 32-bit words of layout()
    int m_paletteSize = 0;
    bool m_paletteAlpha = false;
    std::uint16_t m_trns[3] = {}; // the transparent grey or RGB value
    std::uint32_t m_idatLeft = 0; // bytes of the current IDAT chunk not yet read
    std::uint32_t m_idatCrc = 0;
    bool m_pending = false; // a chunk header after the image data, read already
    std::uint32_t m_pendingLength = 0, m_pendingType = 0;
    std::string m_error;
    std::vector<std::string> m_warnings;
    bool m_headerRead = false;
};

} // namespace kepo::png
