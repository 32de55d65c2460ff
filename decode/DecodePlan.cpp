#include "decode/DecodePlan.h"

#include "compat/QtCompat.h"
#include "decode/HeaderCheck.h"
#include "decode/PngDecode.h"
#include "decode/StoppableDevice.h"

#include <QImageReader>

#include <algorithm>

namespace kepo {

namespace {

// Qt's JPEG reader reads the scan's own header after the head; this much
// past the head's end holds it.
constexpr qint64 kScanHeaderRoom = 1024;

} // namespace

DecodePlan DecodePlan::of(const ByteSource &in, bool headOnly)
{
    allow_image_pixels(kPixelBudget);
    DecodePlan plan;
    plan.made = true;
    plan.fileSize = in.size();
    // The file's first bytes are read once: its signature, and a JPEG's head
    // up to its first scan, which serves every parse of the header below.
    const bool headComplete = read_file_head(in, &plan.head);
    plan.png = is_png(ByteSource::memory(&plan.head.bytes));
    if (plan.png && headOnly)
        return plan;
    // A PNG never goes through Qt's reader: its header is read here.
    if (plan.png) {
        plan.head = FileHead();
        if (!png_chunks_fit(in, true))
            return plan;
        const PngFacts facts = png_facts(in, QSize());
        plan.raw = facts.size;
        plan.pngOwnKind = facts.ownKind;
    } else {
        bool fromHead = headComplete;
        const qint64 held = plan.head.bytes.size();
        const qint64 room = std::min(in.size(), plan.head.parsed.length + kScanHeaderRoom);
        if (fromHead && held < room) {
            plan.head.bytes.resize(int(room));
            fromHead = in.read_fully(held, plan.head.bytes.data() + held, room - held);
        }
        if (!fromHead && headOnly)
            return plan;
        if (!fromHead)
            plan.head = FileHead();
        const ByteSource head = fromHead ? ByteSource::memory(&plan.head.bytes) : in;
        StoppableDevice device(head);
        QImageReader reader(&device);
        reader.setAutoTransform(true);
        plan.raw = reader.size();
        plan.readerFormat = reader.format();
        plan.readerScales = reader.supportsOption(QImageIOHandler::ScaledSize);
        plan.transformation = reader.transformation();
        plan.jpeg = read_jpeg_frame(head);
        if (plan.raw.width() > 0 && plan.raw.height() > 0 && !file_can_hold(head, in.size(), plan.raw, plan.jpeg))
            plan.raw = QSize();
    }
    if (plan.raw.width() <= 0 || plan.raw.height() <= 0 || (plan.png && !file_can_hold(in, in.size(), plan.raw, {}))) {
        plan.raw = QSize();
        return plan;
    }
    // The reader reports the stored size; a quarter turn swaps it. Qt's
    // reader took no orientation from a PNG, nor does the program's.
    plan.turned = !plan.png && (plan.transformation & QImageIOHandler::TransformationRotate90);
    plan.upright = plan.turned ? plan.raw.transposed() : plan.raw;
    return plan;
}

EmbeddedColour DecodePlan::colour(const ByteSource &in) const
{
    if (head_read())
        return head.colour;
    constexpr qint64 kMaxHead = 2LL * kMaxProfileBytes + 1024 * 1024;
    const qint64 length = std::min(kMaxHead, jpeg_head_length(in));
    QByteArray bytes(int(std::max<qint64>(0, length)), Qt::Uninitialized);
    if (!in.read_fully(0, bytes.data(), bytes.size()))
        return {};
    return read_embedded_colour(bytes);
}

} // namespace kepo
