/*
 * Decodes a whole PNG with libpng into the caller's rows, at full size or through PngRowReducer
 * when the factor is above 1. libpng_decode() gathers everything in a Job and run() drives libpng;
 * emit_row() converts each finished row and writes it or hands it to the reducer. The callbacks
 * share the Job's Reading, which holds the file position, the stop flag and the messages. An error
 * is stored there first and then jumps back into run(), so a failed decode may leave some rows
 * written.
 */
#include "codecs/PngLibpng.h"

#include "codecs/PngRowReducer.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

namespace kepo::png {

namespace {

struct Reading
{
    const ReadAt *read = nullptr;
    const std::atomic<bool> *stop = nullptr;
    std::uint64_t at = 0;
    std::string error;
    std::vector<std::string> warnings;
    bool stopped() const { return stop && stop->load(std::memory_order_relaxed); }
};

void on_error(png_structp png, png_const_charp message)
{
    auto *r = static_cast<Reading *>(png_get_error_ptr(png));
    // The first message is kept, copied before the jump leaves the frame that may own it. A read
    // refused because of a stop arrives as "Read Error", so the flag is asked first.
    if (r->error.empty())
        r->error = r->stopped() ? "stopped" : message;
    png_longjmp(png, 1);
}

void on_warning(png_structp png, png_const_charp message)
{
    static_cast<Reading *>(png_get_error_ptr(png))->warnings.push_back(message);
}

void on_read(png_structp png, png_bytep to, png_size_t n)
{
    auto *r = static_cast<Reading *>(png_get_io_ptr(png));
    // libpng expects all n bytes or an error, while the callback may give fewer, so it is asked
    // again for the rest.
    while (n > 0) {
        const long long got = (*r->read)(r->at, to, n);
        if (got <= 0)
            png_error(png, "Read Error");
        r->at += std::uint64_t(got);
        to += got;
        n -= std::size_t(got);
    }
}

struct PngStructs
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngStructs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

} // namespace

std::uint64_t libpng_working_bytes(const PngHeader &header, Layout layout, int factor)
{
    int samples = header.colourType == 2 ? 3 : header.colourType == 4 ? 2 : header.colourType == 6 ? 4 : 1;
    // Transparency becomes one more sample for grey and RGB; palette rows stay one index a pixel.
    // A 16-bit RGB image with it, 1000 pixels wide, takes 1000 * 4 * 2 = 8000 bytes a row.
    if (header.transparency && (header.colourType == 0 || header.colourType == 2))
        ++samples;
    const std::uint64_t row = std::uint64_t(header.width) * std::uint64_t(samples) * (header.depth == 16 ? 2 : 1);
    const std::uint64_t converted =
        factor > 1 ? std::uint64_t(header.width) * 4 * std::uint64_t(PngReader::bytes_per_pixel(layout)) : 0;
    if (header.interlaced)
        return row * header.height + converted + 256 * 1024;
    return 2 * row + converted + 256 * 1024;
}

namespace {

// Everything the read needs, made before the jump point so that a jump
// skips no destructor and clobbers no local.
struct Job
{
    PngStructs s;
    Reading reading;
    const PngHeader *header;
    const std::uint32_t *palette;
    int inChannels = 1;
    bool sixteen = false;
    Layout layout;
    std::uint8_t *out;
    std::ptrdiff_t stride;
    int factor;
    std::size_t outRow = 0, inRow = 0;
    std::vector<std::uint8_t> rowBuffer, image, converted;
    std::unique_ptr<PngRowReducer> reducer;
};

inline std::uint8_t sample(const std::uint8_t *p, bool sixteen)
{
    if (!sixteen)
        return *p;
    const unsigned v = unsigned(p[0]) << 8 | p[1];
    // Taking off the high byte keeps the top value in range: 0xFFFF gives 65535 + 128 - 255 =
    // 65408, which shifts down to 255. Without it the result would be 256 and wrap to 0.
    return std::uint8_t((v + 128 - (v >> 8)) >> 8);
}

// A row as libpng gave it (palette indices, or 1 to 4 samples of 8 or 16
// bits) in the layout asked for, then on to the output or the reduction.
void emit_row(Job &j, const std::uint8_t *raw, png_uint_32 y)
{
    std::uint8_t *to = j.factor > 1 ? j.converted.data() : j.out + std::ptrdiff_t(y) * j.stride;
    const std::uint32_t w = j.header->width;
    const int n = j.inChannels, size = j.sixteen ? 2 : 1, step = n * size;
    if (j.header->colourType == PNG_COLOR_TYPE_PALETTE) {
        // Entries are copied as they stand, four bytes each, so a palette image needs a four-byte
        // layout and a palette already in the output's byte order.
        for (std::uint32_t x = 0; x < w; ++x)
            std::memcpy(to + 4 * x, &j.palette[raw[x]], 4);
    } else if (j.layout == Layout::Grey8) {
        for (std::uint32_t x = 0; x < w; ++x)
            to[x] = sample(raw + x * std::uint32_t(step), j.sixteen);
    } else {
        for (std::uint32_t x = 0; x < w; ++x, raw += step, to += 4) {
            if (n <= 2) {
                to[0] = to[1] = to[2] = sample(raw, j.sixteen);
                to[3] = n == 2 ? sample(raw + size, j.sixteen) : 0xFF;
            } else {
                // libpng gives red first; the output holds blue, green, red, alpha in memory.
                to[2] = sample(raw, j.sixteen);
                to[1] = sample(raw + size, j.sixteen);
                to[0] = sample(raw + 2 * size, j.sixteen);
                to[3] = n == 4 ? sample(raw + 3 * size, j.sixteen) : 0xFF;
            }
        }
    }
    // The reducer gets no row number, so rows must come once each and from the top down.
    if (j.factor > 1)
        j.reducer->add_row(j.converted.data());
}

bool run(Job &j)
{
    png_structp png = j.s.png;
    // Every libpng error below lands here a second time, with a value other than zero. The jump
    // runs no destructors, so no local that owns anything may be added after this line.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, j.s.info);
    png_uint_32 width, height;
    int depth, colourType, interlace;
    png_get_IHDR(png, j.s.info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    // The converted row and the reducer are sized from the header given, so an image of another
    // width or height must not get past this point.
    if (width != j.header->width || height != j.header->height || colourType != j.header->colourType)
        png_error(png, "header changed");
    // Palette indices one a byte, grey widened to 8 bits, tRNS made alpha;
    // 16-bit samples are kept and rounded here, as Qt rounds them.
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_packing(png);
    else if (depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Palette images are left out: this call would expand their indices to colours, and emit_row()
    // looks the indices up itself.
    if (colourType != PNG_COLOR_TYPE_PALETTE && png_get_valid(png, j.s.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    const int passes = png_set_interlace_handling(png);
    // The transformations must be set before this call; from here on channels and depth describe
    // the rows as delivered. Grey of 4 bits with tRNS now has 2 channels of 8 bits, so a row is
    // twice the width in bytes.
    png_read_update_info(png, j.s.info);
    j.inChannels = png_get_channels(png, j.s.info);
    j.sixteen = png_get_bit_depth(png, j.s.info) == 16;
    j.inRow = std::size_t(width) * std::size_t(j.inChannels) * (j.sixteen ? 2 : 1);
    if (png_get_rowbytes(png, j.s.info) != j.inRow)
        png_error(png, "unexpected row size");
    // Interlaced rows are combined pass by pass, so the whole image is held.
    if (passes > 1)
        j.image.resize(j.inRow * height);
    else
        j.rowBuffer.resize(j.inRow);
    for (int pass = 0; pass < passes; ++pass) {
        for (png_uint_32 y = 0; y < height; ++y) {
            if (j.reading.stopped())
                png_error(png, "stopped");
            // Interlaced rows are combined pass by pass in libpng's own layout.
            std::uint8_t *raw = passes > 1 ? j.image.data() + j.inRow * y : j.rowBuffer.data();
            png_read_row(png, raw, nullptr);
            // Before the last pass an interlaced row still lacks pixels.
            if (pass == passes - 1)
                emit_row(j, raw, y);
        }
    }
    // Reads on to the end of the file's chunks, so an error there fails the decode even though
    // every row is already out.
    png_read_end(png, nullptr);
    return true;
}

} // namespace

bool libpng_decode(const ReadAt &read, const std::atomic<bool> *stop, const PngHeader &header,
                   const std::uint32_t *palette, Layout layout, std::uint8_t *out, std::ptrdiff_t stride, int factor,
                   std::string *error, std::vector<std::string> *warnings)
{
    Job j;
    j.palette = palette;
    j.reading.read = &read;
    j.reading.stop = stop;
    j.header = &header;
    j.layout = layout;
    j.out = out;
    j.stride = stride;
    j.factor = factor;
    // libpng keeps the address of the Reading for its callbacks, so the Job must stay where it is
    // until its structs are destroyed.
    j.s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &j.reading, on_error, on_warning);
    if (j.s.png)
        j.s.info = png_create_info_struct(j.s.png);
    if (!j.s.info) {
        *error = "out of memory";
        return false;
    }
    png_set_read_fn(j.s.png, &j.reading, on_read);
    const int outBpp = PngReader::bytes_per_pixel(layout);
    j.outRow = std::size_t(header.width) * std::size_t(outBpp);
    if (factor > 1)
        j.converted.resize(j.outRow);
    if (factor > 1)
        j.reducer = std::make_unique<PngRowReducer>(header.width, header.height, factor, outBpp,
                                                    layout == Layout::Argb32Premultiplied, out, stride);
    const bool ok = run(j);
    *warnings = j.reading.warnings;
    if (ok)
        return true;
    *error = j.reading.error.empty() ? "libpng error" : j.reading.error;
    return false;
}

} // namespace kepo::png
