#include "codecs/PngReader.h"

#include "codecs/PngFilter.h"
#include "codecs/PngInflater.h"
#include "codecs/PngLibpng.h"
#include "codecs/PngRowReducer.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace kepo::png {

namespace {

using u8 = std::uint8_t;

constexpr std::uint32_t chunk(const char (&name)[5])
{
    return std::uint32_t(u8(name[0])) << 24 | std::uint32_t(u8(name[1])) << 16 | std::uint32_t(u8(name[2])) << 8
           | std::uint32_t(u8(name[3]));
}
constexpr std::uint32_t kIHDR = chunk("IHDR"), kPLTE = chunk("PLTE"), kIDAT = chunk("IDAT"), kIEND = chunk("IEND"),
                        kTRNS = chunk("tRNS"), kICCP = chunk("iCCP");

inline std::uint32_t be32(const u8 *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// The upper-case first letter marks a chunk a reader must understand.
inline bool critical(std::uint32_t type) { return !(type & 0x20000000u); }

int channels(int colourType)
{
    switch (colourType) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
    }
}

void append_chunk(std::vector<u8> *to, const u8 *type, const std::vector<u8> &data, std::uint32_t crc)
{
    const std::uint32_t length = std::uint32_t(data.size());
    const u8 len[4] = {u8(length >> 24), u8(length >> 16), u8(length >> 8), u8(length)};
    const u8 c[4] = {u8(crc >> 24), u8(crc >> 16), u8(crc >> 8), u8(crc)};
    to->insert(to->end(), len, len + 4);
    to->insert(to->end(), type, type + 4);
    to->insert(to->end(), data.begin(), data.end());
    to->insert(to->end(), c, c + 4);
}

// libpng's own limits on a row's width and the image's height.
constexpr std::uint32_t kMaxSide = 1000000;

} // namespace

// The file's bytes, read ahead a piece at a time.
class PngReader::Input
{
public:
    explicit Input(const ReadAt &read) : m_read(read), m_buf(kSize) {}
    // At least `n` (at most kSize) bytes at data(); false at the end or on
    // a failed read.
    bool need(std::size_t n)
    {
        while (m_end - m_at < n) {
            if (m_failed)
                return false;
            if (m_at > 0) {
                std::memmove(m_buf.data(), m_buf.data() + m_at, m_end - m_at);
                m_end -= m_at;
                m_at = 0;
            }
            const long long got = m_read(m_pos, m_buf.data() + m_end, kSize - m_end);
            if (got <= 0) {
                m_failed = true;
                return false;
            }
            m_pos += std::uint64_t(got);
            m_end += std::size_t(got);
        }
        return true;
    }
    const u8 *data() const { return m_buf.data() + m_at; }
    std::size_t available() const { return m_end - m_at; }
    void take(std::size_t n) { m_at += n; }
    // `n` bytes into `to`, or false.
    bool read(u8 *to, std::size_t n)
    {
        while (n > 0) {
            if (!need(1))
                return false;
            const std::size_t piece = std::min(n, available());
            std::memcpy(to, data(), piece);
            take(piece);
            to += piece;
            n -= piece;
        }
        return true;
    }
    // Passes over `n` bytes, adding them to `*crc` when asked.
    bool skip(std::uint64_t n, std::uint32_t *crc)
    {
        while (n > 0) {
            if (!need(1))
                return false;
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(n, available()));
            if (crc)
                *crc = PngInflater::crc32(*crc, data(), piece);
            take(piece);
            n -= piece;
        }
        return true;
    }

private:
    static constexpr std::size_t kSize = 256 * 1024;
    const ReadAt &m_read;
    std::vector<u8> m_buf;
    std::size_t m_at = 0, m_end = 0;
    std::uint64_t m_pos = 0;
    bool m_failed = false;
};

PngReader::PngReader(ReadAt read, const std::atomic<bool> *stop, InflateLibrary inflate)
    : m_read(std::move(read)), m_stop(stop), m_inflate(inflate), m_in(std::make_unique<Input>(m_read))
{}

PngReader::~PngReader() = default;

