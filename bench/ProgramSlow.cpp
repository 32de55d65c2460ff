// The "slow medium" section of the benchmark.
#include "ProgramSlow.h"

#include "BenchImages.h"
#include "slowfs/SlowFsMount.h"

#include "decode/ImageDecode.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int kFiles = 30;
constexpr double kBytesPerSecond = 20e6;
constexpr double kDelayMs = 5;
// A share: a NAS on the local network, or over a VPN (an SMB folder through
// a desktop's FUSE mount answers as slowly).
constexpr double kShareBytesPerSecond = 40e6;
// Fewer than the 30 files, so the key is let go before the end of the list.
constexpr int kSharePresses = 20;
constexpr int kSharePauseMs = 3000;
// One file more than this is linked, for the entry the first move starts from.
constexpr int kLookMoves = 50;
constexpr int kLookIntervalMs = 30; // a held key's repeat

// The whole file read as the program reads it (4 MiB at a time), timed.
double timed_read(const QString &file)
{
    // The clock starts before the open, so the medium's delay on opening counts too.
    const auto t0 = Clock::now();
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::vector<char> buf(4 << 20);
    ssize_t n;
    qint64 total = 0;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        total += n;
    ::close(fd);
    // A read error and an empty file both give -1, so a floor is never built on a file that gave
    // no data.
    return n < 0 || total == 0 ? -1 : ms_since(t0);
}

// The middle of three preview decodes at pixel ratio 1: 41, 38 and 60 ms give 41. One failed
// decode makes the whole result -1.
double median_decode(const QString &file)
{
    std::vector<double> ms;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = Clock::now();
        if (kepo::decode_preview(QFile::encodeName(file), 1.0).image.isNull())
            return -1;
        ms.push_back(ms_since(t0));
    }
    std::sort(ms.begin(), ms.end());
    return ms[1];
}

// Runs this program again with `args` and gives the figures it printed on
// one line, at least `count` of them; empty, with `error` set, otherwise.
QList<QByteArray> probe_figures(const QStringList &args, int count, QString *error)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), args);
    // Ten minutes at most. A run that timed out is killed and waited for, so it does not go on
    // loading the machine during the next measurement; for one that ended with an error status the
    // kill does nothing.
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        *error = "the run did not finish";
        return {};
    }
    // Fields are parted by single spaces, so a value may not contain one. Empty output still
    // splits into one empty field, which the count check turns away, as the callers ask for 9 and
    // 2.
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() < count) {
        *error = "the run printed no figures";
        return {};
    }
    return f;
}

// One run in a fresh process on a fresh mount of `source`'s folder `sub`.
struct Medium
{
    // The defaults are the memory-card case; the share cases set their own speed, delay, presses
    // and pause.
    double bytesPerSecond = kBytesPerSecond, delayMs = kDelayMs;
    int presses = 0, pauseMs = 0; // 0 presses: to the last entry
};

