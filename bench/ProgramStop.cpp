#include "ProgramStop.h"

#include "BenchImages.h"

#include "colour/EmbeddedColour.h"
#include "decode/ImageDecode.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/DecodeReply.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

kepo::DecodePipeline &pipeline() { return kepo::DecodePipeline::instance(); }

bool spin_until(const std::function<bool()> &cond, double timeoutMs)
{
    const auto t0 = Clock::now();
    while (!cond()) {
        if (ms_since(t0) > timeoutMs)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// One full decode stopped `intoMs` after it started; -1 when it could not be
// stopped part way (it ended first) or its result still arrived.
double stop_once(const QByteArray &path, double intoMs)
{
    pipeline().wait_idle();
    QCoreApplication::processEvents();
    auto *receiver = new QObject;
    bool delivered = false;
    kepo::decode_full_on_workers(path, receiver, [&delivered](QImage) { delivered = true; });
    if (!spin_until([] { return pipeline().stats().running == 1 && pipeline().stats().inFlightBytes > 0; }, 10000))
        return -1.0;
    std::this_thread::sleep_for(std::chrono::microseconds(qint64(intoMs * 1000)));
    if (pipeline().stats().inFlightBytes == 0)
        return -1.0;
    const auto t0 = Clock::now();
    delete receiver; // the zoom viewer closed: its decode is stopped
    if (!spin_until([] { return pipeline().stats().inFlightBytes == 0; }, 20000))
        return -1.0;
    const double ms = ms_since(t0);
    pipeline().wait_idle();
    QCoreApplication::processEvents();
    return delivered ? -1.0 : ms;
}

double full_decode_ms(const QByteArray &path)
{
    const auto t0 = Clock::now();
    const QImage img = kepo::decode_full(path);
    return img.isNull() ? -1.0 : ms_since(t0);
}

} // namespace

std::vector<StopFigure> stop_section(Report &report, const QString &root, const QString &jpeg, const QString &jpegLabel,
                                     bool smoke, int runs)
{
    const QSize pngSize = smoke ? QSize(1200, 800) : QSize(4000, 3000);
    const QString png = root + "/stop.png", padded = root + "/stop_padded.png";
    const QString pngLabel =
        QString("PNG %1 MP").arg(double(pngSize.width()) * pngSize.height() / 1e6, 0, 'f', smoke ? 1 : 0);
    const qint64 paddedSize = 300LL * 1024 * 1024;
    // The padding is a hole: the decoder never reads past the PNG's end.
    bool ok = write_png(photo_like(pngSize.width(), pngSize.height(), 23), png) && QFile::copy(png, padded)
              && ::truncate(QFile::encodeName(padded).constData(), paddedSize) == 0;
    // The JPEG as it is (baseline), progressive, and each with the
    // Adobe-RGB-compatible profile, which the decode converts to the display.
    const bool withJpeg = !jpeg.isEmpty(); // else the PNG cases alone
    const QString progressive = root + "/stop_progressive.jpg";
    ok = ok && (!withJpeg || write_jpeg(QImage(jpeg), progressive, 90, true));
    const QByteArray icc = read_file(kAdobeRgbProfile);
    if (icc.isEmpty())
        std::fprintf(stderr, "kepo_bench: cannot read %s\n", kAdobeRgbProfile);
    const auto withProfile = [&](const QString &from, const QString &to) {
        const QByteArray bytes = read_file(from);
        return !icc.isEmpty() && !bytes.isEmpty() && write_file(to, with_icc_profile(bytes, icc));
    };
    const QString baselineTagged = root + "/stop_profile.jpg",
                  progressiveTagged = root + "/stop_progressive_profile.jpg";
    ok = ok && (!withJpeg || (withProfile(jpeg, baselineTagged) && withProfile(progressive, progressiveTagged)));

    std::vector<StopFigure> figures;
    struct File
    {
        QString label, goal, path;
    };
    const QString jpegGoal = "stop_" + QString(jpegLabel).remove(' ').toLower();
    // The baseline JPEG with a profile and the progressive one without are
    // shown beside the two with goals, without goals of their own.
    std::vector<File> files{
        {jpegLabel + " baseline, no profile", jpegGoal, jpeg},
        {jpegLabel + " baseline, Adobe RGB profile", {}, baselineTagged},
        {jpegLabel + " progressive, no profile", {}, progressive},
        {jpegLabel + " progressive, Adobe RGB profile", jpegGoal + "_progressive_profile", progressiveTagged},
        {pngLabel, "stop_" + QString(pngLabel).remove(' ').toLower(), png},
        {pngLabel + " in a 300 MB file", "stop_file_over_256mb", padded}};
    if (!withJpeg)
        files.erase(files.begin(), files.begin() + 4);
    for (const auto &[label, goal, file] : files) {
        const QByteArray path = QFile::encodeName(file);
        // Stopped a third of the way through, when the decoder is well under way.
        const double whole = ok ? full_decode_ms(path) : -1.0;
        Mode m{"full decode stopped: stop to budget given back",
               [path = path, whole] { return whole > 0 ? stop_once(path, whole / 3) : -1.0; }};
        run_interleaved({&m}, runs);
        const QString section = "stop " + label;
        report.add_row(section, "full decode, not stopped", QString::number(whole, 'f', 2) + " ms");
        report.add_row(section, m);
        if (!goal.isEmpty())
            figures.push_back({goal, m.min() < 0 ? -1.0 : m.median()});
    }
    return figures;
}

} // namespace bench
