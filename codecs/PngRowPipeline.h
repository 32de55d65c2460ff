#pragma once
#include "codecs/PngFilter.h"
#include "codecs/PngReader.h"
#include "codecs/PngRowReducer.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The image data of the kinds the program reads itself, from inflated rows
// to pixels in three stages over a ring of batches of rows: inflating, the
// filters undone (each row needs the one above), then the pixels converted
// and written out or box-reduced. The thread that makes the pipeline
// inflates; the other stages go to whichever thread calling work() is free,
// one batch of a stage at a time.
namespace kepo::png {

class PngRowPipeline
{
public:
    // Fills `buf` with the next `bytes` bytes of inflated image data; false
    // when it cannot (having said why).
    using Inflate = std::function<bool(std::uint8_t *buf, std::size_t bytes)>;
    using Stopped = std::function<bool()>;

    // `palette` and `trns` as the reader holds them; `out`, `stride`, `layout`
    // and `factor` as PngReader::decode() takes them.
    PngRowPipeline(const PngHeader &header, const std::uint32_t *palette, const std::uint16_t *trns, FilterCode filters,
                   Layout layout, int factor, std::uint8_t *out, std::ptrdiff_t stride, Inflate inflate,
                   Stopped stopped);
    PngRowPipeline(const PngRowPipeline &) = delete;
    PngRowPipeline &operator=(const PngRowPipeline &) = delete;

    // Image data from this size on is worth helpers: the pipeline then keeps
    // six batches in turn, else one.
    static constexpr std::uint64_t kThreadedBytes = 4 * 1024 * 1024;
    bool threaded() const { return m_threaded; }

    // Runs stages until every row is out or the work is halted; called once
    // by the thread that made the pipeline and once by each helper.
    void work();

    enum class Outcome { Done, InflateFailed, BadFilter, Halted };
    Outcome outcome() const;

private:
    bool unfilter(std::uint8_t *buf, std::size_t rows);
    void emit(const std::uint8_t *buf, std::size_t rows);
    void convert_row(const std::uint8_t *in, std::uint8_t *out) const;
    std::size_t rows_of(std::uint64_t batch) const;

    const PngHeader m_header;
    const std::uint32_t *m_palette;
    const std::uint16_t *m_trns;
    const FilterCode m_filters;
    Inflate m_inflate;
    Stopped m_stopped;

    // The rows' sink.
    int m_bpp;
    std::size_t m_rowBytes, m_step;
    std::vector<std::uint8_t> m_prior, m_converted;
    std::unique_ptr<PngRowReducer> m_reducer;
    std::uint8_t *m_out;
    std::ptrdiff_t m_stride;
    std::uint32_t m_rowsDone = 0;
    bool m_rgbDirect = false; // RGB rows reduced straight from the file's bytes

    // The ring of batches.
    std::size_t m_batchRows;
    std::uint64_t m_batches;
    bool m_threaded;
    std::uint64_t m_slotCount;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_slots;
    const std::thread::id m_inflating = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_inflated = 0, m_unfiltered = 0, m_emitted = 0;
    bool m_unfiltering = false, m_emitting = false;
    bool m_inflateFailed = false, m_badFilter = false, m_halted = false;
};

} // namespace kepo::png