// Failures are told apart by where they land. `why` is filled only when the mount gives a reason
// for not being usable, and the caller then skips the whole section. Everything else leaves `ok`
// false with a text in `error`, and the section goes on with a failed run in its rows.
SlowRun run_child(const QString &source, const QString &sub, const QString &kind, bool mpf, int intervalMs,
                  QString *why, const Medium &m = Medium())
{
    SlowRun r;
    r.kind = kind;
    r.mpf = mpf;
    r.intervalMs = intervalMs;
    r.pauseMs = m.pauseMs;
    r.delayMs = m.delayMs;
    r.bytesPerSecond = m.bytesPerSecond;
    kepotest::SlowFsMount::Options o;
    o.delayMs = m.delayMs;
    o.bytesPerSecond = m.bytesPerSecond;
    // Stays mounted until this function returns: the child browses it, then its counts are taken,
    // then the floor is read through it.
    kepotest::SlowFsMount fs(source, o);
    if (!fs.mounted()) {
        *why = fs.skipReason();
        r.error = fs.error();
        return r;
    }
    const QString dir = fs.file(sub);
    const QList<QByteArray> f = probe_figures(
        {"--probe-slow", dir, QString::number(intervalMs), QString::number(m.presses), QString::number(m.pauseMs)}, 9,
        &r.error);
    if (f.isEmpty())
        return r;
    // The child's GUI thread id, the key to that thread's own calls in the medium's counts below.
    const qint64 tid = f[0].toLongLong();
    r.passed = f[1].toInt();
    r.painted = f[2].toInt();
    r.lastToFinalMs = f[3].toDouble();
    r.listingStallMs = f[4].toDouble();
    r.browsingStallMs = f[5].toDouble();
    r.firstMs = f[6].toDouble();
    // The times to each painted entry, joined by commas; "-" stands for none. The list may end up
    // empty, for which the median, percentile and maximum give -1.
    for (const QByteArray &v : f[7].split(','))
        if (!v.isEmpty() && v != "-")
            r.nextMs.push_back(v.toDouble());
    const QString finalName = QString::fromUtf8(f.value(8));

    // Taken before the floor is measured: timed_read goes through the same mount, and its bytes
    // would otherwise be added to those the program read of the final file.
    const kepotest::SlowFsMount::Stats st = fs.stats();
    if (!st.ok) {
        r.error = "the medium gave no counts";
        return r;
    }
    r.guiCalls = st.callers.value(tid).calls;
    r.guiCallMs = st.callers.value(tid).ms;
    r.finalBytes = st.files.value(sub + "/" + finalName).bytes;
    r.finalSize = QFileInfo(source + "/" + sub + "/" + finalName).size();
    // The floor: the final file alone on the idle link, then its decode.
    r.floorReadMs = timed_read(dir + "/" + finalName);
    // Decoded from the source folder, not the mount, so that the link's time is not counted twice
    // in the floor.
    r.floorDecodeMs = median_decode(source + "/" + sub + "/" + finalName);
    // Both floor parts must be positive, as the ratios in the report divide by their sum.
    r.ok = r.passed > 0 && r.floorReadMs > 0 && r.floorDecodeMs > 0;
    if (!r.ok)
        r.error = "the floor could not be measured";
    return r;
}

// The looks run in a fresh process, which mounts `dir` itself.
LooksRun run_looks_child(const QString &dir, int moves, int intervalMs)
{
    LooksRun r;
    // Kept for the report row only; the child is given just the folder and the interval.
    r.moves = moves;
    r.intervalMs = intervalMs;
    const QList<QByteArray> f = probe_figures({"--probe-looks", dir, QString::number(intervalMs)}, 2, &r.error);
    if (f.isEmpty())
        return r;
    r.lookMs = f[0].toDouble();
    r.lastToPaintMs = f[1].toDouble();
    // The look must have taken some time, while a paint delay of exactly 0 is accepted; -1 is not.
    r.ok = r.lookMs > 0 && r.lastToPaintMs >= 0;
    if (!r.ok)
        r.error = "the run measured nothing";
    return r;
}

// Progress on stderr, as the section can run for minutes.
void say_slow(const char *what)
{
    std::fprintf(stderr, "kepo_bench: slow medium: %s\n", what);
    std::fflush(stderr);
}

} // namespace

// Negative values are the mark for "not measured": -1 gives "-", 12.5 gives "12.50 ms".
QString ms_text(double ms) { return ms < 0 ? QStringLiteral("-") : QString::number(ms, 'f', 2) + " ms"; }

// Works on a sorted copy, so nextMs keeps the order of the presses. An even count takes the mean
// of the middle two: 10, 20, 30, 40 give 25.
double SlowRun::nextMedian() const
{
    if (nextMs.empty())
        return -1;
    std::vector<double> v = nextMs;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank: the smallest value that at least nine tenths of the values do not exceed. For 29
// values, 0.9 * 29 = 26.1 is rounded up to 27, so index 26 is taken and the two slowest are left
// out. With one value the index is 0.
double SlowRun::nextP90() const
{
    if (nextMs.empty())
        return -1;
    std::vector<double> v = nextMs;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(std::ceil(0.9 * double(v.size()))) - 1)];
}

double SlowRun::nextMax() const { return nextMs.empty() ? -1 : *std::max_element(nextMs.begin(), nextMs.end()); }

