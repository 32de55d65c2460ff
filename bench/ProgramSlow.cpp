// The "slow medium" section of the benchmark.
#include "ProgramSlow.h"

#include "BenchImages.h"
#include "ProgramPaths.h"
#include "support/SlowFs.h"

#include "decode/ImageDecode.h"
#include "imagelist/ImagePath.h"
#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "pipeline/DecodePipeline.h"
#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

constexpr int kFiles = 30;
constexpr double kBytesPerSecond = 20e6;
constexpr double kDelayMs = 5;
// A share: a NAS on the local network, or over a VPN (an SMB folder through
// a desktop's FUSE mount answers as slowly).
constexpr double kShareBytesPerSecond = 40e6;
constexpr int kSharePresses = 20;
constexpr int kSharePauseMs = 3000;
// The share of the looks run: a look at a file, nothing kept, is a round
// trip of this long (the calls a look makes there together).
constexpr double kLookRoundTripMs = 100;
constexpr int kLookMoves = 50;
constexpr int kLookIntervalMs = 30; // a held key's repeat

// A key press that knows which one it is.
class NumberedKey : public QKeyEvent
{
public:
    explicit NumberedKey(int n) : QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true), number(n)
    {}
    int number;
};

// The presses handled by the list, each preview's first paint with its
// pixels, and a 1 ms timer's ticks (the GUI thread is busy between two).
class Watch : public QObject
{
public:
    QObject *list = nullptr;
    int handled = 0;
    std::map<QString, Clock::time_point> painted;
    std::vector<Clock::time_point> ticks;

    // The longest stretch without a tick from `from` to the first tick at or after `to`.
    double longest_stall(Clock::time_point from, Clock::time_point to) const
    {
        double longest = 0;
        Clock::time_point prev = from;
        for (const Clock::time_point &t : ticks) {
            if (t <= from)
                continue;
            longest = std::max(longest, ms_between(prev, t));
            prev = t;
            if (t >= to)
                break;
        }
        return longest;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::KeyPress && o == list) {
            if (dynamic_cast<NumberedKey *>(e))
                ++handled;
        } else if (e->type() == QEvent::Paint) {
            if (auto *label = qobject_cast<QLabel *>(o)) {
                auto *v = qobject_cast<QImageViewer2 *>(label->window());
                if (v && v->imageLabel == label && !label->pixmap(Qt::ReturnByValue).isNull()
                    && !painted.count(v->fileName))
                    painted.emplace(v->fileName, Clock::now());
            }
        }
        return QObject::eventFilter(o, e);
    }
};

// The whole file read as the program reads it (4 MiB at a time), timed.
double timed_read(const QString &file)
{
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
    return n < 0 || total == 0 ? -1 : ms_since(t0);
}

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

// One run in a fresh process on a fresh mount of `source`'s folder `sub`.
struct Medium
{
    double bytesPerSecond = kBytesPerSecond, delayMs = kDelayMs;
    int presses = 0, pauseMs = 0; // 0 presses: to the last entry
};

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
    kepotest::SlowFs::Options o;
    o.delayMs = m.delayMs;
    o.bytesPerSecond = m.bytesPerSecond;
    kepotest::SlowFs fs(source, o);
    if (!fs.mounted()) {
        *why = fs.skipReason();
        r.error = fs.error();
        return r;
    }
    const QString dir = fs.file(sub);
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(),
            {"--probe-slow", dir, QString::number(intervalMs), QString::number(m.presses), QString::number(m.pauseMs)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        r.error = "the run did not finish";
        return r;
    }
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() < 9) {
        r.error = "the run printed no figures";
        return r;
    }
    const qint64 tid = f[0].toLongLong();
    r.passed = f[1].toInt();
    r.painted = f[2].toInt();
    r.lastToFinalMs = f[3].toDouble();
    r.listingStallMs = f[4].toDouble();
    r.browsingStallMs = f[5].toDouble();
    r.firstMs = f[6].toDouble();
    for (const QByteArray &v : f[7].split(','))
        if (!v.isEmpty() && v != "-")
            r.nextMs.push_back(v.toDouble());
    const QString finalName = QString::fromUtf8(f.value(8));

    const kepotest::SlowFs::Stats st = fs.stats();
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
    r.floorDecodeMs = median_decode(source + "/" + sub + "/" + finalName);
    r.ok = r.passed > 0 && r.floorReadMs > 0 && r.floorDecodeMs > 0;
    if (!r.ok)
        r.error = "the floor could not be measured";
    return r;
}

