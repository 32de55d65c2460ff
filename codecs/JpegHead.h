#pragma once
#include <QByteArray>
#include <QSize>
#include <QtGlobal>

#include <vector>

// What the head of a JPEG file (its segments before the first scan) tells
// about the images it carries besides its primary one: the thumbnail of its
// EXIF block (IFD1) and the images its MPF index lists (CIPA DC-007), each
// with its bytes in the file, its type and, once its own head has been seen,
// its size. Read from bytes alone; every offset is checked against the bytes
// given and the file's size.
namespace kepo {

// MP entry types of the images a camera writes as previews of the primary.
inline constexpr quint32 kMpLargeThumbnailVga = 0x010001;
inline constexpr quint32 kMpLargeThumbnailFullHd = 0x010002;

struct EmbeddedJpeg
{
    bool exifThumbnail = false;    // IFD1's thumbnail; else an image of the MPF index
    quint32 mpType = 0;            // the MP entry's type (the low 24 bits of its attribute)
    qint64 offset = 0, length = 0; // its bytes in the file
    QSize size;                    // as stored, from its own frame header; empty while unknown
    bool baseline = false;         // sequential Huffman coding (SOF0, SOF1)
};

struct JpegHead
{
    bool jpeg = false;     // starts with SOI
    bool complete = false; // every segment before the first scan was there
    qint64 wanted = 0;     // not complete: the bytes the head needs to go on (0: broken, read no more)
    qint64 length = 0;     // complete: the bytes before the first scan's marker
    QSize size;            // the frame header's size, as stored
    bool baseline = false;
    int orientation = 0; // EXIF IFD0 Orientation, 1 to 8; 0 when absent or out of range
    // The EXIF thumbnail, then the MPF index's images after the primary, in
    // the index's order; only those whose bytes lie within the file (the
    // MPF ones after the head). An EXIF thumbnail's size is known here.
    std::vector<EmbeddedJpeg> embedded;
};

// Parses `head`, the first bytes of a file of `fileSize` bytes (all of it
// or a part). A head cut short says how many bytes it needs in `wanted`.
JpegHead parse_jpeg_head(const QByteArray &head, qint64 fileSize);

} // namespace kepo
