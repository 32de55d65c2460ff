#pragma once
#include "decode/ByteSource.h"
#include "decode/DecodePlan.h"
#include "decode/ImageInput.h"
#include "decode/ShownSize.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <atomic>

// Reading images for the viewers. Only regular files are read, photos come
// out upright (EXIF orientation applied) and nothing above the pixel budget
// is ever decoded at full size. Touches no widget, so it may run on any
// thread. Each call takes its input (a path, the file's bytes, the parts of
// it read for an embedded preview) and, when the input carries none, makes
// the file's DecodePlan from its head first.
namespace kepo {

struct PreviewImage
{
    QSize fullSize; // upright size of the image in the file; empty when unreadable
    QImage image;   // the pixels, at most the shown size times the device pixel ratio
};

// The plan a decode of `input` follows: its head read and parsed once, to be
// handed to the decodes of the same file (ImageInput::with_plan).
DecodePlan plan_decode(const ImageInput &input);

// Decodes `input` for a preview `shownHeight` pixels high on a screen of
// device pixel ratio `dpr`: the pixels come at the shown size (never above
// the image's own size), so a large photo is never held at full size. Gives
// up early once `*stop` is set, with an empty result. Parts of a file give
// the embedded preview alone: null, and not stopped, when the embedded image
// turns out undecodable, and the whole file must be read after all.
PreviewImage decode_preview(const ImageInput &input, qreal dpr, double shownHeight = kPreviewHeight,
                            const std::atomic<bool> *stop = nullptr);

// Decodes `input` at full size, upright; a null image when it cannot be read,
// is above the pixel budget or once `*stop` is set.
QImage decode_full(const ImageInput &input, const std::atomic<bool> *stop = nullptr);

// Upright size from the file's header alone; empty when it cannot be told.
// From a head (ImageInput::head) only the reader's own parse of the header
// counts: it is not the whole file, so the checks against its size do not apply.
QSize header_size(const ImageInput &input);

// Bytes the decodes above hold at their peak (the pixels at 4 bytes each plus
// the file read into memory), told from the header alone; -1 when the file
// is no readable image or above the budget, so that its decode gives nothing.
qint64 preview_decode_bytes(const ImageInput &input, qreal dpr, double shownHeight = kPreviewHeight);
qint64 full_decode_bytes(const ImageInput &input);

// For the reading stage, a JPEG's preview from an image embedded in it:
// where one serves, brings into `file` (the file's size, its first `have`
// bytes in) the parts of the file the preview is decoded from, through
// `fill`; true then, and `plan` (when given) is the file's plan, to be
// handed to decode_preview of ImageInput::parts(*file). The header must lie
// in the first `have` bytes.
bool read_preview_parts(QByteArray *file, qint64 have, const ByteSource::Fill &fill, qreal dpr, double shownHeight,
                        const std::atomic<bool> *stop, DecodePlan *plan = nullptr);

} // namespace kepo