// The looks run in a fresh process, which mounts `dir` itself.
LooksRun run_looks_child(const QString &dir, int moves, int intervalMs)
{
    LooksRun r;
    r.moves = moves;
    r.intervalMs = intervalMs;
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {"--probe-looks", dir, QString::number(intervalMs)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        r.error = "the run did not finish";
        return r;
    }
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    if (f.size() < 2) {
        r.error = "the run printed no figures";
        return r;
    }
    r.lookMs = f[0].toDouble();
    r.lastToPaintMs = f[1].toDouble();
    r.ok = r.lookMs > 0 && r.lastToPaintMs >= 0;
    if (!r.ok)
        r.error = "the run measured nothing";
    return r;
}

QString ms_text(double ms) { return ms < 0 ? QStringLiteral("-") : QString::number(ms, 'f', 2) + " ms"; }

void say_slow(const char *what)
{
    std::fprintf(stderr, "kepo_bench: slow medium: %s\n", what);
    std::fflush(stderr);
}

} // namespace

double SlowRun::nextMedian() const
{
    if (nextMs.empty())
        return -1;
    std::vector<double> v = nextMs;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double SlowRun::nextP90() const
{
    if (nextMs.empty())
        return -1;
    std::vector<double> v = nextMs;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(std::ceil(0.9 * double(v.size()))) - 1)];
}

double SlowRun::nextMax() const { return nextMs.empty() ? -1 : *std::max_element(nextMs.begin(), nextMs.end()); }

int slow_probe(const QString &dir, int intervalMs, int pressCount, int pauseMs)
{
    MainWindow mw;
    ui *u = mw.ui_widget;
    QListWidget *list = u->listwidget;
    mw.setGeometry(10, 10, 400, 600);
    mw.show();
    QApplication::processEvents();

    Watch watch;
    watch.list = list;
    watch.ticks.reserve(200000);
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] { watch.ticks.push_back(Clock::now()); });
    qApp->installEventFilter(&watch);
    probe.start();
    QApplication::processEvents();

    // The folder chosen and listed, its first entry shown: as the user opens it.
    const auto listed0 = Clock::now();
    path = dir + "/";
    if (!list_folder(u, path) || list->count() < 2)
        return 1;
    list->setFocus();
    list->setCurrentRow(0);
    const QString firstFile = path + list->item(0)->text();
    auto wait_for = [](auto done, Clock::time_point deadline) {
        while (!done() && Clock::now() < deadline)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    };
    if (!wait_for([&] { return watch.painted.count(firstFile) > 0; }, listed0 + std::chrono::seconds(120)))
        return 1;
    const Clock::time_point firstAt = watch.painted[firstFile];

    // Then, after the pause a user makes on the first picture, the presses
    // at fixed times, from a thread of their own, whatever the GUI thread is doing.
    const int presses = pressCount > 0 ? std::min(pressCount, list->count() - 1) : list->count() - 1;
    std::vector<Clock::time_point> posted(static_cast<size_t>(presses));
    const auto t0 = Clock::now() + std::chrono::milliseconds(pauseMs);
    std::thread driver([&] {
        for (int i = 0; i < presses; ++i) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds((i + 1) * intervalMs));
            posted[size_t(i)] = Clock::now();
            QCoreApplication::postEvent(list, new NumberedKey(i));
        }
    });
    const QString lastFile = path + list->item(presses)->text();
    const bool finished = wait_for([&] { return watch.handled >= presses && watch.painted.count(lastFile) > 0; },
                                   t0 + std::chrono::milliseconds(presses * intervalMs + 120000));
    driver.join();
    const auto end = Clock::now();
    // The first tick after the final paint ends its stretch.
    wait_for([&] { return !watch.ticks.empty() && watch.ticks.back() >= end; }, end + std::chrono::seconds(5));
    probe.stop();
    qApp->removeEventFilter(&watch);
    if (!finished)
        return 1;

    int painted = 0;
    QByteArray next;
    for (int row = 1; row <= presses; ++row) {
        const auto it = watch.painted.find(path + list->item(row)->text());
        if (it != watch.painted.end()) {
            ++painted;
            next += QByteArray::number(ms_between(posted[size_t(row - 1)], it->second), 'f', 2);
        } else {
            next += "-";
        }
        next += row < presses ? "," : "";
    }
    const Clock::time_point finalAt = watch.painted[lastFile];
    std::printf("%lld %d %d %.2f %.2f %.2f %.2f %s %s\n", kepotest::SlowFs::thread_id(), presses, painted,
                ms_between(posted.back(), finalAt), watch.longest_stall(listed0, firstAt),
                watch.longest_stall(t0, finalAt), ms_between(listed0, firstAt), next.constData(),
                list->item(presses)->text().toUtf8().constData());
    std::fflush(stdout);
    // Nothing of the run needs tearing down.
    std::_Exit(0);
}