const char *PngReader::inflate_library() { return PngInflater::library(); }

bool PngReader::fail(const char *message)
{
    if (m_error.empty())
        m_error = stopped() ? "stopped" : message;
    return false;
}

bool PngReader::read_chunk_header(std::uint32_t *length, std::uint32_t *type)
{
    u8 head[8];
    if (!m_in->read(head, 8))
        return fail("Read Error");
    *length = be32(head);
    *type = be32(head + 4);
    if (*length > 0x7fffffffu)
        return fail("PNG unsigned integer out of range");
    for (int i = 4; i < 8; ++i)
        if (!((head[i] >= 'A' && head[i] <= 'Z') || (head[i] >= 'a' && head[i] <= 'z')))
            return fail("invalid chunk type");
    return true;
}

// Reads a chunk's CRC and holds it against `crc` (over its type and data).
// A wrong one ends the read for a critical chunk, as libpng does; an
// ancillary chunk with a wrong CRC is only dropped (false, no error).
bool PngReader::finish_chunk(std::uint32_t crc, std::uint32_t type)
{
    u8 stored[4];
    if (!m_in->read(stored, 4))
        return fail("Read Error");
    if (be32(stored) == crc)
        return true;
    std::string said(4, ' ');
    for (int i = 0; i < 4; ++i)
        said[std::size_t(i)] = char(type >> (24 - 8 * i));
    said += ": CRC error";
    if (critical(type))
        return fail(said.c_str());
    m_warnings.push_back(said);
    return false;
}

bool PngReader::read_header()
{
    if (m_headerRead)
        return m_error.empty();
    m_headerRead = true;
    u8 sig[8];
    if (!m_in->read(sig, 8) || std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) != 0)
        return fail("Not a PNG file");
    m_colourBytes.assign(sig, sig + 8);
    bool haveHeader = false, havePalette = false, haveTrns = false;
    std::vector<u8> data;
    for (;;) {
        if (stopped())
            return fail("stopped");
        std::uint32_t length, type;
        if (!read_chunk_header(&length, &type))
            return false;
        u8 typeBytes[4] = {u8(type >> 24), u8(type >> 16), u8(type >> 8), u8(type)};
        std::uint32_t crc = PngInflater::crc32(0, typeBytes, 4);
        if (!haveHeader && type != kIHDR)
            return fail("Missing IHDR before a chunk");
        if (type == kIDAT) {
            if (m_header.colourType == 3 && !havePalette)
                return fail("Missing PLTE before IDAT");
            m_idatLeft = length;
            m_idatCrc = crc;
            return true;
        }
        if (type == kIEND)
            return fail("IEND: out of place");
        const bool wanted = type == kIHDR || type == kPLTE || type == kTRNS || type == kICCP;
        if (!wanted) {
            if (critical(type))
                return fail("unknown critical chunk");
            if (!m_in->skip(std::uint64_t(length) + 4, nullptr))
                return fail("Read Error");
            continue;
        }
        // Read as the bytes come, so a length the file cannot back costs
        // no more than the file holds.
        data.clear();
        for (std::uint32_t left = length; left > 0;) {
            if (!m_in->need(1))
                return fail("Read Error");
            const std::size_t piece = std::min<std::size_t>(left, m_in->available());
            data.insert(data.end(), m_in->data(), m_in->data() + piece);
            m_in->take(piece);
            left -= std::uint32_t(piece);
        }
        crc = PngInflater::crc32(crc, data.data(), length);
        const bool crcOk = finish_chunk(crc, type);
        if (!m_error.empty())
            return false;
        if (type == kIHDR) {
            if (haveHeader)
                return fail("IHDR: out of place");
            if (length != 13)
                return fail("IHDR: invalid");
            PngHeader &h = m_header;
            h.width = be32(data.data());
            h.height = be32(data.data() + 4);
            h.depth = data[8];
            h.colourType = data[9];
            if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu)
                return fail("Invalid image size in IHDR");
            if (h.width > kMaxSide || h.height > kMaxSide)
                return fail("Image size exceeds user limits in IHDR");
            const int d = h.depth;
            bool ok = false;
            switch (h.colourType) {
            case 0: ok = d == 1 || d == 2 || d == 4 || d == 8 || d == 16; break;
            case 3: ok = d == 1 || d == 2 || d == 4 || d == 8; break;
            case 2:
            case 4:
            case 6: ok = d == 8 || d == 16; break;
            default: break;
            }
            if (!ok || data[10] != 0 || data[11] != 0 || data[12] > 1)
                return fail("Invalid IHDR data");
            h.interlaced = data[12] == 1;
            haveHeader = true;
            append_chunk(&m_colourBytes, typeBytes, data, crc); // the colour type tells grey
        } else if (!crcOk) {
            continue; // an ancillary chunk with a wrong CRC is left out
        } else if (type == kPLTE) {
            if (m_header.colourType != 3)
                continue; // a suggestion for colour images, nothing for grey ones
            if (havePalette)
                return fail("PLTE: duplicate");
            if (length == 0 || length % 3 != 0 || length > 768)
                return fail("PLTE: invalid");
            havePalette = true;
            m_paletteSize = std::min(int(length / 3), 1 << m_header.depth);
            for (int i = 0; i < m_paletteSize; ++i) {
                const u8 *p = data.data() + 3 * i;
                m_palette[i] = 0xFF000000u | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
            }
        } else if (type == kTRNS) {
            if (haveTrns)
                continue; // libpng keeps the first
            const int ct = m_header.colourType;
            if (ct == 3) {
                if (!havePalette || length == 0 || int(length) > m_paletteSize)
                    continue;
                for (std::uint32_t i = 0; i < length; ++i) {
                    m_palette[i] = (m_palette[i] & 0xFFFFFFu) | std::uint32_t(data[i]) << 24;
                    m_paletteAlpha = m_paletteAlpha || data[i] != 0xFF;
                }
            } else if (ct == 0 && length == 2) {
                m_trns[0] = std::uint16_t(data[0] << 8 | data[1]);
            } else if (ct == 2 && length == 6) {
                for (int i = 0; i < 3; ++i)
                    m_trns[i] = std::uint16_t(data[std::size_t(2 * i)] << 8 | data[std::size_t(2 * i + 1)]);
            } else {
                continue;
            }
            haveTrns = true;
            m_header.transparency = true;
        } else if (type == kICCP) {
            append_chunk(&m_colourBytes, typeBytes, data, crc);
        }
    }
}

