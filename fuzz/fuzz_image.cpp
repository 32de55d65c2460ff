// The bytes as an image file, through every way the viewers read one: the
// header alone, the preview at a few shown heights and pixel ratios, and
// the full decode. Then the same bytes as a colour profile: embedded in an
// image of each kind of pixel, and as the display's profile.
#include "FuzzSupport.h"

#include "colour/ColourTransform.h"
#include "decode/ImageDecode.h"

#include <QByteArray>

#include <cstdint>
#include <unistd.h>

using kepofuzz::check;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    kepofuzz::start_with_input_file(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ::close(kepofuzz::write_input(QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size))));
    const QByteArray &path = kepofuzz::input_path();

    const QSize header = kepo::header_size(path);
    struct Shown
    {
        qreal dpr;
        double height;
    };
    // The smallest reaches the embedded previews of small inputs too.
    for (const Shown s :
         {Shown{1.0, kepo::kPreviewHeight}, Shown{2.0, kepo::kPreviewHeight}, Shown{1.25, 37.0}, Shown{1.0, 8.0}}) {
        const kepo::PreviewImage p = kepo::decode_preview(path, s.dpr, s.height);
        if (p.image.isNull())
            continue;
        // A preview comes from a readable header and is never above the image's own size.
        check(p.fullSize == header);
        const QSize stored = p.image.size();
        check(stored.width() <= header.width() && stored.height() <= header.height());
    }
    const QImage full = kepo::decode_full(path);
    if (!full.isNull())
        check(full.size() == header);

    kepo::EmbeddedColour colour;
    colour.source = kepo::EmbeddedColour::Source::Profile;
    colour.profile = QByteArray(reinterpret_cast<const char *>(data), int(size));
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Grayscale8}) {
        QImage image(7, 5, format);
        image.fill(Qt::darkCyan);
        colour.grey = format == QImage::Format_Grayscale8;
        const QImage shown = kepo::to_display_colours(image, colour);
        check(shown.size() == image.size());
    }
    for (const kepo::PixelKind kind : {kepo::PixelKind::Cmyk8, kepo::PixelKind::Cmyk8Inverted}) {
        if (const auto t = kepo::transform_to_display(colour, kind)) {
            const unsigned char cmyk[8] = {0, 255, 40, 10, 255, 0, 128, 200};
            unsigned char rgb[8];
            t->apply(cmyk, rgb, 2);
        }
    }
    kepo::set_display_profile(colour.profile);
    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    check(kepo::to_display_colours(image, kepo::EmbeddedColour()).size() == image.size());
    kepo::set_display_profile(QByteArray());
    return 0;
}