int looks_probe(const QString &source, int intervalMs)
{
    // The previews made ready with no delay, then the share slowed down.
    kepotest::SlowFs::Options o;
    o.attrTimeout = 0;
    kepotest::SlowFs fs(source, o);
    if (!fs.mounted())
        return 1;
    MainWindow mw;
    ui *u = mw.ui_widget;
    QListWidget *list = u->listwidget;
    mw.setGeometry(10, 10, 400, 600);
    mw.show();
    QApplication::processEvents();
    Watch watch;
    watch.list = list;
    qApp->installEventFilter(&watch);
    path = fs.path() + "/";
    if (!list_folder(u, path) || list->count() < 2)
        return 1;
    list->setFocus();
    auto wait_for = [](auto done, Clock::time_point deadline) {
        while (!done() && Clock::now() < deadline)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return done();
    };
    const auto deadline = Clock::now() + std::chrono::seconds(300);
    const int moves = list->count() - 1;
    for (int row = moves; row >= 0; --row) {
        list->setCurrentRow(row);
        if (!wait_for([&] { return watch.painted.count(path + list->item(row)->text()) > 0; }, deadline))
            return 1;
    }
    if (!u->previews.wait_idle(60000) || u->previews.size() < list->count())
        return 1;
    // Five looks: the calls one makes (the folder's attributes, the name,
    // the file's attributes), then how long one takes once slowed down.
    std::vector<double> looks;
    auto look_five = [&] {
        looks.clear();
        for (int i = 0; i < 5; ++i) {
            const auto t0 = Clock::now();
            struct stat st;
            if (::stat(QFile::encodeName(path + list->item(i)->text()).constData(), &st) != 0)
                return false;
            looks.push_back(ms_since(t0));
        }
        std::sort(looks.begin(), looks.end());
        return true;
    };
    const kepotest::SlowFs::Stats before = fs.stats();
    if (!look_five())
        return 1;
    const kepotest::SlowFs::Stats after = fs.stats();
    const double calls = double(after.calls - before.calls) / 5;
    if (!before.ok || !after.ok || calls < 1 || !fs.setDelay(kLookRoundTripMs / calls) || !look_five())
        return 1;

    // The moves from a thread of their own, whatever the GUI thread is doing.
    watch.painted.clear();
    std::vector<Clock::time_point> posted(static_cast<size_t>(moves));
    const auto t0 = Clock::now();
    std::thread driver([&] {
        for (int i = 0; i < moves; ++i) {
            std::this_thread::sleep_until(t0 + std::chrono::milliseconds((i + 1) * intervalMs));
            posted[size_t(i)] = Clock::now();
            QCoreApplication::postEvent(list, new NumberedKey(i));
        }
    });
    const QString lastFile = path + list->item(moves)->text();
    const bool finished = wait_for([&] { return watch.handled >= moves && watch.painted.count(lastFile) > 0; },
                                   t0 + std::chrono::milliseconds(moves * intervalMs + 120000));
    driver.join();
    qApp->removeEventFilter(&watch);
    if (!finished)
        return 1;
    std::printf("%.2f %.2f\n", looks[2], ms_between(posted.back(), watch.painted[lastFile]));
    std::fflush(stdout);
    std::_Exit(0);
}

