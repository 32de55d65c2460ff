/*
 * Steps through a JPEG's marker segments in the caller's bytes, without copying them. The
 * constructor checks the two opening bytes; next() then yields one segment per call or records why
 * the walk ended, and returns false from then on.
 */
#include "codecs/JpegMarkers.h"

namespace kepo {

JpegMarkers::JpegMarkers(const unsigned char *bytes, qint64 size) : m_p(bytes), m_n(size)
{
    if (size < 2) {
        m_end = End::CutShort;
        m_wanted = 2;
    } else if (bytes[0] != 0xFF || bytes[1] != 0xD8) {
        m_end = End::NotJpeg;
    } else {
        m_jpeg = true;
    }
}

bool JpegMarkers::stop(End end)
{
    m_end = end;
    return false;
}

bool JpegMarkers::next()
{
    if (m_end != End::Walking)
        return false;
    qint64 at = m_next;
    for (;;) {
        while (at < m_n && m_p[at] != 0xFF)
            ++at;
        // Repeated FF bytes are fill; stopping at the last puts the code at at + 1.
        while (at + 1 < m_n && m_p[at + 1] == 0xFF)
            ++at;
        m_at = at;
        if (at + 4 > m_n) {
            m_wanted = at + 4;
            return stop(End::CutShort);
        }
        m_code = m_p[at + 1];
        // These codes have no length field, so only the marker is skipped.
        if (m_code == 0x00 || m_code == 0x01 || (m_code >= 0xD0 && m_code <= 0xD7)) {
            at += 2;
            continue;
        }
        if (m_code == 0xD8 || m_code == 0xD9)
            return stop(End::Image);
        if (m_code == 0xDA)
            return stop(End::Scan);
        const qint64 length = qint64(m_p[at + 2]) << 8 | m_p[at + 3];
        if (length < 2)
            return stop(End::BadLength);
        // The length counts its own two bytes: 16 at offset 2 puts the next marker at 20.
        m_next = at + 2 + length;
        if (m_next > m_n) {
            m_wanted = m_next + 4; // the segment and the next marker
            return stop(End::CutShort);
        }
        m_length = length - 2;
        return true;
    }
}

} // namespace kepo
