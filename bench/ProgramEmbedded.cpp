/*
 * Measures what a large preview embedded in a camera JPEG changes. It builds such a file from a
 * plain photo, times the preview of both with the file cached and with its pages dropped, then
 * counts the bytes that one decode of each reads. The counting comes last and apart, so it adds
 * nothing to the timed runs.
 */
#include "ProgramEmbedded.h"

#include "BenchImages.h"
#include "ProgramPaths.h"

#include "codecs/JpegHead.h"
#include "decode/ImageDecode.h"
#include "support/JpegFiles.h"
#include "viewers/QImageViewer2.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

// The observer is a plain function with no object behind it, so its total is kept here; bytes_read
// sets it back to 0 before each decode.
std::atomic<qint64> g_read{0};
void count_read(qint64, qint64 got)
{
    if (got > 0)
        g_read += got;
}

// Drops the file's cached pages, so that its next read comes from the disk.
bool drop_cache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A length of 0 means up to the end of the file. The call returns an error number instead of
    // setting errno, so 0 is success.
    const bool ok = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    ::close(fd);
    return ok;
}

double preview_ms(const QString &file, bool cold)
{
    // The drop comes before program_preview is entered. If it cannot be done the run is a failure,
    // since a time from the cache would pass for one from the disk.
    if (cold && !drop_cache(file))
        return -1.0;
    PixmapSeen seen;
    return program_preview(file, &seen);
}

// Bytes read through the program's file reads for one preview of `file`.
qint64 bytes_read(const QString &file)
{
    g_read = 0;
    // This viewer opens nothing; it only lends its pixel ratio and `hh`, so that the decode gets
    // the preview's own values.
    QImageViewer2 viewer; // the preview as it decodes one
    const kepo::PreviewImage preview = kepo::decode_preview(kepo::ImageInput(file).with_read_observer(count_read),
                                                            viewer.devicePixelRatioF(), viewer.hh);
    return preview.image.isNull() ? -1 : qint64(g_read);
}

QString in_kib(qint64 bytes) { return QString::number(double(bytes) / 1024.0, 'f', 0) + " KiB"; }

} // namespace

EmbeddedFigures embedded_section(Report &report, const QString &label, const QString &jpeg, const QString &folder,
                                 int runs)
{
    std::fprintf(stderr, "kepo_bench: embedded preview %s\n", qPrintable(label));
    std::fflush(stderr);
    EmbeddedFigures out;
    const QByteArray primary = read_file(jpeg);
    const QImage photo = QImage::fromData(primary, "JPG");
    const QString previewFile = folder + "/embedded_large.jpg", camera = folder + "/camera_mpf.jpg";
    // A 4000-pixel-high photo gives min(1280, 3000) = 1280, a 1000-pixel-high one 750. A photo
    // that cannot be decoded gives a null image, caught below.
    const QImage small = photo.isNull()
                             ? QImage()
                             : photo.scaledToHeight(std::min(1280, photo.height() * 3 / 4), Qt::SmoothTransformation);
    if (small.isNull() || !write_jpeg(small, previewFile, 90)) {
        std::fprintf(stderr, "kepo_bench: cannot make the embedded preview\n");
        return out;
    }
    // The embedding needs the encoded bytes, not the QImage, hence the way through a file.
    const QByteArray preview = read_file(previewFile);
    if (!write_file(camera, kepotest::camera_jpeg(primary, 0, {}, {{preview, kepo::kMpLargeThumbnailFullHd}}))) {
        std::fprintf(stderr, "kepo_bench: cannot write the JPEG with an embedded preview\n");
        return out;
    }

    Mode warmWith{"preview painted, embedded preview, cached", [&] { return preview_ms(camera, false); }};
    Mode warmWithout{"preview painted, no embedded preview, cached", [&] { return preview_ms(jpeg, false); }};
    Mode coldWith{"preview painted, embedded preview, pages dropped", [&] { return preview_ms(camera, true); }};
    Mode coldWithout{"preview painted, no embedded preview, pages dropped", [&] { return preview_ms(jpeg, true); }};
    run_interleaved({&warmWith, &warmWithout, &coldWith, &coldWithout}, runs);
    const QString section = "embedded JPEG " + label;
    for (const Mode *m : {&warmWith, &warmWithout, &coldWith, &coldWithout})
        report.add_row(section, *m);
    // The rows are already in the report, so a failed run still shows there, while the ratios stay
    // at 1e9.
    if (any_failed({&warmWith, &warmWithout, &coldWith, &coldWithout})) {
        std::fprintf(stderr, "kepo_bench: a run of the embedded preview section failed\n");
        return out;
    }
    out.warmRatio = warmWith.median() / warmWithout.median();
    out.coldRatio = coldWith.median() / coldWithout.median();
    report.add_row(section, "with / without, cached", QString::number(out.warmRatio, 'f', 3));
    report.add_row(section, "with / without, pages dropped", QString::number(out.coldRatio, 'f', 3));
    report.add_row(section,
                   QString("bytes read, embedded preview (%1 x %2, %3; file %4)")
                       .arg(small.width())
                       .arg(small.height())
                       .arg(in_kib(preview.size()), in_kib(QFileInfo(camera).size())),
                   in_kib(bytes_read(camera)));
    report.add_row(section, "bytes read, no embedded preview", in_kib(bytes_read(jpeg)));
    return out;
}

} // namespace bench
