/*
 * Takes inflated image data to output pixels in batches of rows, each passing three stages in
 * order: inflate, unfilter, then emit, which converts the rows and feeds the reducer when there is
 * one. The batches sit in a ring of slots, and three counters under one mutex say how far each
 * stage has come. Every thread in work() takes up a stage that is ready and open to it, so one
 * loop serves one thread or several. outcome() takes no lock and is to be read once they have all
 * returned.
 */
#include "codecs/PngRowPipeline.h"

#include <algorithm>
#include <cstring>

namespace kepo::png {

using u8 = std::uint8_t;

PngRowPipeline::PngRowPipeline(const PngHeader &header, const std::uint32_t *palette, const std::uint16_t *trns,
                               FilterCode filters, Layout layout, int factor, u8 *out, std::ptrdiff_t stride,
                               Inflate inflate, Stopped stopped)
    : m_header(header), m_palette(palette), m_trns(trns), m_filters(filters), m_inflate(std::move(inflate)),
      m_stopped(std::move(stopped)), m_bpp(header.channels()),
      m_rowBytes(std::size_t(header.width) * std::size_t(m_bpp)), m_step(m_rowBytes + 1), m_prior(m_rowBytes, 0),
      m_out(out), m_stride(stride)
{
    const PngHeader &h = m_header;
    const int outBpp = PngReader::bytes_per_pixel(layout);
    if (factor > 1) {
        m_converted.resize(std::size_t(h.width) * std::size_t(outBpp));
        m_reducer = std::make_unique<PngRowReducer>(h.width, h.height, factor, outBpp,
                                                    layout != Layout::Rgb32 && layout != Layout::Grey8, out, stride);
        // Opaque RGB goes to the reducer as three-byte rows, which spares widening each pixel to a
        // word first.
        m_rgbDirect = h.colourType == 2 && layout == Layout::Rgb32;
    }
    // A row longer than 512 KiB still gets a batch of its own. For 1000 x 1000 RGB, m_step is
    // 3001, so a batch has 174 rows; the count rounds up to 6 batches, the last with 130 rows.
    m_batchRows = std::max<std::size_t>(1, (512 * 1024) / m_step);
    const std::uint64_t total = std::uint64_t(h.height) * m_step;
    m_batches = (std::uint64_t(h.height) + m_batchRows - 1) / m_batchRows;
    // The inflate is most of the work: with one helper lent a photo takes
    // about the time of its inflate alone, a screenshot (quick to inflate)
    // little more than with two, and the pool keeps the other CPU for another
    // decode. With none, or for a small image, one thread does each batch in
    // turn.
    m_threaded = total >= kThreadedBytes;
    m_slotCount = m_threaded ? 6 : 1;
    // Every byte is inflated into before it is read: not cleared first.
    for (std::uint64_t i = 0; i < m_slotCount; ++i)
        m_slots.emplace_back(new u8[m_batchRows * m_step]);
}

std::size_t PngRowPipeline::rows_of(std::uint64_t k) const
{
    return std::size_t(std::min<std::uint64_t>(m_batchRows, std::uint64_t(m_header.height) - k * m_batchRows));
}

// The mutex is held while a stage is chosen and counted, and released while it runs. The stop flag
// is looked at between stages, so a stage under way finishes its batch first.
void PngRowPipeline::work()
{
    const bool inflates = std::this_thread::get_id() == m_inflating;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_halted && m_stopped())
            m_halted = true;
        if (m_halted || m_emitted == m_batches) {
            m_changed.notify_all();
            return;
        }
        std::uint64_t k;
        // Batch k reuses the slot of batch k - m_slotCount, so that one must be emitted first:
        // with six slots, batch 6 waits for batch 0. Inflating stays on one thread because the
        // stream has to be read in order.
        if (inflates && m_inflated < m_batches && m_inflated - m_emitted < m_slotCount) {
            k = m_inflated;
            lock.unlock();
            const bool ok = m_inflate(m_slots[k % m_slotCount].get(), rows_of(k) * m_step);
            lock.lock();
            if (!ok)
                m_inflateFailed = m_halted = true;
            else
                ++m_inflated;
        } else if (!m_unfiltering && m_unfiltered < m_inflated) {
            k = m_unfiltered;
            // Keeps a second thread out of this stage while the lock is released: each batch needs
            // the m_prior left by the one before. m_emitting does the same for m_rowsDone and the
            // reducer.
            m_unfiltering = true;
            lock.unlock();
            const bool ok = unfilter(m_slots[k % m_slotCount].get(), rows_of(k));
            lock.lock();
            m_unfiltering = false;
            if (!ok)
                m_badFilter = m_halted = true;
            else
                ++m_unfiltered;
        } else if (!m_emitting && m_emitted < m_unfiltered) {
            k = m_emitted;
            m_emitting = true;
            lock.unlock();
            emit(m_slots[k % m_slotCount].get(), rows_of(k));
            lock.lock();
            m_emitting = false;
            ++m_emitted;
        } else {
            m_changed.wait(lock);
            continue;
        }
        m_changed.notify_all();
    }
}

