#include "codecs/JpegHead.h"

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

// Walks the markers as libjpeg does up to the first scan. `outer`: the
// file's own head (with its EXIF and MPF), else an image inside it.
void walk(Bytes p, qint64 n, qint64 fileSize, bool outer, JpegHead *out)
{
    if (n < 2) {
        out->wanted = 2;
        return;
    }
    if (p[0] != 0xFF || p[1] != 0xD8)
        return;
    out->jpeg = true;
    bool exifSeen = false, mpfSeen = false, frameSeen = false;
    // Where the MPF block lies, read once the head is complete: its images
    // must lie after the head.
    qint64 mpfAt = -1, mpfLength = 0;
    qint64 at = 2;
    for (;;) {
        // Bytes before a marker are skipped, so are fill bytes.
        while (at < n && p[at] != 0xFF)
            ++at;
        while (at + 1 < n && p[at + 1] == 0xFF)
            ++at;
        if (at + 4 > n) {
            out->wanted = at + 4;
            return;
        }
        const int c = p[at + 1];
        if (c == 0x00 || c == 0x01 || (c >= 0xD0 && c <= 0xD7)) {
            at += 2; // a stuffed zero, or a marker without a length
            continue;
        }
        if (c == 0xD8 || c == 0xD9)
            return; // no scan before the end: broken
        if (c == 0xDA) {
            if (!frameSeen)
                return;
            out->complete = true;
            out->length = at;
            break;
        }
        const qint64 length = be16(p + at + 2);
        if (length < 2)
            return;
        const qint64 end = at + 2 + length;
        if (end > n) {
            out->wanted = end + 4; // the segment and the next marker
            return;
        }
        Bytes seg = p + at + 4;
        const qint64 segLength = length - 2;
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
        at = end;
    }
    if (mpfAt >= 0)
        read_mpf(p + mpfAt, mpfLength, mpfAt, out->length, fileSize, out);
}

QByteArray u16be(quint32 v)
{
    QByteArray b(2, '\0');
    qToBigEndian<quint16>(quint16(v), b.data());
    return b;
}

QByteArray u32be(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(v, b.data());
    return b;
}

QByteArray tiff_entry(quint32 tag, quint32 type, quint32 count, quint32 value)
{
    QByteArray e = u16be(tag) + u16be(type) + u32be(count);
    return e + (type == 3 && count == 1 ? u16be(value) + QByteArray(2, '\0') : u32be(value));
}

QByteArray segment(int marker, const QByteArray &payload)
{
    return QByteArray(1, char(0xFF)) + char(marker) + u16be(quint32(payload.size() + 2)) + payload;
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

QByteArray camera_jpeg(const QByteArray &primary, int orientation, const QByteArray &thumbnail,
                       const std::vector<MpImage> &extra)
{
    // EXIF, big-endian: IFD0 at 8, IFD1 after it, the thumbnail after IFD1.
    QByteArray app1;
    {
        QByteArray ifd0 = u16be(orientation ? 1 : 0);
        if (orientation)
            ifd0 += tiff_entry(0x0112, 3, 1, quint32(orientation));
        const quint32 ifd1At = 8 + quint32(ifd0.size()) + 4;
        ifd0 += u32be(thumbnail.isEmpty() ? 0 : ifd1At);
        QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8) + ifd0;
        if (!thumbnail.isEmpty()) {
            const quint32 thumbAt = ifd1At + 2 + 3 * 12 + 4;
            tiff += u16be(3) + tiff_entry(0x0103, 3, 1, 6) + tiff_entry(0x0201, 4, 1, thumbAt)
                    + tiff_entry(0x0202, 4, 1, quint32(thumbnail.size())) + u32be(0);
            tiff += thumbnail;
        }
        app1 = segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
    }
    // MPF, big-endian: the index IFD (version, number of images, entries),
    // its entries after it. Offsets count from the TIFF header.
    const quint32 images = quint32(extra.size()) + 1;
    const quint32 entriesAt = 8 + 2 + 3 * 12 + 4;
    const int mpfLength = 4 + int(entriesAt) + int(images) * 16;
    const int mpfSegment = 4 + mpfLength;
    const qint64 primaryLength = primary.size() + app1.size() + mpfSegment;
    // The TIFF header's place in the file: SOI, APP1, the APP2 marker and length, "MPF\0".
    const qint64 tiffAt = 2 + app1.size() + 4 + 4;
    QByteArray mpf = QByteArray("MPF\0", 4) + QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8);
    mpf += u16be(3) + tiff_entry(0xB000, 7, 4, 0x30313030) + tiff_entry(0xB001, 4, 1, images)
           + tiff_entry(0xB002, 7, images * 16, entriesAt) + u32be(0);
    // The primary: baseline primary image, representative.
    mpf += u32be(0x20030000) + u32be(quint32(primaryLength)) + u32be(0) + u32be(0);
    qint64 at = primaryLength;
    for (const MpImage &image : extra) {
        mpf += u32be(image.type) + u32be(quint32(image.jpeg.size())) + u32be(quint32(at - tiffAt)) + u32be(0);
        at += image.jpeg.size();
    }
    QByteArray out = primary.left(2) + app1 + segment(0xE2, mpf) + primary.mid(2);
    for (const MpImage &image : extra)
        out += image.jpeg;
    return out;
}

} // namespace kepo
