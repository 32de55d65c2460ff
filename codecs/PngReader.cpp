#include "codecs/PngReader.h"

#include "codecs/PngFilter.h"
#include "codecs/PngInflater.h"
#include "codecs/PngLibpng.h"
#include "codecs/PngRowPipeline.h"
#include "concurrency/StartThread.h"
#include "concurrency/UsableCpus.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace kepo::png {

namespace {

using u8 = std::uint8_t;

inline std::uint32_t be32(const u8 *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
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

const u8 kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// libpng's own limits on a row's width and the image's height.
constexpr std::uint32_t kMaxSide = 1000000;

} // namespace

PngReader::PngReader(ReadAt read, const std::atomic<bool> *stop, InflateLibrary inflate, FilterCode filters)
    : m_read(std::move(read)), m_stop(stop), m_inflate(inflate), m_filters(usable_filter_code(filters)),
      m_in(std::make_unique<PngChunks>(m_read))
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
    const PngChunks::Head head = m_in->next(length, type);
    return head == PngChunks::Head::Ok || fail(PngChunks::message(head));
}

// Reads a chunk's CRC and holds it against `crc` (over its type and data).
// A wrong one ends the read for a critical chunk, as libpng does; an
// ancillary chunk with a wrong CRC is only dropped (false, no error).
bool PngReader::finish_chunk(std::uint32_t crc, std::uint32_t type)
{
    const PngChunks::Crc stored = m_in->finish(crc);
    if (stored == PngChunks::Crc::End)
        return fail("Read Error");
    if (stored == PngChunks::Crc::Right)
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
    if (!m_in->signature())
        return fail("Not a PNG file");
    m_colourBytes.assign(kSignature, kSignature + 8);
    bool haveHeader = false, havePalette = false, haveTrns = false;
    std::vector<u8> data;
    for (;;) {
        if (stopped())
            return fail("stopped");
        std::uint32_t length, type;
        if (!read_chunk_header(&length, &type))
            return false;
        const u8 typeBytes[4] = {u8(type >> 24), u8(type >> 16), u8(type >> 8), u8(type)};
        std::uint32_t crc = PngChunks::type_crc(type);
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
        if (!m_in->read_data(length, &data))
            return fail("Read Error");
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
    const std::uint64_t row = std::uint64_t(m_header.width) * std::uint64_t(m_header.channels()) + 1;
    // Six batches of rows in turn between the three stages, the row above,
    // a converted row, the reduction's sums, the read-ahead of the file.
    return 6 * std::max<std::uint64_t>(512 * 1024, row) + 2 * row + std::uint64_t(m_header.width) * 8 + 600 * 1024;
}

bool PngReader::decode(u8 *out, std::ptrdiff_t stride, int factor)
{
    if (!read_header())
        return false;
    if (factor < 1)
        return fail("bad factor");
    if (m_header.colourType == 3) {
        // Indices past the palette stand for its first colour, as in Qt's
        // reader.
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
    m_idatCrc = PngChunks::type_crc(kIDAT);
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

namespace {

// Threads of the reader's own, when no one lends it any.
void own_threads(int helpers, const std::function<void()> &work)
{
    std::vector<std::thread> threads;
    if (usable_cpus() >= 2) {
        for (int i = 0; i < helpers; ++i) {
            std::thread thread = start_joinable_thread(work);
            if (!thread.joinable())
                break; // refused (a process limit): those there are do it
            threads.push_back(std::move(thread));
        }
    }
    work();
    for (std::thread &t : threads)
        t.join();
}

} // namespace

bool PngReader::decode_own(u8 *out, std::ptrdiff_t stride, int factor)
{
    PngInflater inflater(m_inflate);
    PngRowPipeline rows(
        m_header, m_palette, m_trns, m_filters, layout(factor), factor, out, stride,
        [this, &inflater](u8 *buf, std::size_t bytes) { return inflate_into(inflater, buf, bytes); },
        [this] { return stopped(); });
    const bool threaded = rows.threaded();
    const auto work = [&rows] { rows.work(); };
    if (threaded)
        (m_helpers ? m_helpers : Helpers(own_threads))(1, work);
    else
        work();
    switch (rows.outcome()) {
    case PngRowPipeline::Outcome::Done: break;
    case PngRowPipeline::Outcome::InflateFailed: return false; // inflate_into has said why
    case PngRowPipeline::Outcome::BadFilter: return fail("bad adaptive filter value");
    case PngRowPipeline::Outcome::Halted: return fail("stopped");
    }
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
        std::uint32_t crc = PngChunks::type_crc(type);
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
