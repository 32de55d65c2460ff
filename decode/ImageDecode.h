#pragma once
#include "decode/ShownSize.h"
#include "decode/StoppableDevice.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <atomic>

// Reading images for the viewers. Only regular files are read, photos come
// out upright (EXIF orientation applied) and nothing above the pixel budget
// is ever decoded at full size. Touches no widget, so it may run on any thread.
namespace kepo {

// Largest image, in pixels, decoded at full size: 256 megapixels (about 1 GB
// as 32-bit pixels). A header claiming more is not allocated.
inline constexpr qint64 kPixelBudget = 256LL * 1000 * 1000;

struct PreviewImage
{
    QSize fullSize; // upright size of the image in the file; empty when unreadable
    QImage image;   // the pixels, at most the shown size times the device pixel ratio
};

// Decodes `path` for a preview `shownHeight` pixels high on a screen of
// device pixel ratio `dpr`: the pixels come at the shown size (never above
// the image's own size), so a large photo is never held at full size.
PreviewImage decode_preview(const QString &path, qreal dpr, double shownHeight = kPreviewHeight);

// Decodes `path` at full size, upright; a null image when it cannot be read
// or is above the pixel budget.
QImage decode_full(const QString &path);

// Upright size from the file's header alone; empty when it cannot be told.
QSize header_size(const QString &path);

// The same, for a path given as the file system's own bytes (a name need not
// be valid UTF-8 to reach its file).
PreviewImage decode_preview(const QByteArray &nativePath, qreal dpr, double shownHeight = kPreviewHeight);
QImage decode_full(const QByteArray &nativePath);
QSize header_size(const QByteArray &nativePath);

// The same decodes, giving up early once `*stop` is set; they then give an
// empty result.
PreviewImage decode_preview(const QByteArray &nativePath, qreal dpr, double shownHeight, const std::atomic<bool> *stop);
QImage decode_full(const QByteArray &nativePath, const std::atomic<bool> *stop);

// Bytes the decodes above hold at their peak (the pixels at 4 bytes each plus
// the file read into memory), told from the header alone; -1 when the file
// is no readable image or above the budget, so that its decode gives nothing.
qint64 preview_decode_bytes(const QByteArray &nativePath, qreal dpr, double shownHeight = kPreviewHeight);
qint64 full_decode_bytes(const QByteArray &nativePath);

// The same, from the whole file's bytes read beforehand (the pipeline's
// reading stage reads them, so that a decode never waits on the medium).
PreviewImage decode_preview_from_bytes(const QByteArray &bytes, qreal dpr, double shownHeight,
                                       const std::atomic<bool> *stop);
QImage decode_full_from_bytes(const QByteArray &bytes, const std::atomic<bool> *stop);
qint64 preview_decode_bytes_from_bytes(const QByteArray &bytes, qreal dpr, double shownHeight);
qint64 full_decode_bytes_from_bytes(const QByteArray &bytes);

// For the reading stage, a JPEG's preview from an image embedded in it:
// where one serves, brings into `file` (the file's size, its first `have`
// bytes in) the parts of the file the preview is decoded from, through
// `fill`; true then. decode_preview_from_parts decodes it from those parts
// alone: null, and not stopped, when the embedded image turns out
// undecodable, and the whole file must be read after all.
bool read_preview_parts(QByteArray *file, qint64 have, const StoppableDevice::Fill &fill, qreal dpr, double shownHeight,
                        const std::atomic<bool> *stop);
PreviewImage decode_preview_from_parts(const QByteArray &file, qreal dpr, double shownHeight,
                                       const std::atomic<bool> *stop);

// Upright size from the first bytes of a file (enough to hold its header);
// empty when they do not tell it.
QSize header_size_from_head(const QByteArray &head);

} // namespace kepo
