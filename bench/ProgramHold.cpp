// The "hold the key" section of the benchmark.
#include "ProgramHold.h"

#include "BenchImages.h"
#include "KeyPoster.h"
#include "ProgramPaths.h"

#include "decode/ImageDecode.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "pipeline/DecodePipeline.h"
#include "pipeline/PreviewCache.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <unistd.h>

namespace bench {

namespace {

// Measures how the image list keeps up while the down key is held. hold_section builds folders of
// linked images and starts this same program once per case; hold_probe, in that child, opens the
// real list window, posts the key presses through KeyPoster and prints its figures on one line,
// which run_child reads back by position. Watch sits between the two ends of a measurement: it
// notes when a key reaches the list and when a preview is first painted. hold_goals then judges
// the collected runs, a failed one counting as 1e9 in the goals that take a worst value.
constexpr int kFiles = 30;

// A key press that knows when it was posted.
class TimedKey : public QKeyEvent
{
public:
    // The last argument marks the press as an auto-repeat, as a held key sends.
    explicit TimedKey(Clock::time_point t)
        : QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true), posted(t)
    {}
    Clock::time_point posted;
};

// Watches the key presses reaching the list and the previews' first paints.
class Watch : public QObject
{
public:
    QObject *list = nullptr;
    // One entry per key: the ms from its posting to its arrival at the list.
    std::vector<double> waits;
    Clock::time_point lastPosted{}, start{};
    int handled = 0;
    std::vector<std::pair<QString, Clock::time_point>> painted; // first paint of each viewer

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Installed on the application, this filter sees an event before its receiver does, so a
        // wait ends when the list is about to handle the key and a paint is stamped as it begins.
        if (e->type() == QEvent::KeyPress && o == list) {
            // Only the posted keys carry a time; other key presses go by uncounted.
            if (auto *k = dynamic_cast<TimedKey *>(e)) {
                waits.push_back(ms_since(k->posted));
                lastPosted = k->posted;
                ++handled;
            }
        } else if (e->type() == QEvent::Paint) {
            if (auto *label = qobject_cast<QLabel *>(o)) {
                auto *v = qobject_cast<QImageViewer2 *>(label->window());
                // Marked on the viewer itself: a new one may take a destroyed one's address.
                if (v && v->imageLabel == label && !v->property("kepo_bench_painted").toBool()) {
                    v->setProperty("kepo_bench_painted", true);
                    painted.emplace_back(v->fileName, Clock::now());
                }
            }
        }
        // The event is passed on, so watching changes nothing in how the list or the viewers
        // behave.
        return QObject::eventFilter(o, e);
    }
};

// Reads one number from the kernel's status text: for "VmHWM:    51200 kB" and the field "VmHWM:"
// it returns 51200. The result is -1 when the file or the field is missing.
qint64 status_kib(const char *field)
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts the peak resident size afresh; false where the kernel does not allow it.
bool reset_peak_rss()
{
    QFile f("/proc/self/clear_refs");
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Runs one case in a child process. With `limit` at 0 the environment is passed on as it is; above
// 0 it sets the number of decode threads. On an early return `ok` stays false and the measured
// fields keep their defaults.
HoldRun run_child(const QString &dir, const QString &format, int intervalMs, int limit)
{
    HoldRun r;
    r.format = format;
    r.intervalMs = intervalMs;
    // Marks the 2-thread case alone; a run with 3 threads has goals of its own, found by `limit`.
    r.limited = limit == 2;
    r.limit = limit;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (limit > 0)
        env.insert("KEPO_DECODE_THREADS", QString::number(limit));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), {"--probe-hold", dir, QString::number(intervalMs)});
    // Five minutes at most; a child that did not start fails here too.
    if (!p.waitForFinished(300000) || p.exitCode() != 0)
        return r;
    // The order is that of the printf at the end of hold_probe, so the two must change together.
    // The first seven fields are required; the later ones are read with value(), which gives 0 for
    // a missing one.
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() < 7)
        return r;
    r.threads = f[0].toInt();
    r.passed = f[1].toInt();
    r.painted = f[2].toInt();
    r.maxWaitMs = f[3].toDouble();
    r.lastToFinalMs = f[4].toDouble();
    r.peakMiB = f[5].toDouble();
    r.decodeMs = f[6].toDouble();
    r.inFlightPeakMiB = f.value(7).toDouble();
    r.settled = f.value(10).toInt();
    r.settleMs = f.value(11).toDouble();
    r.ok = r.passed > 0;
    return r;
}

} // namespace

