/*
 * Decodes images for previews or at full size, and tells their size and memory cost beforehand.
 * Apart from header_size on a bare head and read_preview_parts, each function opens an OpenedImage
 * for the length of the call and takes the plan, source and pixels from it. read_preview_parts and
 * decode_preview pick their target through the same preview_target call, so both need the same
 * `dpr` and `shownHeight` for the parts read to be the parts decoded. A decode that fails or is
 * stopped gives an empty result.
 */
#include "decode/ImageDecode.h"

#include "compat/QtCompat.h"
#include "decode/DecodeCost.h"
#include "decode/EmbeddedPreview.h"
#include "decode/OpenedImage.h"
#include "decode/StoppableDevice.h"

#include <QImageReader>

namespace kepo {

namespace {

// Widened before multiplying: 50000 x 50000 is 2,500,000,000, more than a 32-bit int holds.
qint64 pixels(const QSize &s) { return qint64(s.width()) * qint64(s.height()); }

bool stopped(const std::atomic<bool> *stop) { return stop && stop->load(); }

} // namespace

DecodePlan plan_decode(const ImageInput &input)
{
    OpenedImage img(input, nullptr);
    return img.plan();
}

PreviewImage decode_preview(const ImageInput &input, qreal dpr, double shownHeight, const std::atomic<bool> *stop)
{
    const OpenedImage img(input, stop);
    if (!img.ok())
        return {};
    const DecodePlan &plan = img.plan();
    const PreviewTarget preview = preview_target(plan, img.source(), dpr, shownHeight, false);
    if (preview.over)
        return {};

    PreviewImage out;
    // A camera's own preview in the file, where one serves, spares reading the rest of it.
    if (plan.jpeg.found && preview.target.isValid())
        out.image = embedded_preview(img.source(), plan.raw, preview.target, plan.transformation, dpr,
                                     plan.head_read() ? &plan.head : nullptr);
    // Parts end with the embedded preview: the rest of the file was not read, so the general
    // decode would meet missing bytes.
    if (out.image.isNull() && !stopped(stop) && input.kind() != ImageInput::Kind::Parts)
        out.image = img.read(preview.target);
    // A decoder that was cut off may still give an image (JPEG: grey below).
    if (out.image.isNull() || stopped(stop))
        return {};
    out.fullSize = plan.upright;
    return out;
}

QImage decode_full(const ImageInput &input, const std::atomic<bool> *stop)
{
    const OpenedImage img(input, stop);
    if (!img.ok() || pixels(img.plan().raw) > kPixelBudget)
        return {};
    QImage image = img.read(QSize());
    if (stopped(stop))
        return {};
    return image;
}

QSize header_size(const ImageInput &input)
{
    if (input.kind() != ImageInput::Kind::Head)
        return OpenedImage(input, nullptr).plan().upright;
    allow_image_pixels(kPixelBudget);
    StoppableDevice in(ByteSource::memory(&input.data()));
    QImageReader reader(&in);
    reader.setAutoTransform(true);
    const QSize raw = reader.size();
    if (raw.width() <= 0 || raw.height() <= 0)
        return {};
    // A 270 degree turn includes the Rotate90 bit, so both quarter turns swap the sides: 4000 x
    // 3000 stored gives 3000 x 4000.
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? raw.transposed() : raw;
}

qint64 preview_decode_bytes(const ImageInput &input, qreal dpr, double shownHeight)
{
    const OpenedImage img(input, nullptr);
    return preview_cost(img.plan(), img.source(), dpr, shownHeight);
}

qint64 full_decode_bytes(const ImageInput &input)
{
    const OpenedImage img(input, nullptr);
    return full_cost(img.plan(), img.source());
}

bool read_preview_parts(QByteArray *file, qint64 have, const ByteSource::Fill &fill, qreal dpr, double shownHeight,
                        const std::atomic<bool> *stop, DecodePlan *plan)
{
    // The header must lie in what was read: the rest of the file is not there.
    const auto inHead = [have](qint64 offset, qint64 length) { return offset + length <= have; };
    // `inHead` fetches nothing, it only tells whether a range is already there: with `have` at
    // 65536, 100 bytes from 65500 end at 65600 and are refused.
    const ByteSource head = ByteSource::parts(file, inHead, stop);
    DecodePlan made = DecodePlan::of(head, true);
    if (!made.ok() || !made.jpeg.found || !made.head_read() || made.head.parsed.embedded.empty())
        return false;
    const PreviewTarget preview = preview_target(made, head, dpr, shownHeight, false);
    if (preview.over || !preview.target.isValid())
        return false;
    if (!read_embedded_preview(file, fill, made.raw, preview.target, made.transformation, dpr, stop, &made.head))
        return false;
    // Set only on success: after a false return the caller's plan is as it was.
    if (plan)
        *plan = made;
    return true;
}

} // namespace kepo
