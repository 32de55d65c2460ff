/*
 * Filters the embedded images by kind, coding, size and proportions, then keeps the one with the
 * fewest pixels that is left. Both choosers go through usable_preview() first, so the sizes they
 * compare are not empty, and both return an index into the caller's vector.
 */
#include "codecs/PreviewChoice.h"

#include <algorithm>
#include <cmath>

namespace kepo {

namespace {

qint64 pixels(const QSize &s) { return qint64(s.width()) * s.height(); }

// `image` brought to `shown`'s height is within `tolerance` of its width,
// and brought to its width within `tolerance` of its height.
bool proportions_match(const QSize &image, const QSize &shown, double tolerance)
{
    // Cross products avoid dividing: 1920 x 1080 shown at 1000 x 563 differs by 960, within 1 *
    // 1080, so it matches.
    const double cross = std::abs(double(image.width()) * shown.height() - double(shown.width()) * image.height());
    return cross <= tolerance * std::min(image.width(), image.height());
}

} // namespace

bool preview_kind(const EmbeddedJpeg &e)
{
    return e.exifThumbnail || e.mpType == kMpLargeThumbnailVga || e.mpType == kMpLargeThumbnailFullHd;
}

bool usable_preview(const EmbeddedJpeg &e, const QSize &primary)
{
    return preview_kind(e) && e.baseline && !e.size.isEmpty() && e.length <= kMaxEmbeddedBytes
           && e.size.width() <= primary.width() && e.size.height() <= primary.height();
}

int choose_preview(const std::vector<EmbeddedJpeg> &images, const QSize &primary, const QSize &target, bool turned,
                   double tolerance)
{
    int best = -1;
    for (size_t i = 0; i < images.size(); ++i) {
        const EmbeddedJpeg &e = images[i];
        // The height as shown is the stored width of a turned photo.
        const int high = turned ? e.size.width() : e.size.height();
        const int wanted = turned ? target.width() : target.height();
        if (!usable_preview(e, primary) || high < wanted || !proportions_match(e.size, target, tolerance))
            continue;
        // The strict comparison keeps the earlier of two images with equally many pixels.
        if (best < 0 || pixels(e.size) < pixels(images[size_t(best)].size))
            best = int(i);
    }
    return best;
}

int choose_stand_in(const std::vector<EmbeddedJpeg> &images, const QSize &primary)
{
    int best = -1;
    for (size_t i = 0; i < images.size(); ++i) {
        const EmbeddedJpeg &e = images[i];
        if (!usable_preview(e, primary) || primary.isEmpty() || pixels(e.size) > kMaxStandInPixels)
            continue;
        // The size the primary would have at this image's height. For a 6000 x 4000 primary a 160
        // x 120 thumbnail is held against 180 x 120 and refused. The isEmpty() test above keeps
        // the division from a zero height.
        const QSize shown(int(std::lround(double(primary.width()) * e.size.height() / primary.height())),
                          e.size.height());
        if (!proportions_match(e.size, shown, 1.0))
            continue;
        const EmbeddedJpeg *b = best < 0 ? nullptr : &images[size_t(best)];
        // Among equal pixel counts the one with fewer bytes wins.
        if (!b || pixels(e.size) < pixels(b->size) || (pixels(e.size) == pixels(b->size) && e.length < b->length))
            best = int(i);
    }
    return best;
}

} // namespace kepo
