/*
 * Decodes images with QImage, libjpeg-turbo and libpng, and lists folders with readdir and QDir.
 * The functions stand alone and share no state; the decoders report failure as a null QImage,
 * readdir_loop as -1.
 */
#include "Baselines.h"

#include <QDir>
#include <QFile>
#include <QListWidget>

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <dirent.h>

namespace bench {

QImage naive_preview(const QString &path)
{
    const QImage full(path);
    if (full.isNull())
        return full;
    // The width follows the aspect ratio, and an image lower than 500 rows is enlarged.
    return full.scaledToHeight(500, Qt::SmoothTransformation);
}

QImage jpeg_limit(const QString &path, int minHeight)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return {};
    const auto *src = reinterpret_cast<const unsigned char *>(data.constData());
    int w = 0, h = 0, sub = 0, cs = 0;
    QImage out;
    if (tjDecompressHeader3(tj, src, static_cast<unsigned long>(data.size()), &w, &h, &sub, &cs) == 0) {
        int n = 0;
        const tjscalingfactor *sf = tjGetScalingFactors(&n);
        // The smallest factor that keeps at least minHeight rows.
        tjscalingfactor best{1, 1};
        // For h = 3000 and minHeight = 500, 1/8 gives 375 rows and is refused, while 1/4 gives 750
        // and wins. Starting from 1/1 rules out enlarging factors, and an image already lower than
        // minHeight keeps its full size.
        for (int i = 0; i < n; ++i) {
            const int sh = TJSCALED(h, sf[i]);
            if (sh >= minHeight && sh < TJSCALED(h, best))
                best = sf[i];
        }
        out = QImage(TJSCALED(w, best), TJSCALED(h, best), QImage::Format_RGB32);
        if (tjDecompress2(tj, src, static_cast<unsigned long>(data.size()), out.bits(), out.width(),
                          int(out.bytesPerLine()), out.height(), TJPF_BGRX, 0)
            != 0)
            out = QImage();
    }
    tjDestroy(tj);
    return out;
}

QImage png_limit(const QString &path)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, QFile::encodeName(path).constData()))
        return {};
    // On a little-endian machine this byte order is the memory layout of Format_ARGB32, so libpng
    // can write straight into the QImage.
    image.format = PNG_FORMAT_BGRA;
    QImage out(int(image.width), int(image.height), QImage::Format_ARGB32);
    // png_image_finish_read releases libpng's state itself; the explicit free is needed when the
    // QImage could not be allocated and that call was skipped.
    if (out.isNull() || !png_image_finish_read(&image, nullptr, out.bits(), png_int_32(out.bytesPerLine()), nullptr)) {
        png_image_free(&image);
        return {};
    }
    return out;
}

long readdir_loop(const QString &dir)
{
    DIR *d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return -1;
    long n = 0;
    while (const dirent *e = ::readdir(d)) {
        // Looking at the first byte makes the loop touch each name; "." and ".." are counted as
        // well.
        if (e->d_name[0] != '\0')
            ++n;
    }
    ::closedir(d);
    return n;
}

void naive_listing(const QString &dir, QListWidget *list)
{
    const QDir d(dir);
    const QDir::Filters filters =
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::CaseSensitive;
    list->clear();
    // Matching is case-sensitive, so the patterns do not overlap and no name is added twice. The
    // list is sorted within each pattern, not as a whole.
    for (const char *pattern : {"*.JPG", "*.jpg", "*.JPEG", "*.jpeg", "*.PNG", "*.png"}) {
        const QStringList names = d.entryList(QStringList{QString::fromLatin1(pattern)}, filters, QDir::Name);
        for (const QString &n : names)
            list->addItem(n);
    }
}

} // namespace bench