SlowSection slow_section(const QString &root, bool smoke, Report &report)
{
    SlowSection s;
    s.bytesPerSecond = kBytesPerSecond;
    s.delayMs = kDelayMs;
    const QString title = QString("slow medium (%1 MB/s, %2 ms a call, cold)").arg(kBytesPerSecond / 1e6).arg(kDelayMs);
    // Ends the section early: drops the card runs gathered so far, leaves one row with the reason,
    // and returns the section for the caller to pass on. It is also used after a later mount
    // fails, not only at the start.
    auto skip = [&](const QString &why) {
        s.skipped = why;
        s.runs.clear();
        report.add_row(title, "skipped", why);
        say_slow(qPrintable("skipped: " + why));
        return s;
    };
    {
        // Whether FUSE can be used here at all, before any image is made.
        kepotest::SlowFsMount probe(root);
        if (!probe.mounted())
            return skip(probe.skipReason().isEmpty() ? probe.error() : probe.skipReason());
    }

    // Camera-size JPEGs (24 MP at 6.6 MB; small ones in a smoke run), with
    // and without a full-HD preview embedded as cameras embed it.
    const QString source = root + "/slow";
    const QString plainDir = source + "/plain", mpfDir = source + "/mpf";
    const QImage photo = smoke ? photo_like(1200, 800, 21) : photo_like(6000, 4000, 21);
    const QSize previewSize = smoke ? QSize(480, 320) : QSize(1920, 1280);
    const QByteArray primary = jpeg_bytes(photo, smoke ? 90 : 94);
    // The preview is scaled from the same photo and put into the same primary JPEG, so the two
    // folders differ only in the embedded preview.
    const QByteArray withPreview = with_mpf_preview(
        primary, jpeg_bytes(photo.scaled(previewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation), 90));
    const QString plainFile = root + "/slow_plain.jpg";
    const QString mpfFile = root + "/slow_mpf.jpg";
    const int files = smoke ? 4 : kFiles;
    // Small JPEGs for the looks run: its previews are all made ready first.
    const QString looksDir = source + "/looks", looksFile = root + "/slow_looks.jpg";
    const int lookMoves = smoke ? 5 : kLookMoves;
    // The chain stops at the first failure, and each folder is made before the links that go into
    // it. Each set of links comes from one file, so every entry of a folder costs the same to read
    // and decode.
    const bool ok = QDir().mkpath(plainDir) && QDir().mkpath(mpfDir) && write_file(plainFile, primary)
                    && write_file(mpfFile, withPreview) && link_copies(plainFile, plainDir, files, "jpg")
                    && link_copies(mpfFile, mpfDir, files, "jpg") && QDir().mkpath(looksDir)
                    && write_file(looksFile, jpeg_bytes(photo_like(1200, 800, 22), 90))
                    && link_copies(looksFile, looksDir, lookMoves + 1, "jpg");
    if (!ok) {
        s.failed = "cannot write the test material";
        report.add_row(title, "failed", s.failed);
        return s;
    }

    const QString kind = smoke ? "JPEG 1 MP" : "JPEG 24 MP";
    // An odd number, so there is a true middle run; a smoke run makes just one.
    const int heldRuns = smoke ? 1 : 3;
    QString why;
    for (const bool withMpf : {false, true}) {
        const QString sub = withMpf ? "mpf" : "plain";
        const QString name = withMpf ? kind + " + MPF preview" : kind;
        // A held key at 10 presses a second, let go; one run's figures vary
        // with what the look-ahead had under way: the median of three.
        std::vector<SlowRun> held;
        for (int i = 0; i < heldRuns; ++i) {
            say_slow(qPrintable(QString("%1, held %2/%3").arg(name).arg(i + 1).arg(heldRuns)));
            // A new mount and a new child for each repeat, so nothing read in one run is ready in
            // the next.
            held.push_back(run_child(source, sub, name, withMpf, 100, &why));
            if (!why.isEmpty())
                return skip(why);
        }
        // Ranked by the ratio to each run's own floor, not by the bare time, so that a run on a
        // busier moment is judged against a floor measured at that time.
        s.runs.push_back(middle_run(held, [](const SlowRun &r) { return r.lastToFinalMs / r.floorMs(); }));
        s.runs.back().heldRuns = heldRuns;
        // In the order the runs were made; -1 marks a failed one, which the row prints as
        // "failed".
        for (const SlowRun &r : held)
            s.runs.back().heldRatios.push_back(r.ok ? r.lastToFinalMs / r.floorMs() : -1);
        // Paced presses, one every 0.3 s.
        say_slow(qPrintable(name + ", paced"));
        // Made once, so heldRuns stays 1 and no row of separate runs is added for it.
        s.runs.push_back(run_child(source, sub, name, withMpf, 300, &why));
        if (!why.isEmpty())
            return skip(why);
    }

    // The share: the same plain files at 40 MB/s, at 5 and 20 ms a call, the
    // key held for 20 presses right after the first picture, and after a
    // pause on it; the median of three runs each.
    for (const double delay : {5.0, 20.0}) {
        // Two delays by two pauses give four cases, twelve runs in all, or four in a smoke run.
        for (const int pause : {0, kSharePauseMs}) {
            Medium m;
            m.bytesPerSecond = kShareBytesPerSecond;
            m.delayMs = delay;
            // A smoke run has only four files, fewer than 20 presses need, so it goes to the last
            // entry instead; its pause shrinks from 3000 to 300 ms.
            m.presses = smoke ? 0 : kSharePresses;
            m.pauseMs = smoke ? pause / 10 : pause;
            std::vector<SlowRun> held;
            for (int i = 0; i < heldRuns; ++i) {
                say_slow(qPrintable(QString("share, %1 ms a call, held after %2 ms, %3/%4")
                                        .arg(delay)
                                        .arg(m.pauseMs)
                                        .arg(i + 1)
                                        .arg(heldRuns)));
                held.push_back(run_child(source, "plain", kind, false, 100, &why, m));
                if (!why.isEmpty())
                    return skip(why);
            }
            // Ranked by the time itself here, unlike the card runs, and heldMs keeps milliseconds
            // rather than ratios.
            s.shareRuns.push_back(middle_run(held, [](const SlowRun &r) { return r.lastToFinalMs; }));
            s.shareRuns.back().heldRuns = heldRuns;
            for (const SlowRun &r : held)
                s.shareRuns.back().heldMs.push_back(r.ok ? r.lastToFinalMs : -1);
        }
    }

    for (const SlowRun &r : s.shareRuns) {
        // The pause is named only when there is one: "slow share 40 MB/s 5 ms, held 100 ms after 3
        // s".
        const QString section = QString("slow share %1 MB/s %2 ms, held %3 ms%4")
                                    .arg(r.bytesPerSecond / 1e6)
                                    .arg(r.delayMs)
                                    .arg(r.intervalMs)
                                    .arg(r.pauseMs > 0 ? QString(" after %1 s").arg(r.pauseMs / 1000.0) : QString());
        QStringList each;
        for (double v : r.heldMs)
            each << (v < 0 ? QString("failed") : QString::number(v, 'f', 0) + " ms");
        // Added before the check for failure, so the separate runs can be seen even when the one
        // picked has failed.
        report.add_row(section, "runs (last key to final; the median shown)",
                       QString("%1: %2").arg(r.heldRuns).arg(each.join(", ")));
        if (!r.ok) {
            report.add_row(section, "run failed", r.error);
            continue;
        }
        report.add_row(section, "entries skipped / passed", QString("%1 / %2").arg(r.skipped()).arg(r.passed));
        report.add_row(section, "listing to first preview painted", ms_text(r.firstMs));
        report.add_row(section, "last key to final preview painted", ms_text(r.lastToFinalMs));
        // The first part is worked out, not measured: a 6.6 MB file at 40 MB/s takes 1000 * 6.6 /
        // 40 = 165 ms, to which one call of 5 ms and the decode are added. The measured floor
        // follows two rows below, for comparison.
        report.add_row(section, "link floor: size at the link's speed + a call + decode",
                       QString("%1 + %2 + %3 = %4 ms")
                           .arg(1000.0 * double(r.finalSize) / r.bytesPerSecond, 0, 'f', 0)
                           .arg(r.delayMs, 0, 'f', 0)
                           .arg(r.floorDecodeMs, 0, 'f', 0)
                           .arg(r.linkFloorMs(), 0, 'f', 0));
        report.add_row(section, "last key to final / link floor",
                       QString::number(r.lastToFinalMs / r.linkFloorMs(), 'f', 2));
        report.add_row(section, "floor: final file read alone + its decode",
                       QString("%1 + %2 = %3 ms")
                           .arg(r.floorReadMs, 0, 'f', 0)
                           .arg(r.floorDecodeMs, 0, 'f', 0)
                           .arg(r.floorMs(), 0, 'f', 0));
        report.add_row(section, "next image, median / 90th percentile / max",
                       QString("%1 / %2 / %3 ms")
                           .arg(r.nextMedian(), 0, 'f', 2)
                           .arg(r.nextP90(), 0, 'f', 2)
                           .arg(r.nextMax(), 0, 'f', 2));
        report.add_row(section, "longest GUI-thread stretch, listing / browsing",
                       QString("%1 / %2 ms").arg(r.listingStallMs, 0, 'f', 2).arg(r.browsingStallMs, 0, 'f', 2));
    }

    say_slow("looks, held");
    // Run after all the others have ended, so that nothing else of this section competes with it.
    // The child gets the plain folder, as it makes its own mount with the round trip of its own.
    s.looks = run_looks_child(looksDir, lookMoves, kLookIntervalMs);

    for (const SlowRun &r : s.runs) {
        const QString section =
            QString("slow %1, %2 %3 ms").arg(r.kind).arg(r.intervalMs >= 300 ? "paced" : "held").arg(r.intervalMs);
        if (r.heldRuns > 1) {
            QStringList ratios;
            for (double v : r.heldRatios)
                ratios << (v < 0 ? QString("failed") : QString::number(v, 'f', 2));
            report.add_row(section, "runs (the median ratio to the floor shown)",
                           QString("%1: %2").arg(r.heldRuns).arg(ratios.join(", ")));
        }
        if (!r.ok) {
            // The figures of a failed run may still be -1, so none of them is shown or divided.
            report.add_row(section, "run failed", r.error);
            continue;
        }
        report.add_row(section, "previews painted / entries passed", QString("%1 / %2").arg(r.painted).arg(r.passed));
        report.add_row(section, "listing to first preview painted", ms_text(r.firstMs));
        report.add_row(section, "last key to final preview painted", ms_text(r.lastToFinalMs));
        report.add_row(section, "floor: final file read alone + its decode",
                       QString("%1 + %2 = %3 ms")
                           .arg(r.floorReadMs, 0, 'f', 0)
                           .arg(r.floorDecodeMs, 0, 'f', 0)
                           .arg(r.floorMs(), 0, 'f', 0));
        // 1.00 would mean the final preview came as fast as reading and decoding that file alone;
        // 2.00 means twice as long.
        report.add_row(section, "last key to final / floor", QString::number(r.lastToFinalMs / r.floorMs(), 'f', 2));
        report.add_row(section, "next image, median / 90th percentile / max",
                       QString("%1 / %2 / %3 ms")
                           .arg(r.nextMedian(), 0, 'f', 2)
                           .arg(r.nextP90(), 0, 'f', 2)
                           .arg(r.nextMax(), 0, 'f', 2));
        report.add_row(section, "longest GUI-thread stretch, listing / browsing",
                       QString("%1 / %2 ms").arg(r.listingStallMs, 0, 'f', 2).arg(r.browsingStallMs, 0, 'f', 2));
        // Time the GUI thread spends inside these calls is time in which it cannot handle keys or
        // paint.
        report.add_row(section, "GUI-thread calls on the medium / time in them",
                       QString("%1 / %2 ms").arg(r.guiCalls).arg(r.guiCallMs, 0, 'f', 0));
        // Counted over the browsing run alone. A first figure below the second means that the file
        // was read only in part.
        report.add_row(section, "bytes read of the final file / its size",
                       QString("%1 / %2 MB").arg(r.finalBytes / 1e6, 0, 'f', 2).arg(r.finalSize / 1e6, 0, 'f', 2));
    }
    {
        const LooksRun &r = s.looks;
        const QString section =
            QString("slow looks, %1 ms a round trip, held %2 ms").arg(kLookRoundTripMs, 0, 'f', 0).arg(r.intervalMs);
        // A failed looks run gives one row and leaves the other runs' rows as they are.
        if (!r.ok) {
            report.add_row(section, "run failed", r.error);
        } else {
            report.add_row(section, "moves over previews all ready", QString::number(r.moves));
            report.add_row(section, "a look alone (median of five)", ms_text(r.lookMs));
            report.add_row(section, "last move to its preview painted", ms_text(r.lastToPaintMs));
        }
    }
    return s;
}

} // namespace bench