PngRowPipeline::Outcome PngRowPipeline::outcome() const
{
    // Both failures set m_halted too, so they are asked about before it.
    if (m_inflateFailed)
        return Outcome::InflateFailed;
    if (m_badFilter)
        return Outcome::BadFilter;
    return m_halted ? Outcome::Halted : Outcome::Done;
}

// Undoes the filters in place, each row against the finished row above it. The image's first row
// has the zeros m_prior starts with.
bool PngRowPipeline::unfilter(u8 *buf, std::size_t rows)
{
    const u8 *above = m_prior.data();
    for (std::size_t r = 0; r < rows; ++r) {
        u8 *row = buf + r * m_step;
        if (!unfilter_row(row[0], row + 1, above, m_rowBytes, m_bpp, m_filters))
            return false;
        above = row + 1;
    }
    // The next batch may lie in another slot, and this one is refilled later, so the last row is
    // copied out.
    if (rows > 0)
        std::memcpy(m_prior.data(), above, m_rowBytes);
    return true;
}

void PngRowPipeline::emit(const u8 *buf, std::size_t rows)
{
    for (std::size_t r = 0; r < rows; ++r) {
        const u8 *row = buf + r * m_step + 1;
        if (m_reducer && m_rgbDirect) {
            m_reducer->add_rgb_row(row);
        } else if (m_reducer) {
            convert_row(row, m_converted.data());
            m_reducer->add_row(m_converted.data());
        } else {
            convert_row(row, m_out + std::ptrdiff_t(m_rowsDone) * m_stride);
        }
        ++m_rowsDone;
    }
}

// Colours are written blue first, which makes 0xAARRGGBB words on a little-endian machine. The
// bytes written per pixel must match the layout the output was sized for: one for opaque grey,
// four otherwise.
void PngRowPipeline::convert_row(const u8 *in, u8 *out) const
{
    const std::uint32_t w = m_header.width;
    switch (m_header.colourType) {
    case 0:
        if (!m_header.transparency) {
            std::memcpy(out, in, w);
        } else {
            // Samples here have 8 bits, so the low byte of the 16-bit tRNS value is compared:
            // 0x0080 makes grey 128 transparent.
            const u8 t = u8(m_trns[0] & 0xFF);
            for (std::uint32_t x = 0; x < w; ++x, out += 4) {
                out[0] = out[1] = out[2] = in[x];
                out[3] = in[x] == t ? 0 : 0xFF;
            }
        }
        break;
    case 2:
        if (!m_header.transparency) {
            for (std::uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 0xFF;
            }
        } else {
            const u8 r = u8(m_trns[0] & 0xFF), g = u8(m_trns[1] & 0xFF), b = u8(m_trns[2] & 0xFF);
            for (std::uint32_t x = 0; x < w; ++x, in += 3, out += 4) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[0] == r && in[1] == g && in[2] == b ? 0 : 0xFF;
            }
        }
        break;
    case 3: {
        std::uint32_t table[256];
        // All 256 entries are copied, as an index byte can have any value and is not checked.
        std::memcpy(table, m_palette, sizeof table);
        for (std::uint32_t x = 0; x < w; ++x, out += 4) {
            const std::uint32_t v = table[in[x]];
            std::memcpy(out, &v, 4);
        }
        break;
    }
    case 4:
        for (std::uint32_t x = 0; x < w; ++x, in += 2, out += 4) {
            out[0] = out[1] = out[2] = in[0];
            out[3] = in[1];
        }
        break;
    case 6:
        for (std::uint32_t x = 0; x < w; ++x, in += 4, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = in[3];
        }
        break;
    default: break;
    }
}

} // namespace kepo::png
