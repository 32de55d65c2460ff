#pragma once
#include "codecs/JpegHead.h"

#include <QSize>
#include <QtGlobal>

#include <vector>

// Which of the images a camera embeds in its JPEG (the EXIF thumbnail, an
// MPF large thumbnail) serves for a preview of the primary image, or as its
// placeholder thumbnail while the preview is read: only one that is the same picture as
// the primary, its proportions within a pixel at the shown size, no larger
// than the primary, baseline-coded. No image of another MP type ever (a gain
// map, a disparity image, a frame of a panorama).
namespace kepo {

// A preview of a few megapixels takes a few megabytes at most.
inline constexpr qint64 kMaxEmbeddedBytes = 32LL * 1024 * 1024;
// A placeholder thumbnail is decoded at its own size: nothing above a 4K screen's pixels.
inline constexpr qint64 kMaxStandInPixels = 3840LL * 2160;

// Of a preview's kind: the EXIF thumbnail or a large thumbnail of the MPF index.
bool preview_kind(const EmbeddedJpeg &e);

// A candidate at all: of a preview's kind, its size known, baseline, no
// larger than the primary of stored size `primary` (so that its decode costs
// no more than the primary's own reduced one).
bool usable_preview(const EmbeddedJpeg &e, const QSize &primary);

// Of `images` (sizes known where wanted), the one a preview of a primary of
// stored size `primary` is decoded from, when it is shown at `target`
// (stored orientation, device pixels; `turned`: a quarter turn brings it
// upright): the smallest usable one at least as high as the shown height,
// whose proportions are the primary's within `tolerance` pixels at `target`
// (one shown pixel: the pixel ratio). -1 for none.
int choose_preview(const std::vector<EmbeddedJpeg> &images, const QSize &primary, const QSize &target, bool turned,
                   double tolerance);

// Of `images`, the smallest that may be the primary's placeholder thumbnail while its
// preview is read: usable, its proportions the primary's within a pixel at
// its own size, no more pixels than a 4K screen has. -1 for none.
int choose_stand_in(const std::vector<EmbeddedJpeg> &images, const QSize &primary);

} // namespace kepo
