/*
 * Serves a PNG's bytes in file order from one buffer that need() refills, and walks the chunks on
 * top of it. After signature(), a caller takes each chunk through next(), its data, then finish();
 * it must consume exactly the chunk's length, as nothing here tracks where the data stops. Unread
 * bytes lie from m_at to m_end, and m_pos is the file offset that matches m_end.
 */
#include "codecs/PngChunks.h"

#include "codecs/PngInflater.h"

#include <algorithm>
#include <cstring>

namespace kepo::png {

namespace {

using u8 = std::uint8_t;

std::uint32_t be32(const u8 *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

PngChunks::PngChunks(ReadAt read, std::size_t readAhead) : m_read(std::move(read)), m_buf(readAhead) {}

bool PngChunks::signature()
{
    u8 sig[8];
    return read(sig, 8) && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
}

PngChunks::Head PngChunks::next(std::uint32_t *length, std::uint32_t *type)
{
    u8 head[8];
    if (!read(head, 8))
        return Head::End;
    *length = be32(head);
    *type = be32(head + 4);
    if (*length > 0x7fffffffu)
        return Head::BadLength;
    for (int i = 4; i < 8; ++i)
        if (!((head[i] >= 'A' && head[i] <= 'Z') || (head[i] >= 'a' && head[i] <= 'z')))
            return Head::BadType;
    return Head::Ok;
}

const char *PngChunks::message(Head head)
{
    switch (head) {
    case Head::Ok: break;
    case Head::End: return "Read Error";
    case Head::BadLength: return "PNG unsigned integer out of range";
    case Head::BadType: return "invalid chunk type";
    }
    return "";
}

std::uint32_t PngChunks::type_crc(std::uint32_t type)
{
    const u8 bytes[4] = {u8(type >> 24), u8(type >> 16), u8(type >> 8), u8(type)};
    return PngInflater::crc32(0, bytes, 4);
}

PngChunks::Crc PngChunks::finish(std::uint32_t crc)
{
    u8 stored[4];
    if (!read(stored, 4))
        return Crc::End;
    return be32(stored) == crc ? Crc::Right : Crc::Wrong;
}

bool PngChunks::read_data(std::uint32_t length, std::vector<u8> *data)
{
    data->clear();
    for (std::uint32_t left = length; left > 0;) {
        if (!need(1))
            return false;
        const std::size_t piece = std::min<std::size_t>(left, available());
        // The parameter hides the method data(), hence this->. The bytes are copied before the
        // next need(), which may move or overwrite them.
        data->insert(data->end(), this->data(), this->data() + piece);
        take(piece);
        left -= std::uint32_t(piece);
    }
    return true;
}

bool PngChunks::need(std::size_t n)
{
    while (m_end - m_at < n) {
        if (m_failed)
            return false;
        // Unread bytes move to the front to make room. With 2 left at the buffer's very end and 8
        // needed, the read would otherwise be asked for 0 bytes, and its 0 would pass for the
        // file's end.
        if (m_at > 0) {
            std::memmove(m_buf.data(), m_buf.data() + m_at, m_end - m_at);
            m_end -= m_at;
            m_at = 0;
        }
        const long long got = m_read(m_pos, m_buf.data() + m_end, m_buf.size() - m_end);
        if (got <= 0) {
            // The failure lasts: what is still buffered can be taken, but no further read is
            // tried.
            m_failed = true;
            return false;
        }
        m_pos += std::uint64_t(got);
        m_end += std::size_t(got);
    }
    return true;
}

bool PngChunks::read(u8 *to, std::size_t n)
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

bool PngChunks::skip(std::uint64_t n, std::uint32_t *crc)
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

void PngChunks::pass(std::uint64_t n)
{
    if (n <= available()) {
        take(std::size_t(n));
        return;
    }
    // Moves the offset by the part beyond the buffer, which must be counted before the buffer is
    // emptied: with 100 bytes left, passing 1000 adds 900. Running past the file's end shows only
    // at the next read.
    m_pos += n - available();
    m_at = m_end = 0;
}

} // namespace kepo::png
