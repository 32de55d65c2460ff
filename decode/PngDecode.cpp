/*
 * Decodes a PNG through png::PngReader into a QImage, and tells beforehand what such a decode
 * would take. Both paths read the header first, derive the reduction factor from the stored size
 * and the target, and ask the reader for the layout that goes with it. decode_png then has the
 * rows written straight into an image of the reduced size, smooths that to the exact target and
 * converts its colours.
 */
#include "decode/PngDecode.h"

#include "codecs/PngReader.h"
#include "colour/ColourTransform.h"
#include "colour/EmbeddedColour.h"
#include "concurrency/HelperPool.h"
#include "decode/ByteSource.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kepo {

png::ReadAt png_read_from(const ByteSource &in)
{
    return [&in](std::uint64_t at, std::uint8_t *to, std::size_t n) -> long long {
        return in.read_at(qint64(at), reinterpret_cast<char *>(to), qint64(n));
    };
}

namespace {

QImage::Format format_of(png::Layout layout)
{
    switch (layout) {
    case png::Layout::Grey8: return QImage::Format_Grayscale8;
    case png::Layout::Rgb32: return QImage::Format_RGB32;
    case png::Layout::Argb32: return QImage::Format_ARGB32;
    case png::Layout::Argb32Premultiplied: return QImage::Format_ARGB32_Premultiplied;
    }
    return QImage::Format_Invalid;
}

} // namespace

int png_reduce_factor(const QSize &raw, const QSize &target)
{
    if (!target.isValid() || target.isEmpty())
        return 1;
    const double r = std::min(double(raw.width()) / target.width(), double(raw.height()) / target.height());
    // Both sides keep twice the target because the smaller ratio counts: 4000 x 3000 for 600 x 450
    // has r = 6.67, so the factor is 3 and about 1333 x 1000 remain. A ratio below 4 gives 1, no
    // reduction.
    return std::max(1, int(std::floor(r / 2)));
}

namespace {

// Reads the header and no pixels. The factor and layout come from the same calls as in decode_png,
// so a change there must be made here too, or the figures no longer describe the real decode.
PngFacts facts_of(png::ReadAt read, const QSize &target)
{
    PngFacts f;
    png::PngReader reader(std::move(read));
    if (!reader.read_header())
        return f;
    const png::PngHeader &h = reader.header();
    f.size = QSize(int(h.width), int(h.height));
    f.grey = h.grey();
    f.ownKind = reader.own_kind();
    f.factor = png_reduce_factor(f.size, target);
    f.working = qint64(reader.working_bytes(f.factor));
    const png::Layout layout = reader.layout(f.factor);
    f.bytesPerPixel = png::PngReader::bytes_per_pixel(layout);
    f.scalingCopy = layout == png::Layout::Grey8 || layout == png::Layout::Argb32;
    // Widened before multiplying, as the product can pass 32 bits: 70000 x 70000 is 4.9 billion.
    f.reducedPixels = qint64(png::PngReader::reduced(h.width, f.factor)) * png::PngReader::reduced(h.height, f.factor);
    return f;
}

} // namespace

PngFacts png_facts(const ByteSource &in, const QSize &target) { return facts_of(png_read_from(in), target); }

QImage decode_png(const ByteSource &in, const QSize &target)
{
    const std::atomic<bool> *stop = in.stop();
    png::PngReader reader(png_read_from(in), stop);
    // A large image's filters and pixels go to helpers the pool can spare, so
    // that decodes on every CPU do not start threads beyond them.
    reader.set_helpers(
        [](int helpers, const std::function<void()> &work) { HelperPool::instance().run(helpers, work); });
    // The way out for a failed header or decode. A stop can fail them too, so the flag is looked
    // at again before anything is printed.
    const auto said = [&] {
        if (!(stop && stop->load()))
            std::fprintf(stderr, "libpng error: %s\n", reader.error().c_str());
        return QImage();
    };
    if (!reader.read_header())
        return said();
    const png::PngHeader &h = reader.header();
    const QSize raw(int(h.width), int(h.height));
    const int factor = png_reduce_factor(raw, target);
    QImage image(int(png::PngReader::reduced(h.width, factor)), int(png::PngReader::reduced(h.height, factor)),
                 format_of(reader.layout(factor)));
    if (image.isNull())
        return {};
    const bool decoded = reader.decode(image.bits(), image.bytesPerLine(), factor);
    if (!(stop && stop->load()))
        for (const std::string &w : reader.warnings())
            std::fprintf(stderr, "libpng warning: %s\n", w.c_str());
    if (!decoded)
        return said();
    if (target.isValid() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // These bytes go through the same parser that OpenedImage uses on a whole file held in memory.
    const std::vector<std::uint8_t> &head = reader.colour_bytes();
    EmbeddedColour colour =
        read_embedded_colour(QByteArray(reinterpret_cast<const char *>(head.data()), int(head.size())));
    // Grey is what the file's colour type says, not what the numbers happen
    // to be: a grey profile says nothing about a colour image's numbers.
    colour.grey = h.grey();
    return to_display_colours(std::move(image), colour);
}

} // namespace kepo
