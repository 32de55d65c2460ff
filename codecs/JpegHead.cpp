#include "codecs/JpegHead.h"

#include "codecs/JpegMarkers.h"

#include <QtEndian>

#include <cstring>

namespace kepo {

namespace {

using Bytes = const unsigned char *;

quint32 be16(Bytes p) { return quint32(p[0]) << 8 | p[1]; }

// A TIFF structure (EXIF and MPF blocks both are one) of `n` bytes; every
// read outside it gives 0.
class Tiff
{
public:
    Tiff(Bytes p, qint64 n) : m_p(p), m_n(n)
    {
        if (n < 8 || !(std::memcmp(p, "II", 2) == 0 || std::memcmp(p, "MM", 2) == 0))
            return;
        m_little = p[0] == 'I';
        m_ok = u16(2) == 42;
    }
    bool ok() const { return m_ok; }
    qint64 size() const { return m_n; }
    quint32 u16(qint64 at) const
    {
        if (at < 0 || at + 2 > m_n)
            return 0;
        return m_little ? qFromLittleEndian<quint16>(m_p + at) : qFromBigEndian<quint16>(m_p + at);
    }
    quint32 u32(qint64 at) const
    {
        if (at < 0 || at + 4 > m_n)
            return 0;
        return m_little ? qFromLittleEndian<quint32>(m_p + at) : qFromBigEndian<quint32>(m_p + at);
    }
    // The directory at `dir`: its entry count, 0 when it does not fit.
    quint32 entries(qint64 dir) const
    {
        if (dir < 8 || dir + 2 > m_n)
            return 0;
        const quint32 count = u16(dir);
        return dir + 2 + qint64(count) * 12 + 4 <= m_n ? count : 0;
    }
    // Offset of the entry `tag` in the directory at `dir`, 0 when absent.
    qint64 find(qint64 dir, quint32 tag) const
    {
        const quint32 count = entries(dir);
        for (quint32 i = 0; i < count; ++i) {
            const qint64 at = dir + 2 + qint64(i) * 12;
            if (u16(at) == tag)
                return at;
        }
        return 0;
    }
    // The single SHORT or LONG value of `tag`; -1 when absent or of another kind.
    qint64 number(qint64 dir, quint32 tag) const
    {
        const qint64 at = find(dir, tag);
        if (!at || u32(at + 4) != 1)
            return -1;
        switch (u16(at + 2)) {
        case 3: return u16(at + 8);
        case 4: return u32(at + 8);
        default: return -1;
        }
    }
    // The directory after the one at `dir`.
    qint64 next(qint64 dir) const
    {
        if (dir < 8 || dir + 2 > m_n)
            return 0;
        return u32(dir + 2 + qint64(u16(dir)) * 12);
    }

private:
    Bytes m_p;
    qint64 m_n;
    bool m_little = false;
    bool m_ok = false;
};

void walk(Bytes p, qint64 n, qint64 fileSize, bool outer, JpegHead *out);

// EXIF: the orientation in IFD0, the thumbnail whose offset and length IFD1
// gives (counted from the TIFF header at `base` in the file).
void read_exif(Bytes p, qint64 n, qint64 base, qint64 fileSize, JpegHead *out)
{
    const Tiff t(p, n);
    if (!t.ok())
        return;
    const qint64 ifd0 = t.u32(4);
    const qint64 orientation = t.number(ifd0, 0x0112);
    if (orientation >= 1 && orientation <= 8)
        out->orientation = int(orientation);
    const qint64 ifd1 = t.next(ifd0);
    if (ifd1 == ifd0)
        return;
    const qint64 at = t.number(ifd1, 0x0201), length = t.number(ifd1, 0x0202);
    if (at < 8 || length < 4 || at + length > n)
        return;
    EmbeddedJpeg thumb;
    thumb.exifThumbnail = true;
    thumb.offset = base + at;
    thumb.length = length;
    JpegHead own;
    walk(p + at, length, fileSize, false, &own);
    if (own.complete) {
        thumb.size = own.size;
        thumb.baseline = own.baseline;
    }
    out->embedded.push_back(thumb);
}

// MPF: the index IFD's entries after the primary (16 bytes each: attribute,
// size, offset counted from the TIFF header at `base`, two dependent image
// numbers). Only JPEG images (data format 0) whose bytes lie in the file
// after `headEnd` count.
void read_mpf(Bytes p, qint64 n, qint64 base, qint64 headEnd, qint64 fileSize, JpegHead *out)
{
    const Tiff t(p, n);
    if (!t.ok())
        return;
    const qint64 index = t.u32(4);
    const qint64 count = t.number(index, 0xB001);
    const qint64 at = t.find(index, 0xB002);
    if (count < 1 || !at || t.u16(at + 2) != 7 || qint64(t.u32(at + 4)) != count * 16)
        return;
    const qint64 entries = t.u32(at + 8);
    if (entries < 8 || entries + count * 16 > n)
        return;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 e = entries + i * 16;
        const quint32 attribute = t.u32(e);
        const qint64 length = t.u32(e + 4), offset = t.u32(e + 8);
        if (offset == 0 || ((attribute >> 24) & 7) != 0)
            continue; // the primary, or no JPEG
        const qint64 start = base + offset;
        if (length < 4 || start < headEnd || start + length > fileSize)
            continue;
        EmbeddedJpeg image;
        image.mpType = attribute & 0xFFFFFF;
        image.offset = start;
        image.length = length;
        out->embedded.push_back(image);
    }
}

// The head up to the first scan. `outer`: the file's own head (with its
// EXIF and MPF), else an image inside it.
void walk(Bytes p, qint64 n, qint64 fileSize, bool outer, JpegHead *out)
{
    JpegMarkers markers(p, n);
    out->jpeg = markers.jpeg();
    bool exifSeen = false, mpfSeen = false, frameSeen = false;
    // Where the MPF block lies, read once the head is complete: its images
    // must lie after the head.
    qint64 mpfAt = -1, mpfLength = 0;
    while (markers.next()) {
        const int c = markers.code();
        const qint64 at = markers.offset();
        Bytes seg = markers.segment();
        const qint64 segLength = markers.segment_length();
        if (outer && c == 0xE1 && !exifSeen && segLength >= 6 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
            exifSeen = true;
            read_exif(seg + 6, segLength - 6, at + 4 + 6, fileSize, out);
        } else if (outer && c == 0xE2 && !mpfSeen && segLength >= 4 && std::memcmp(seg, "MPF\0", 4) == 0) {
            mpfSeen = true;
            mpfAt = at + 4 + 4;
            mpfLength = segLength - 4;
        } else if (c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC && !frameSeen) {
            if (segLength < 6)
                return;
            frameSeen = true;
            out->size = QSize(int(be16(seg + 3)), int(be16(seg + 1)));
            out->baseline = c == 0xC0 || c == 0xC1;
        }
    }
    if (markers.end() == JpegMarkers::End::CutShort) {
        out->wanted = markers.wanted();
        return;
    }
    if (markers.end() != JpegMarkers::End::Scan || !frameSeen)
        return; // no scan, or one before the frame header: broken
    out->complete = true;
    out->length = markers.offset();
    if (mpfAt >= 0)
        read_mpf(p + mpfAt, mpfLength, mpfAt, out->length, fileSize, out);
}

} // namespace

JpegHead parse_jpeg_head(const QByteArray &head, qint64 fileSize)
{
    JpegHead out;
    walk(reinterpret_cast<Bytes>(head.constData()), head.size(), fileSize, true, &out);
    if (out.wanted > fileSize)
        out.wanted = 0; // the file ends before its head does
    return out;
}

} // namespace kepo