bool PngReader::own_kind() const { return m_header.depth == 8 && !m_header.interlaced; }

Layout PngReader::layout(int factor) const
{
    const PngHeader &h = m_header;
    bool alpha = h.colourType == 4 || h.colourType == 6 || (h.colourType != 3 && h.transparency);
    if (h.colourType == 3)
        alpha = m_paletteAlpha;
    if (h.colourType == 0 && !alpha)
        return Layout::Grey8;
    if (!alpha)
        return Layout::Rgb32;
    return factor > 1 ? Layout::Argb32Premultiplied : Layout::Argb32;
}

std::uint64_t PngReader::working_bytes(int factor) const
{
    if (!own_kind())
        return libpng_working_bytes(m_header, layout(factor), factor);
    const std::uint64_t row = std::uint64_t(m_header.width) * std::uint64_t(channels(m_header.colourType)) + 1;
    // Six batches of rows in turn between the three stages, the row above,
    // a converted row, the reduction's sums, the read-ahead of the file.
    return 6 * std::max<std::uint64_t>(512 * 1024, row) + 2 * row + std::uint64_t(m_header.width) * 8 + 600 * 1024;
}

void PngReader::convert_row(const u8 *in, u8 *out) const
{
    const std::uint32_t w = m_header.width;
    switch (m_header.colourType) {
    case 0:
        if (!m_header.transparency) {
            std::memcpy(out, in, w);
        } else {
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

bool PngReader::decode(u8 *out, std::ptrdiff_t stride, int factor)
{
    if (!read_header())
        return false;
    if (factor < 1)
        return fail("bad factor");
    if (m_header.colourType == 3) {
        // Indices past the palette stand for its first colour, as Qt's
        // reader had it.
        for (int i = m_paletteSize; i < 256; ++i)
            m_palette[i] = m_palette[0];
    }
    if (!own_kind()) {
        std::string error;
        if (libpng_decode(m_read, m_stop, m_header, m_palette, layout(factor), out, stride, factor, &error,
                          &m_warnings))
            return true;
        return fail(error.c_str());
    }
    return decode_own(out, stride, factor) && read_to_end();
}

struct PngReader::InflateStep
{
    PngInflater::Status status = PngInflater::Status::More;
    std::size_t taken = 0, made = 0; // bytes of the file taken, of image data made
};

// Ends the IDAT chunk read up and reads the next chunk's header: Idat when
// it is one more, Other (held as pending) when it is not.
PngReader::NextChunk PngReader::next_idat()
{
    if (!finish_chunk(m_idatCrc, kIDAT))
        return NextChunk::Failed;
    std::uint32_t length, type;
    if (!read_chunk_header(&length, &type))
        return NextChunk::Failed;
    if (type != kIDAT) {
        m_pending = true;
        m_pendingLength = length;
        m_pendingType = type;
        return NextChunk::Other;
    }
    const u8 typeBytes[4] = {'I', 'D', 'A', 'T'};
    m_idatCrc = PngInflater::crc32(0, typeBytes, 4);
    m_idatLeft = length;
    return NextChunk::Idat;
}

// One call of the inflater on what is read ahead of the current IDAT chunk,
// into `out` (`room` bytes); false when the file gives nothing more. With the
// chunk read up it is called all the same: ISA-L takes input ahead of the
// output it has room for and holds that output back.
bool PngReader::inflate_step(PngInflater &inflater, u8 *out, std::size_t room, InflateStep *step)
{
    if (m_idatLeft > 0 && !m_in->need(1))
        return fail("Read Error");
    const u8 *in = m_in->data();
    std::size_t inAvail = std::min<std::size_t>(m_in->available(), m_idatLeft);
    const std::size_t offered = inAvail;
    std::size_t outAvail = room;
    step->status = inflater.inflate(in, inAvail, out, outAvail);
    step->taken = offered - inAvail;
    step->made = room - outAvail;
    m_idatCrc = PngInflater::crc32(m_idatCrc, m_in->data(), step->taken);
    m_in->take(step->taken);
    m_idatLeft -= std::uint32_t(step->taken);
    return true;
}

// With every row there, the stream's end still comes through the inflater
// so that its checksum is seen, unless more data follows: that is cut off,
// since nothing beyond the image's size is wanted. A stream without its end
// is refused, as libpng refuses it. libpng reaches the end along with the
// last row when the chunk holds it; from a later chunk it only warns of a
// damaged end, and so does this reader.
bool PngReader::finish_stream(PngInflater &inflater)
{
    u8 scratch[64];
    bool laterChunk = false;
    while (!inflater.ended()) {
        InflateStep step;
        if (!inflate_step(inflater, scratch, sizeof scratch, &step))
            return false;
        if (step.status == PngInflater::Status::Error) {
            const std::string said = std::string("IDAT: ") + inflater.message();
            if (!laterChunk)
                return fail(said.c_str());
            m_warnings.push_back(said);
            return true;
        }
        if (step.made > 0) {
            m_warnings.push_back("IDAT: Too much image data");
            return true; // more data than the image holds: cut here
        }
        if (step.taken == 0 && step.status == PngInflater::Status::More) {
            if (m_idatLeft > 0) {
                m_warnings.push_back("IDAT: Too much image data");
                return true;
            }
            const NextChunk next = next_idat();
            if (next == NextChunk::Other)
                return fail("Not enough image data");
            if (next == NextChunk::Failed)
                return false;
            laterChunk = true;
        }
    }
    return true;
}

// Inflates image data into `buf` until it holds `limit` bytes.
bool PngReader::inflate_into(PngInflater &inflater, u8 *buf, std::size_t limit)
{
    std::size_t filled = 0;
    while (filled < limit) {
        InflateStep step;
        if (!inflate_step(inflater, buf + filled, limit - filled, &step))
            return false;
        filled += step.made;
        if (step.status == PngInflater::Status::Error)
            return fail("IDAT: invalid compressed data");
        if (step.status == PngInflater::Status::End && filled < limit)
            return fail("Not enough image data");
        if (step.status == PngInflater::Status::More && step.taken == 0 && step.made == 0) {
            // Nothing moved with input and room to spare: the inflater
            // wants what it cannot have.
            if (m_idatLeft > 0)
                return fail("IDAT: invalid compressed data");
            const NextChunk next = next_idat();
            if (next != NextChunk::Idat)
                return next == NextChunk::Other ? fail("Not enough image data") : false;
        }
    }
    return true;
}

// What becomes of the inflated rows: unfiltered against the row above,
// converted, and written out or reduced.
struct PngReader::RowSink
{
    const PngReader *reader;
    int bpp;
    std::size_t rowBytes, step;
    std::vector<u8> prior, converted;
    std::unique_ptr<PngRowReducer> reducer;
    u8 *out;
    std::ptrdiff_t stride;
    std::uint32_t rowsDone = 0;
    bool rgbDirect = false; // RGB rows reduced straight from the file's bytes

    // The two halves of the work, which may run on threads of their own:
    // the filters (each row needs the one above), then the pixels.
    bool unfilter(u8 *buf, std::size_t rows)
    {
        const u8 *above = prior.data();
        for (std::size_t r = 0; r < rows; ++r) {
            u8 *row = buf + r * step;
            if (!unfilter_row(row[0], row + 1, above, rowBytes, bpp))
                return false;
            above = row + 1;
        }
        if (rows > 0)
            std::memcpy(prior.data(), above, rowBytes);
        return true;
    }
    void emit(const u8 *buf, std::size_t rows)
    {
        for (std::size_t r = 0; r < rows; ++r) {
            const u8 *row = buf + r * step + 1;
            if (reducer && rgbDirect) {
                reducer->add_rgb_row(row);
            } else if (reducer) {
                reader->convert_row(row, converted.data());
                reducer->add_row(converted.data());
            } else {
                reader->convert_row(row, out + std::ptrdiff_t(rowsDone) * stride);
            }
            ++rowsDone;
        }
    }
};

namespace {

// Threads of the reader's own, when no one lends it any.
void own_threads(int helpers, const std::function<void()> &work)
{
    std::vector<std::thread> threads;
    if (std::thread::hardware_concurrency() >= 2) {
        try {
            for (int i = 0; i < helpers; ++i)
                threads.emplace_back(work);
        } catch (const std::system_error &) {
            // A process limit: those there are do it.
        }
    }
    work();
    for (std::thread &t : threads)
        t.join();
}

} // namespace

bool PngReader::decode_own(u8 *out, std::ptrdiff_t stride, int factor)
{
    const PngHeader &h = m_header;
    RowSink sink;
    sink.reader = this;
    sink.bpp = channels(h.colourType);
    sink.rowBytes = std::size_t(h.width) * std::size_t(sink.bpp);
    sink.step = sink.rowBytes + 1;
    sink.prior.assign(sink.rowBytes, 0);
    sink.out = out;
    sink.stride = stride;
    const Layout lay = layout(factor);
    const int outBpp = bytes_per_pixel(lay);
    if (factor > 1) {
        sink.converted.resize(std::size_t(h.width) * std::size_t(outBpp));
        sink.reducer = std::make_unique<PngRowReducer>(h.width, h.height, factor, outBpp,
                                                       lay != Layout::Rgb32 && lay != Layout::Grey8, out, stride);
        sink.rgbDirect = h.colourType == 2 && lay == Layout::Rgb32;
    }
    const std::size_t step = sink.step;
    const std::size_t batchRows = std::max<std::size_t>(1, (512 * 1024) / step);
    const std::uint64_t total = std::uint64_t(h.height) * step;
    const std::uint64_t batches = (std::uint64_t(h.height) + batchRows - 1) / batchRows;
    const auto rowsOf = [&](std::uint64_t k) {
        return std::size_t(std::min<std::uint64_t>(batchRows, std::uint64_t(h.height) - k * batchRows));
    };
    PngInflater inflater(m_inflate);

    // Three stages over a ring of batches: this thread inflates, and the
    // filters (each row needs the one above) and then the pixels are undone
    // by whichever thread is free, one batch of a stage at a time. The
    // inflate is most of the work: with one helper lent a photo takes about
    // the time of its inflate alone, a screenshot (quick to inflate) little
    // more than with two, and the pool keeps the other CPU for another
    // decode. With none, or for a small image, this thread does each batch
    // in turn.
    const bool threaded = total >= kThreadedBytes;
    const std::uint64_t slotCount = threaded ? 6 : 1;
    // Every byte is inflated into before it is read: not cleared first.
    std::vector<std::unique_ptr<u8[]>> slots;
    for (std::uint64_t i = 0; i < slotCount; ++i)
        slots.emplace_back(new u8[batchRows * step]);
    const std::thread::id inflating = std::this_thread::get_id();
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t inflated = 0, unfiltered = 0, emitted = 0;
    bool unfiltering = false, emitting = false;
    bool inflateFailed = false, badFilter = false, halted = false;
    const auto work = [&] {
        const bool inflates = std::this_thread::get_id() == inflating;
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!halted && stopped())
                halted = true;
            if (halted || emitted == batches) {
                changed.notify_all();
                return;
            }
            std::uint64_t k;
            if (inflates && inflated < batches && inflated - emitted < slotCount) {
                k = inflated;
                lock.unlock();
                const bool ok = inflate_into(inflater, slots[k % slotCount].get(), rowsOf(k) * step);
                lock.lock();
                if (!ok)
                    inflateFailed = halted = true;
                else
                    ++inflated;
            } else if (!unfiltering && unfiltered < inflated) {
                k = unfiltered;
                unfiltering = true;
                lock.unlock();
                const bool ok = sink.unfilter(slots[k % slotCount].get(), rowsOf(k));
                lock.lock();
                unfiltering = false;
                if (!ok)
                    badFilter = halted = true;
                else
                    ++unfiltered;
            } else if (!emitting && emitted < unfiltered) {
                k = emitted;
                emitting = true;
                lock.unlock();
                sink.emit(slots[k % slotCount].get(), rowsOf(k));
                lock.lock();
                emitting = false;
                ++emitted;
            } else {
                changed.wait(lock);
                continue;
            }
            changed.notify_all();
        }
    };
    if (threaded)
        (m_helpers ? m_helpers : Helpers(own_threads))(1, work);
    else
        work();
    if (inflateFailed)
        return false; // inflate_into has said why
    if (badFilter)
        return fail("bad adaptive filter value");
    if (halted)
        return fail("stopped");
    return finish_stream(inflater);
}

// After the image data, the rest of the file as libpng's end read takes
// it: the image data left, then each chunk up to IEND, CRCs checked.
bool PngReader::read_to_end()
{
    if (!m_pending) {
        if (!m_in->skip(m_idatLeft, &m_idatCrc))
            return fail("Read Error");
        m_idatLeft = 0;
        if (!finish_chunk(m_idatCrc, kIDAT))
            return false;
    }
    for (;;) {
        if (stopped())
            return fail("stopped");
        std::uint32_t length, type;
        if (m_pending) {
            m_pending = false;
            length = m_pendingLength;
            type = m_pendingType;
        } else if (!read_chunk_header(&length, &type)) {
            return false;
        }
        u8 typeBytes[4] = {u8(type >> 24), u8(type >> 16), u8(type >> 8), u8(type)};
        std::uint32_t crc = PngInflater::crc32(0, typeBytes, 4);
        if (type == kIHDR || (type == kPLTE && m_header.colourType == 3))
            return fail("out of place");
        if (critical(type) && type != kIDAT && type != kIEND && type != kPLTE)
            return fail("unknown critical chunk");
        if (!m_in->skip(length, &crc))
            return fail("Read Error");
        finish_chunk(crc, type);
        if (!m_error.empty())
            return false;
        if (type == kIEND)
            return true;
    }
}

} // namespace kepo::png
