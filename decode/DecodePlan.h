#pragma once
#include "colour/EmbeddedColour.h"
#include "decode/ByteSource.h"
#include "decode/EmbeddedPreview.h"
#include "decode/ImageFormat.h"

#include <QByteArray>
#include <QImageIOHandler>
#include <QSize>
#include <QtGlobal>

namespace kepo {

// Largest image, in pixels, decoded at full size: 256 megapixels (about 1 GB
// as 32-bit pixels). A header claiming more is not allocated.
inline constexpr qint64 kPixelBudget = 256LL * 1000 * 1000;

// What a decode needs to know of a file before it reads the pixels, from the
// file's head, read and parsed once: its format and size, its orientation,
// a JPEG's embedded images and declared colours. Made on any thread (on
// the reading thread as the head comes in, see read_preview_parts) and
// handed to the decodes of the same file, previews, full sizes and their
// memory costs alike, which then parse nothing again. Holds no descriptor.
struct DecodePlan
{
    bool made = false;
    qint64 fileSize = 0;
    bool png = false;
    bool pngOwnKind = false;   // read by the program's own PNG code (else through libpng's loop)
    QByteArray readerFormat;   // Qt's reader's name for the format ("jpeg"); empty for a PNG
    bool readerScales = false; // Qt's reader decodes at a reduced size
    QSize raw;                 // size as stored, before the EXIF rotation; empty when unreadable
    QSize upright;             // size as shown
    bool turned = false;
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
    JpegFrame jpeg; // found only in a JPEG
    FileHead head;  // a JPEG's head up to its first scan, where it was all there

    bool ok() const { return !upright.isEmpty(); }
    bool head_read() const { return head.parsed.complete; }
    bool is_jpeg_reader() const { return readerFormat == "jpeg"; }

    // The plan of the file read through `in` (a stop gives an unreadable
    // one). `headOnly`: only a JPEG's head is to be read; any other file,
    // or a head not all there, gives an unreadable plan.
    static DecodePlan of(const ByteSource &in, bool headOnly = false);

    // The colours the file declares: from its head as read, else (a head too
    // long to follow) from its bytes up to the image data, at most what the
    // largest profile takes, read through `in`.
    EmbeddedColour colour(const ByteSource &in) const;
};

} // namespace kepo
