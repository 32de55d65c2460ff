#include "decode/DecodeCost.h"

#include "colour/ColourTransform.h"
#include "decode/JpegMemory.h"
#include "decode/OpenedImage.h"
#include "decode/PngDecode.h"
#include "decode/ShownSize.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace kepo {

namespace {

qint64 pixels(const QSize &s) { return qint64(s.width()) * qint64(s.height()); }

// Bytes a pixel of each image a decode holds at once.
struct PixelCost
{
    int decoded = 4;    // the decoder's image
    int scaling = 0;    // the copy smooth scaling first makes of it (to 32 bits, or premultiplied)
    int converting = 0; // the copy the display's colours need (0: none, or in place)
    int scaled = 4;     // the scaled image
    int scaledConverting = 0;
    bool turned = false; // turning or mirroring makes a copy of the image
};

// Smooth scaling works on 32-bit RGB or premultiplied ARGB (64 bits for
// 16-bit images) and converts anything else to them first, in a copy; Qt 6
// detaches a copy of the image before it converts.
constexpr bool kCopyBeforeConverting = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0);

// What Qt's readers and the program's JPEG loop hand over for each kind of
// file, and what scaling and the colour conversion make of it.
PixelCost pixel_cost(const DecodePlan &img, const ByteSource &in)
{
    PixelCost c;
    bool grey = false;
    if (img.jpeg.found && img.jpeg.components == 1) {
        grey = true;
        c.decoded = 1; // Grayscale8
        c.scaling = (kCopyBeforeConverting ? 1 : 0) + 4;
    }
    if (converts_to_display(img.colour(in))) {
        // Grey through a grey profile: a Grayscale8 copy and the RGB32 result;
        // anything else not in 32 bits: an RGB32 or ARGB32 copy.
        const auto copy = [grey](int bytes) { return bytes == 4 ? 0 : grey ? (bytes == 1 ? 0 : 1) + 4 : 4; };
        c.converting = copy(c.decoded);
        c.scaledConverting = grey ? 5 : copy(c.scaled);
    }
    c.turned = img.transformation != QImageIOHandler::TransformationNone;
    return c;
}

// A progressive JPEG holds every coefficient of the whole image, two bytes a
// sample, however small it is decoded; a large array of a component with
// room for whole huge pages.
qint64 coefficient_bytes(const DecodePlan &img)
{
    if (!img.jpeg.progressive)
        return 0;
    const qint64 bytes = qint64(double(pixels(img.raw)) * img.jpeg.samples * 2);
    return bytes + (bytes >= qint64(JpegMemory::kHugeFrom) ? img.jpeg.components * qint64(JpegMemory::kHuge) : 0);
}

// Pixels the JPEG decoder allocates when asked for `target`: it decodes at
// M/8 of the stored size (M from 1 to 8) and scales the rest.
QSize reduced_decode_size(const QSize &raw, const QSize &target)
{
    const double f = std::min(double(raw.width()) / target.width(), double(raw.height()) / target.height());
    const int num = std::clamp(int(std::ceil(8 / f)), 1, 8);
    return QSize(int((qint64(raw.width()) * num + 7) / 8), int((qint64(raw.height()) * num + 7) / 8));
}

// The decoder's own state: its row buffers, tables and inflate window.
qint64 decoder_state(const DecodePlan &img) { return 1024 * 1024 + 128LL * img.raw.width(); }

qint64 full_bytes(const DecodePlan &img, const PixelCost &c)
{
    return pixels(img.raw) * (c.decoded + c.converting + (c.turned ? c.decoded : 0)) + coefficient_bytes(img)
           + decoder_state(img);
}

// What the program's PNG reader holds at once for a decode to `target`
// (invalid: the whole image).
qint64 png_bytes(const DecodePlan &img, const ByteSource &in, const QSize &target)
{
    const PngFacts facts = png_facts(in, target);
    const qint64 decoded = facts.reducedPixels * facts.bytesPerPixel + facts.working + decoder_state(img);
    if (!target.isValid()) // converted in place, or into a 32-bit copy
        return decoded + (facts.bytesPerPixel < 4 ? pixels(img.raw) * 4 : 0);
    // Smoothed into an image of the shown size (from a 32-bit or
    // premultiplied copy where the decoded one is neither), converted in a copy.
    return decoded + (facts.scalingCopy ? facts.reducedPixels * 4 : 0) + 2 * pixels(target) * 4;
}

} // namespace

PreviewTarget preview_target(const DecodePlan &img, const ByteSource &in, qreal dpr, double shownHeight, bool withBytes)
{
    PreviewTarget plan;
    const FitGeometry fit = fit_to_height(img.upright, shownHeight, QSize());
    const QSize shown = scaled_size(img.upright, fit.perc);
    QSize target(std::max(1, round_half_up(shown.width() * dpr)), std::max(1, round_half_up(shown.height() * dpr)));
    const bool reduce = target.width() < img.upright.width() && target.height() < img.upright.height();
    const QSize rawTarget = img.turned ? target.transposed() : target;

    // Qt's PNG reader takes a scaled size too, but only scales after a full
    // decode; JPEG alone decodes at a reduced size.
    const bool jpeg = reduce && img.is_jpeg_reader() && img.readerScales;
    const QSize decoded = jpeg ? reduced_decode_size(img.raw, rawTarget) : img.raw;
    // A progressive JPEG's coefficients count against the pixel budget at
    // four bytes a pixel, as its pixels do.
    plan.over =
        (jpeg ? pixels(decoded) + pixels(rawTarget) + coefficient_bytes(img) / 4 : pixels(img.raw)) > kPixelBudget;
    if (reduce)
        plan.target = rawTarget;
    if (img.png) {
        // Rows reduced as they come: the reduced image, its smoothed copy at
        // the shown size and a converted copy of that, besides the reader's
        // own buffers; the whole image as decoded and its converted copy.
        plan.target = reduce ? rawTarget : QSize();
        if (withBytes && !plan.over)
            plan.bytes = png_bytes(img, in, plan.target);
        return plan;
    }
    if (withBytes && !plan.over) {
        const PixelCost c = pixel_cost(img, in);
        if (reduce)
            plan.bytes = pixels(decoded) * (c.decoded + c.scaling) + coefficient_bytes(img)
                         + pixels(target) * (c.scaled + c.scaledConverting + (c.turned ? c.scaled : 0))
                         + decoder_state(img);
        else
            plan.bytes = full_bytes(img, c);
    }
    return plan;
}

namespace {

qint64 file_bytes(const DecodePlan &img)
{
    return img.fileSize <= OpenedImage::kMaxFileInMemory ? std::max<qint64>(0, img.fileSize) : 0;
}

} // namespace

qint64 preview_cost(const DecodePlan &img, const ByteSource &in, qreal dpr, double shownHeight)
{
    if (!img.ok())
        return -1;
    const PreviewTarget plan = preview_target(img, in, dpr, shownHeight, true);
    if (plan.over)
        return -1;
    return plan.bytes + (img.png ? 0 : file_bytes(img));
}

qint64 full_cost(const DecodePlan &img, const ByteSource &in)
{
    if (!img.ok() || pixels(img.raw) > kPixelBudget)
        return -1;
    if (img.png)
        return png_bytes(img, in, QSize());
    return full_bytes(img, pixel_cost(img, in)) + file_bytes(img);
}

} // namespace kepo