// Failures return 1, which run_child takes as a failed run; success leaves through _Exit(0) at the
// end.
int hold_probe(const QString &dir, int intervalMs)
{
    // One decode of the image alone, as the 2-thread goal's yardstick: three
    // before the run and three after it, since a decode's time drifts by a
    // quarter over a few seconds on a shared machine.
    const QStringList names = QDir(dir).entryList(QDir::Files, QDir::Name);
    // Three files give at least two presses, so the list of waits is not empty when its maximum is
    // taken.
    if (names.size() < 3)
        return 1;
    const QByteArray first = QFile::encodeName(dir + "/" + names.first());
    std::vector<double> alone;
    // Each successful call appends three times to `alone`, so the two calls leave six.
    auto decode_alone = [&] {
        for (int i = 0; i < 3; ++i) {
            const auto t0 = Clock::now();
            if (kepo::decode_preview(first, 1.0).image.isNull())
                return false;
            alone.push_back(ms_since(t0));
        }
        return true;
    };
    if (!decode_alone())
        return 1;

    MainWindow mw;
    ui *u = mw.ui_widget;
    QListWidget *list = u->listwidget;
    show_list_window(mw);

    // Memory is measured from before the listing: the look-ahead that follows
    // the first preview holds the most decodes in flight.
    const bool hwm = reset_peak_rss();
    const qint64 baseKiB = status_kib(hwm ? "VmHWM:" : "VmRSS:");
    // Used only where the peak could not be reset: the resident size is then sampled, and a peak
    // between two samples can be missed.
    std::atomic<qint64> sampledPeakKiB{baseKiB};

    // The first entry shown and its look-ahead decoded, as after a pause.
    const auto settle0 = Clock::now();
    // The trailing slash matters: file names are later compared as `path` plus the entry's text.
    path = dir + "/";
    if (!list_folder(u, path) || list->count() != names.size())
        return 1;
    list->setFocus();
    list->setCurrentRow(0);
    if (!u->previews.wait_idle(120000))
        return 1;
    const double settleMs = ms_since(settle0);
    const long settled = kepo::DecodePipeline::instance().stats().finished;
    // Handles what the first preview left in the event queue before the watch is installed and the
    // keys start.
    QApplication::processEvents();
    if (!hwm)
        sampledPeakKiB = std::max<qint64>(sampledPeakKiB, status_kib("VmRSS:"));

    Watch watch;
    watch.list = list;
    qApp->installEventFilter(&watch);
    // One press per remaining entry: 30 files take 29 presses and end on the last row.
    const int presses = list->count() - 1;

    // The presses come from a thread of their own, at fixed times, whatever
    // the GUI thread is doing.
    const auto t0 = Clock::now();
    watch.start = t0;
    KeyPoster driver(
        list, presses, t0, intervalMs, [](int, Clock::time_point now) { return new TimedKey(now); },
        [&] {
            if (!hwm)
                sampledPeakKiB = std::max<qint64>(sampledPeakKiB, status_kib("VmRSS:"));
        });

    const QString lastFile = path + list->item(presses)->text();
    // Both conditions are needed: each press handled, and the last entry's preview painted.
    auto finished = [&] {
        if (watch.handled < presses)
            return false;
        for (const auto &[f, t] : watch.painted) {
            if (f == lastFile)
                return true;
        }
        return false;
    };
    // Wakes the loop below every 5 ms; without it WaitForMoreEvents could sleep past the deadline
    // when no other event comes.
    QTimer tick;
    tick.start(5);
    // The time the presses take plus a minute: 29 presses at 40 ms give 1160 + 60000 = 61160 ms.
    const auto deadline = t0 + std::chrono::milliseconds(presses * intervalMs + 60000);
    while (!finished() && Clock::now() < deadline)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The driver's callback refers to locals of this function, so its thread is joined before they
    // are used further.
    driver.join();
    qApp->removeEventFilter(&watch);
    if (!finished())
        return 1;

    // Read before the closing decodes, whose memory must not count as the run's.
    const qint64 peakKiB = hwm ? status_kib("VmHWM:") : sampledPeakKiB.load();
    // The pipeline is idle first, so that no look-ahead competes with the decodes being timed.
    if (!u->previews.wait_idle(60000) || !decode_alone())
        return 1;
    std::sort(alone.begin(), alone.end());
    // The median of six is the mean of the middle two: 40, 41, 42, 44, 50, 60 give (42 + 44) / 2 =
    // 43.
    const double oneDecode = (alone[alone.size() / 2 - 1] + alone[alone.size() / 2]) / 2;
    std::set<QString> shown;
    double lastToFinal = -1;
    for (const auto &[f, t] : watch.painted) {
        shown.insert(f);
        // The first paint of the last file counts, taken from the posting of the last key, so the
        // time that key spent queued is included.
        if (f == lastFile && lastToFinal < 0)
            lastToFinal = std::chrono::duration<double, std::milli>(t - watch.lastPosted).count();
    }
    int painted = 0;
    // Row 0 was shown before the first press and is left out; the set makes an entry painted in
    // two viewers count once.
    for (int row = 1; row <= presses; ++row)
        painted += shown.count(path + list->item(row)->text()) ? 1 : 0;
    const double maxWait = *std::max_element(watch.waits.begin(), watch.waits.end());
    const kepo::DecodePipeline::Stats st = kepo::DecodePipeline::instance().stats();
    // Twelve fields separated by single spaces, as run_child splits them. A negative memory growth
    // is printed as 0.
    std::printf("%d %d %d %.2f %.2f %.1f %.2f %.1f %ld %ld %ld %.1f\n", kepo::DecodePipeline::instance().threads(),
                presses, painted, maxWait, lastToFinal, double(std::max<qint64>(0, peakKiB - baseKiB)) / 1024.0,
                oneDecode, double(st.peakInFlightBytes) / (1024.0 * 1024.0), st.finished, st.stopped, settled,
                settleMs);
    // _Exit does not flush stdio, so without this the line could be lost in the pipe to the
    // parent.
    std::fflush(stdout);
    // Nothing of the run needs tearing down.
    std::_Exit(0);
}

