#pragma once
#include "codecs/JpegHead.h"
#include "codecs/PreviewChoice.h"
#include "colour/EmbeddedColour.h"
#include "decode/ByteSource.h"

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>

#include <atomic>
#include <vector>

// Previews from the images cameras embed in their JPEGs (an MPF large
// thumbnail, the EXIF thumbnail): on slow storage reading, not decoding, is
// the slow part, and such an image is a few hundred kilobytes of a file of
// many megabytes. It is used only where it is the same picture as the
// primary image: its proportions within a pixel at the shown size, no larger
// than the primary, baseline-coded (codecs/PreviewChoice), read whole and
// decoded without a complaint. It is turned by the primary's orientation and shown in its own
// colours where it declares them, else in the primary's.
namespace kepo {

// What an image reader does for an EXIF orientation (1 to 8; else nothing).
QImageIOHandler::Transformations exif_transformation(int orientation);

// The embedded JPEG `jpeg` decoded through the program's JPEG loop, reduced
// towards `scaled` (stored orientation; invalid: its own size) and scaled
// to it, turned by `transformation`, in the display's colours: from its own
// profile (or EXIF colour space) where it has one, else from
// `primaryColour`. Null when its data is damaged in any way, or stopped.
QImage decode_embedded(const QByteArray &jpeg, const QSize &scaled, QImageIOHandler::Transformations transformation,
                       const EmbeddedColour &primaryColour, const std::atomic<bool> *stop);

// A JPEG's head, up to its first scan, as read and parsed from its first
// byte in pieces that grow as its segments need, with the colours it declares.
struct FileHead
{
    QByteArray bytes;
    JpegHead parsed;
    EmbeddedColour colour;
};
// False when the head is broken, cut short or too long to follow, or stopped.
bool read_file_head(const ByteSource &in, FileHead *head);

// The preview of the JPEG read through `in` (its primary of stored size
// `primary`) for `target` (stored orientation, device pixels, below the
// primary's size) at pixel ratio `dpr`, decoded from an embedded image where
// one serves: only the file's head and that image's bytes are read. `head`,
// when given, is the file's head read already. Null when none serves, when
// it is damaged, or once stopped: the whole file is then read as usual.
QImage embedded_preview(const ByteSource &in, const QSize &primary, const QSize &target,
                        QImageIOHandler::Transformations transformation, qreal dpr, const FileHead *head = nullptr);

// For a reader ahead of the decode: brings into `file` (the file's size,
// filled only where `fill` was asked to) every byte embedded_preview reads
// of it for these arguments; true when an embedded image serves, and then
// embedded_preview from `file` reads nothing else. The head is asked for
// first (unless `head` is given, read already: the embedded images' sizes
// learned are then kept in it), then the embedded images' bytes.
bool read_embedded_preview(QByteArray *file, const ByteSource::Fill &fill, const QSize &primary, const QSize &target,
                           QImageIOHandler::Transformations transformation, qreal dpr, const std::atomic<bool> *stop,
                           FileHead *head = nullptr);

// A placeholder thumbnail for the preview of a file, decoded at its own size, upright
// (the primary's orientation), in the display's colours: the smallest
// embedded image choose_stand_in takes. From `head` (the first bytes of a
// file of `fileSize` bytes, up to its first scan at least) alone: null when
// the image it needs does not lie in it.
QImage stand_in_from_head(const QByteArray &head, qint64 fileSize);

// The same for the file at `nativePath`, read as needed: its head, then the
// chosen image's bytes when the head does not hold it (each read told to
// `observer`, when given). Null when it has none or once stopped.
QImage embedded_stand_in(const QByteArray &nativePath, const std::atomic<bool> *stop,
                         const ByteSource::ReadObserver &observer = nullptr);

} // namespace kepo
