// The bytes as an image file, through every way the viewers read one: the
// header alone, the preview at a few shown heights and pixel ratios, and
// the full decode. Then the same bytes as a colour profile: embedded in an
// image of each kind of pixel, and as the display's profile.
#include "colour/ColourTransform.h"
#include "imaging/ImageDecode.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

QTemporaryDir *dir = nullptr;
QByteArray path;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool write_all(const uint8_t *data, size_t size)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
    return done == size;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The image plugins are found through the application's library paths.
    static QCoreApplication app(*argc, *argv);
    // The decoders' complaints about broken input would flood the output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    dir = new QTemporaryDir;
    path = QFile::encodeName(dir->filePath(QStringLiteral("input.jpg")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!write_all(data, size))
        std::abort();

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