// Returns an empty list when the test images or folders cannot be made. The cases run one after
// the other, so they do not compete for the cores.
std::vector<HoldRun> hold_section(const QString &root, const QString &jpeg24, bool smoke, Report &report)
{
    std::vector<HoldRun> runs;
    const QString jpegDir = root + "/hold_jpeg", pngDir = root + "/hold_png";
    const QString png12 = root + "/hold12.png", smallJpeg = root + "/hold_small.jpg";
    const QSize pngSize = smoke ? QSize(900, 600) : QSize(4000, 3000);
    bool ok = QDir().mkpath(jpegDir) && QDir().mkpath(pngDir)
              && write_png(photo_like(pngSize.width(), pngSize.height(), 11), png12);
    QString jpegSrc = jpeg24;
    const bool withJpeg = !jpeg24.isEmpty(); // else the PNG cases alone
    if (smoke && withJpeg) {
        ok = ok && write_jpeg(photo_like(1200, 800, 12), smallJpeg, 90);
        jpegSrc = smallJpeg;
    }
    const int files = smoke ? 8 : kFiles;
    ok = ok && (!withJpeg || link_copies(jpegSrc, jpegDir, files, "jpg")) && link_copies(png12, pngDir, files, "png");
    if (!ok)
        return runs;

    const QString jpegName = smoke ? "JPEG 1 MP" : "JPEG 24 MP", pngName = smoke ? "PNG 0.5 MP" : "PNG 12 MP";
    const int kLimitedRuns = smoke ? 1 : 3;
    const std::vector<int> intervals = smoke ? std::vector<int>{40} : std::vector<int>{100, 40};
    // A full run with a JPEG gives seven results: for each format 100 ms, 40 ms and the 2-thread
    // case, and for the PNG the 3-thread case as well.
    for (const auto &[name, dir] : {std::pair<QString, QString>{jpegName, jpegDir}, {pngName, pngDir}}) {
        if (name == jpegName && !withJpeg)
            continue;
        for (int ms : intervals)
            runs.push_back(run_child(dir, name, ms, 0));
        // One decode's time varies by a quarter from run to run on a busy
        // machine, and this goal is measured against it: the run whose margin
        // over its own decode time is the median of three.
        std::vector<HoldRun> limited;
        for (int i = 0; i < kLimitedRuns; ++i)
            limited.push_back(run_child(dir, name, 40, 2));
        // With margins of 70, 30 and 45 ms the run with 45 is kept whole, so its figures all come
        // from the same process.
        runs.push_back(middle_run(limited, [](const HoldRun &r) { return r.lastToFinalMs - r.decodeMs; }));
        runs.back().runs = kLimitedRuns;
        // A 4-core laptop's pool: three decoding threads.
        if (name == pngName)
            runs.push_back(run_child(dir, name, 40, 3));
    }

    for (const HoldRun &r : runs) {
        // Gives, for example, "hold PNG 12 MP, 40 ms, 2 thr"; the thread part is left out for an
        // unlimited run.
        const QString section = QString("hold %1, %2 ms%3")
                                    .arg(r.format)
                                    .arg(r.intervalMs)
                                    .arg(r.limit > 0 ? QString(", %1 thr").arg(r.limit) : QString());
        if (r.runs > 1)
            report.add_row(section, "runs (the median margin over one decode shown)", QString::number(r.runs));
        // A failed run gets this row alone, since its other fields may hold only their defaults.
        if (!r.ok) {
            report.add_row(section, "run", "failed");
            continue;
        }
        report.add_row(section, "previews painted / entries passed", QString("%1 / %2").arg(r.painted).arg(r.passed));
        report.add_row(section, "longest key wait", QString::number(r.maxWaitMs, 'f', 2) + " ms");
        report.add_row(section, "last key to final preview painted", QString::number(r.lastToFinalMs, 'f', 2) + " ms");
        report.add_row(section, "peak memory growth", QString::number(r.peakMiB, 'f', 1) + " MiB");
        report.add_row(section, "peak decodes in flight (estimate)",
                       QString::number(r.inFlightPeakMiB, 'f', 1) + " MiB");
        report.add_row(section, "look-ahead before the first key",
                       QString("%1 in %2 ms").arg(r.settled).arg(r.settleMs, 0, 'f', 0));
        report.add_row(section, "one decode alone / decode threads",
                       QString("%1 ms / %2").arg(r.decodeMs, 0, 'f', 2).arg(r.threads));
    }
    return runs;
}

