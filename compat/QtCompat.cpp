#include "compat/QtCompat.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLibraryInfo>

#include <algorithm>
#include <climits>

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QTextCodec>
#endif

namespace kepo {

bool file_names_are_utf8()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return true;
#else
    const QTextCodec *codec = QTextCodec::codecForLocale();
    return codec && codec->mibEnum() == 106; // UTF-8
#endif
}

QString qt_translations_path()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

void allow_image_pixels(qint64 pixels)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Decoding threads call this too: the static makes the one write happen
    // before any of them reads the limit.
    static const bool applied = [pixels] {
        // The limit is in megabytes of the decoded image; 16-bit PNGs come
        // out at 8 bytes a pixel, the widest format Qt's JPEG and PNG readers make.
        constexpr qint64 kWidestPixel = 8;
        const qint64 mb = (pixels * kWidestPixel + (1 << 20) - 1) >> 20;
        QImageReader::setAllocationLimit(int(std::clamp<qint64>(mb, 1, INT_MAX)));
        return true;
    }();
    Q_UNUSED(applied);
#else
    Q_UNUSED(pixels);
#endif
}

bool scales_by_itself() { return QT_VERSION >= QT_VERSION_CHECK(6, 0, 0); }

void follow_display_scale()
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Icons and the style's own pixmaps at the display's pixels, as on Qt 6.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
#endif
}

} // namespace kepo