SlowSection slow_section(const QString &root, bool smoke, Report &report)
{
    SlowSection s;
    s.bytesPerSecond = kBytesPerSecond;
    s.delayMs = kDelayMs;
    const QString title = QString("slow medium (%1 MB/s, %2 ms a call, cold)").arg(kBytesPerSecond / 1e6).arg(kDelayMs);
    auto skip = [&](const QString &why) {
        s.skipped = why;
        s.runs.clear();
        report.add_row(title, "skipped", why);
        say_slow(qPrintable("skipped: " + why));
        return s;
    };
    {
        // Whether FUSE can be used here at all, before any image is made.
        kepotest::SlowFs probe(root);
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
    const QByteArray withPreview = with_mpf_preview(
        primary, jpeg_bytes(photo.scaled(previewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation), 90));
    const QString plainFile = root + "/slow_plain.jpg";
    const QString mpfFile = root + "/slow_mpf.jpg";
    const int files = smoke ? 4 : kFiles;
    // Small JPEGs for the looks run: its previews are all made ready first.
    const QString looksDir = source + "/looks", looksFile = root + "/slow_looks.jpg";
    const int lookMoves = smoke ? 5 : kLookMoves;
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
            held.push_back(run_child(source, sub, name, withMpf, 100, &why));
            if (!why.isEmpty())
                return skip(why);
        }
        s.runs.push_back(middle_run(held, [](const SlowRun &r) { return r.lastToFinalMs / r.floorMs(); }));
        s.runs.back().heldRuns = heldRuns;
        for (const SlowRun &r : held)
            s.runs.back().heldRatios.push_back(r.ok ? r.lastToFinalMs / r.floorMs() : -1);
        // Paced presses, one every 0.3 s.
        say_slow(qPrintable(name + ", paced"));
        s.runs.push_back(run_child(source, sub, name, withMpf, 300, &why));
        if (!why.isEmpty())
            return skip(why);
    }

    // The share: the same plain files at 40 MB/s, at 5 and 20 ms a call, the
    // key held for 20 presses right after the first picture, and after a
    // pause on it; the median of three runs each.
    for (const double delay : {5.0, 20.0}) {
        for (const int pause : {0, kSharePauseMs}) {
            Medium m;
            m.bytesPerSecond = kShareBytesPerSecond;
            m.delayMs = delay;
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
            s.shareRuns.push_back(middle_run(held, [](const SlowRun &r) { return r.lastToFinalMs; }));
            s.shareRuns.back().heldRuns = heldRuns;
            for (const SlowRun &r : held)
                s.shareRuns.back().heldMs.push_back(r.ok ? r.lastToFinalMs : -1);
        }
    }

    for (const SlowRun &r : s.shareRuns) {
        const QString section = QString("slow share %1 MB/s %2 ms, held %3 ms%4")
                                    .arg(r.bytesPerSecond / 1e6)
                                    .arg(r.delayMs)
                                    .arg(r.intervalMs)
                                    .arg(r.pauseMs > 0 ? QString(" after %1 s").arg(r.pauseMs / 1000.0) : QString());
        QStringList each;
        for (double v : r.heldMs)
            each << (v < 0 ? QString("failed") : QString::number(v, 'f', 0) + " ms");
        report.add_row(section, "runs (last key to final; the median shown)",
                       QString("%1: %2").arg(r.heldRuns).arg(each.join(", ")));
        if (!r.ok) {
            report.add_row(section, "run failed", r.error);
            continue;
        }
        report.add_row(section, "entries skipped / passed", QString("%1 / %2").arg(r.skipped()).arg(r.passed));
        report.add_row(section, "listing to first preview painted", ms_text(r.firstMs));
        report.add_row(section, "last key to final preview painted", ms_text(r.lastToFinalMs));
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
        report.add_row(section, "last key to final / floor", QString::number(r.lastToFinalMs / r.floorMs(), 'f', 2));
        report.add_row(section, "next image, median / 90th percentile / max",
                       QString("%1 / %2 / %3 ms")
                           .arg(r.nextMedian(), 0, 'f', 2)
                           .arg(r.nextP90(), 0, 'f', 2)
                           .arg(r.nextMax(), 0, 'f', 2));
        report.add_row(section, "longest GUI-thread stretch, listing / browsing",
                       QString("%1 / %2 ms").arg(r.listingStallMs, 0, 'f', 2).arg(r.browsingStallMs, 0, 'f', 2));
        report.add_row(section, "GUI-thread calls on the medium / time in them",
                       QString("%1 / %2 ms").arg(r.guiCalls).arg(r.guiCallMs, 0, 'f', 0));
        report.add_row(section, "bytes read of the final file / its size",
                       QString("%1 / %2 MB").arg(r.finalBytes / 1e6, 0, 'f', 2).arg(r.finalSize / 1e6, 0, 'f', 2));
    }
    {
        const LooksRun &r = s.looks;
        const QString section =
            QString("slow looks, %1 ms a round trip, held %2 ms").arg(kLookRoundTripMs, 0, 'f', 0).arg(r.intervalMs);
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

void slow_goals(const SlowSection &section, bool enforce, Report &report)
{
    const QStringList names{"slow_hold_last_key_to_final_vs_floor", "slow_mpf_paced_next_image",
                            "slow_mpf_hold_last_key_to_final",      "slow_gui_longest_stretch",
                            "slow_looks_last_move_to_preview",      "slow_share_5ms_paused_hold",
                            "slow_share_20ms_paused_hold",          "slow_share_5ms_hold_vs_link",
                            "slow_share_20ms_hold_vs_link"};
    if (!section.skipped.isEmpty() || !section.failed.isEmpty()) {
        for (const QString &n : names) {
            Goal g;
            g.name = n;
            g.measured = section.failed.isEmpty() ? "nothing" : "nothing, the section failed: " + section.failed;
            g.target = section.failed.isEmpty() ? "the slow medium, skipped: " + section.skipped
                                                : "measured on the slow medium";
            g.skipped = section.failed.isEmpty();
            g.enforced = enforce;
            report.add_goal(g);
        }
        return;
    }
    auto find = [&](bool mpf, bool paced) -> const SlowRun * {
        for (const SlowRun &r : section.runs) {
            if (r.mpf == mpf && (r.intervalMs >= 300) == paced)
                return &r;
        }
        return nullptr;
    };
    // The program reads embedded previews once it reads less than the whole
    // final file of the folder that has them.
    bool previewsRead = false;
    for (const SlowRun &r : section.runs)
        previewsRead = previewsRead || (r.mpf && r.ok && r.finalBytes >= 0 && r.finalBytes < r.finalSize);
    const QString notEnforced = "not enforced without --slow-goals";

    if (const SlowRun *r = find(false, false)) {
        Goal g;
        g.name = names[0];
        g.measured = r->ok ? QString("%1 ms / %2 ms = %3")
                                 .arg(r->lastToFinalMs, 0, 'f', 2)
                                 .arg(r->floorMs(), 0, 'f', 2)
                                 .arg(r->lastToFinalMs / r->floorMs(), 0, 'f', 2)
                           : "run failed";
        g.target = "<= 1.20 x floor (the final file read alone + its decode)";
        g.met = r->ok && r->lastToFinalMs <= 1.2 * r->floorMs();
        g.enforced = enforce;
        g.note = enforce ? QString() : notEnforced;
        report.add_goal(g);
    }
    const QString mpfNote = enforce || previewsRead ? QString() : notEnforced + " while the program reads whole files";
    if (const SlowRun *r = find(true, true)) {
        Goal g;
        g.name = names[1];
        g.measured = r->ok ? QString("%1 ms (median %2 ms, max %3 ms)")
                                 .arg(r->nextP90(), 0, 'f', 2)
                                 .arg(r->nextMedian(), 0, 'f', 2)
                                 .arg(r->nextMax(), 0, 'f', 2)
                           : "run failed";
        g.target = "90th percentile of the presses <= 40.00 ms";
        g.met = r->ok && r->nextP90() >= 0 && r->nextP90() <= 40.0;
        g.enforced = enforce || previewsRead;
        g.note = mpfNote;
        report.add_goal(g);
    }
    if (const SlowRun *r = find(true, false)) {
        Goal g;
        g.name = names[2];
        g.measured = r->ok ? ms_text(r->lastToFinalMs) : "run failed";
        g.target = "<= 60.00 ms";
        g.met = r->ok && r->lastToFinalMs <= 60.0;
        g.enforced = enforce || previewsRead;
        g.note = mpfNote;
        report.add_goal(g);
    }
    for (const SlowRun &r : section.shareRuns) {
        const int delay = int(r.delayMs);
        Goal g;
        g.enforced = enforce;
        g.note = enforce ? QString() : notEnforced;
        if (r.pauseMs > 0) {
            g.name = QString("slow_share_%1ms_paused_hold").arg(delay);
            g.measured = r.ok ? QString("%1 of %2 skipped, last key to final %3")
                                    .arg(r.skipped())
                                    .arg(r.passed)
                                    .arg(ms_text(r.lastToFinalMs))
                              : "run failed";
            g.target = "<= 2 of 20 skipped and <= 60.00 ms, after a pause on the first entry";
            g.met = r.ok && r.skipped() <= 2 && r.lastToFinalMs <= 60.0;
        } else {
            g.name = QString("slow_share_%1ms_hold_vs_link").arg(delay);
            g.measured = r.ok ? QString("%1 ms / %2 ms = %3")
                                    .arg(r.lastToFinalMs, 0, 'f', 2)
                                    .arg(r.linkFloorMs(), 0, 'f', 2)
                                    .arg(r.lastToFinalMs / r.linkFloorMs(), 0, 'f', 2)
                              : "run failed";
            g.target = "<= 1.25 x link floor (the final file at the link's speed + a call + its decode)";
            g.met = r.ok && r.lastToFinalMs <= 1.25 * r.linkFloorMs();
        }
        report.add_goal(g);
    }
    {
        Goal g;
        g.name = names[3];
        double worst = 0;
        bool allOk = !section.runs.empty();
        for (const SlowRun &r : section.runs) {
            allOk = allOk && r.ok;
            if (r.ok)
                worst = std::max({worst, r.listingStallMs, r.browsingStallMs});
        }
        g.measured = allOk ? ms_text(worst) : "a run failed";
        g.target = "<= 16.00 ms, listing and browsing, every run";
        g.met = allOk && worst <= 16.0;
        g.enforced = enforce;
        g.note = enforce ? QString() : notEnforced;
        report.add_goal(g);
    }
    {
        const LooksRun &r = section.looks;
        Goal g;
        g.name = names[4];
        g.measured =
            r.ok ? QString("%1 ms (a look alone %2 ms)").arg(r.lastToPaintMs, 0, 'f', 2).arg(r.lookMs, 0, 'f', 2)
                 : "run failed";
        g.target = r.ok ? QString("<= 2 round trips + 50 ms = %1 ms").arg(2 * r.lookMs + 50.0, 0, 'f', 2)
                        : QString("<= 2 round trips + 50 ms");
        g.met = r.ok && r.lastToPaintMs <= 2 * r.lookMs + 50.0;
        g.enforced = enforce;
        g.note = enforce ? QString() : notEnforced;
        report.add_goal(g);
    }
}

} // namespace bench
