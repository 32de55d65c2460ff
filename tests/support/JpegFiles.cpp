/*
 * Builds JPEG bytes in memory, with every multi-byte number big-endian. The small helpers write
 * numbers, TIFF directory entries and marker segments, and camera_jpeg puts them together. All
 * offsets in the result are computed from sizes before the bytes are joined, so a change to a
 * block's layout must be matched in the sums that describe it. jpeg_icc_segments stands apart and
 * returns only segments, which the caller inserts into a JPEG.
 */
#include "support/JpegFiles.h"

#include <QtEndian>

namespace kepotest {

namespace {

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
    // A single 16-bit value sits at the front of the four-byte field: orientation 6 becomes 00 06
    // 00 00. Written as 32 bits it would be 00 00 00 06, which reads back as 0.
    return e + (type == 3 && count == 1 ? u16be(value) + QByteArray(2, '\0') : u32be(value));
}

QByteArray segment(int marker, const QByteArray &payload)
{
    // The length counts its own two bytes but not the marker, so the payload may have at most
    // 65533 bytes before the 16-bit field wraps.
    return QByteArray(1, char(0xFF)) + char(marker) + u16be(quint32(payload.size() + 2)) + payload;
}

} // namespace

QByteArray camera_jpeg(const QByteArray &primary, int orientation, const QByteArray &thumbnail,
                       const std::vector<MpImage> &extra)
{
    // EXIF, big-endian: IFD0 at 8, IFD1 after it, the thumbnail after IFD1.
    QByteArray app1;
    {
        QByteArray ifd0 = u16be(orientation ? 1 : 0);
        if (orientation)
            ifd0 += tiff_entry(0x0112, 3, 1, quint32(orientation));
        // The 8 bytes are the TIFF header, the 4 the link to the next IFD. With an orientation
        // IFD0 has 2 + 12 bytes so far, so IFD1 starts at 8 + 14 + 4 = 26.
        const quint32 ifd1At = 8 + quint32(ifd0.size()) + 4;
        ifd0 += u32be(thumbnail.isEmpty() ? 0 : ifd1At);
        QByteArray tiff = QByteArray("MM\x00\x2a\x00\x00\x00\x08", 8) + ifd0;
        if (!thumbnail.isEmpty()) {
            // IFD1 is a two-byte count, three entries of 12 bytes and a four-byte end link.
            // Starting at 26, it puts the thumbnail at 26 + 42 = 68.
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
    // Worked out before the index exists, because the index has to state the length of the
    // primary, which includes the index itself. With one extra image it is 4 + 50 + 32 = 86 bytes,
    // and the segment with marker and length is 90. Another entry in the IFD must be added to
    // `entriesAt` too.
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
        // `at` is a place in the file, while the index wants the distance from its own TIFF
        // header. The primary's entry above has offset 0 instead.
        mpf += u32be(image.type) + u32be(quint32(image.jpeg.size())) + u32be(quint32(at - tiffAt)) + u32be(0);
        at += image.jpeg.size();
    }
    QByteArray out = primary.left(2) + app1 + segment(0xE2, mpf) + primary.mid(2);
    for (const MpImage &image : extra)
        out += image.jpeg;
    return out;
}

QByteArray jpeg_icc_segments(const QByteArray &icc)
{
    const int piece = 65519 - 14; // a segment's largest payload less its header
    // Rounds up, so 65505 bytes make one segment, 65506 make two and an empty profile makes none.
    // Number and count are stored in one byte each, which limits a profile to 255 segments.
    const int count = (icc.size() + piece - 1) / piece;
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        const QByteArray part = icc.mid(i * piece, piece);
        const int length = 2 + 14 + part.size();
        out += "\xFF\xE2";
        out += char(length >> 8);
        out += char(length & 0xFF);
        // The length of 12 takes in the terminating zero, which is part of the signature.
        out += QByteArray("ICC_PROFILE", 12);
        out += char(i + 1);
        out += char(count);
        out += part;
    }
    return out;
}

} // namespace kepotest