void hold_goals(const std::vector<HoldRun> &runs, Report &report)
{
    int threads = 0;
    // Having no runs at all counts as a failure here.
    bool allOk = !runs.empty();
    for (const HoldRun &r : runs) {
        allOk = allOk && r.ok;
        // Only unlimited runs tell how many threads the machine's own pool has.
        if (r.limit == 0)
            threads = std::max(threads, r.threads);
    }
    // Two goals below depend on this; with fewer than 8 threads they ask only that the runs
    // succeeded.
    const bool many = threads >= 8;
    const QString pool = QString(" (%1 decode threads)").arg(threads);
    {
        Goal g;
        g.name = "hold_no_entry_skipped";
        QStringList parts;
        bool met = allOk;
        for (const HoldRun &r : runs) {
            if (r.limit > 0)
                continue;
            parts << QString("%1 %2 ms: %3/%4").arg(r.format).arg(r.intervalMs).arg(r.painted).arg(r.passed);
            met = met && r.painted == r.passed;
        }
        g.measured = parts.join(", ") + pool;
        g.target = many ? "every entry painted, at 8 threads or more" : "not applicable below 8 threads";
        g.met = many ? met : allOk;
        report.add_goal(g);
    }
    {
        double worst = 0;
        // Takes in the thread-limited runs too: a key should not wait for decoding, however few
        // threads there are.
        for (const HoldRun &r : runs)
            worst = std::max(worst, r.ok ? r.maxWaitMs : 1e9);
        report.add_goal("hold_longest_key_wait", worst, "<=", 25.0, 2, " ms");
    }
    {
        Goal g;
        g.name = "hold_last_key_to_final";
        double worst = 0;
        for (const HoldRun &r : runs) {
            if (r.limit == 0)
                worst = std::max(worst, r.ok ? r.lastToFinalMs : 1e9);
        }
        g.measured = QString::number(worst, 'f', 2) + " ms" + pool;
        g.target = many ? "<= 50.00 ms" : "not applicable below 8 threads";
        g.met = many ? worst <= 50.0 : allOk;
        report.add_goal(g);
    }
    for (const HoldRun &r : runs) {
        if (!r.limited)
            continue;
        Goal g;
        // The first word of the format goes into the name: "JPEG 24 MP" gives
        // hold_2_threads_jpeg_last_key_to_final.
        g.name = "hold_2_threads_" + QString(r.format).section(' ', 0, 0).toLower() + "_last_key_to_final";
        g.measured = QString::number(r.lastToFinalMs, 'f', 2) + " ms";
        // The allowance moves with the run's own decode time: 43 ms alone allows 93 ms.
        g.target = QString("<= one decode + 50 ms = %1 ms").arg(r.decodeMs + 50.0, 0, 'f', 2);
        g.met = r.ok && r.lastToFinalMs <= r.decodeMs + 50.0;
        report.add_goal(g);
    }
    {
        // The decodes in flight and the ready previews may both be at their limits at once, so the
        // budgets are added.
        const double budget =
            double(kepo::DecodePipeline::kInFlightBudget + kepo::PreviewCache::kReadyBudget) / (1024.0 * 1024.0);
        double worst = 0;
        for (const HoldRun &r : runs) {
            if (r.format.startsWith("PNG") && r.limit == 0)
                worst = std::max(worst, r.ok ? r.peakMiB : 1e9);
        }
        report.add_goal("hold_png_peak_memory_within_budgets", worst, "<=", budget, 1, " MiB");
        // A PNG preview holds its rows reduced, never the whole image.
        report.add_goal("hold_png_peak_memory", worst, "<=", 250.0, 1, " MiB");
    }
    for (const HoldRun &r : runs) {
        if (r.limit != 3)
            continue;
        Goal g;
        g.name = "hold_3_threads_png_skipped";
        // The final entry is left out on both sides, since a run succeeds only if it was painted:
        // 29 passed and 22 painted give 28 - 21 = 7, shown as "7 of 28".
        g.measured = QString("%1 of %2").arg(r.passed - 1 - (r.painted - 1)).arg(r.passed - 1);
        g.target = "<= 10";
        g.met = r.ok && r.passed - r.painted <= 10;
        report.add_goal(g);
        report.add_goal("hold_3_threads_png_last_key_to_final", r.ok ? r.lastToFinalMs : 1e9, "<=", 150.0, 2, " ms");
    }
}

} // namespace bench
