// The zoom viewer driven as the examine step drives it.
#include "ProgramExamine.h"
#include "ExamineList.h"
#include "ProgramPaths.h"
#include "viewers/ImageGeometry.h"

#include "pipeline/FullDecode.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"
#include "viewers/ZoomLabel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScrollArea>
#include <QThread>

#include <cstdio>
#include <memory>

namespace bench {

namespace {

// Counts the paints of one widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *w) : m_w(w) { w->installEventFilter(this); }
    ~PaintCounter() override
    {
        if (m_w)
            m_w->removeEventFilter(this);
    }
    int paints = 0;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_w && e->type() == QEvent::Paint)
            ++paints;
        // False lets the event go on to the widget; true would suppress the very paint being
        // waited for.
        return false;
    }

private:
    QWidget *m_w;
};

// Runs the event loop until `w` has been painted once more.
bool paint_now(QWidget *w)
{
    PaintCounter c(w);
    // The count is looked at only between passes, so the paint has been handled in full by then.
    // The limit is on passes, not time; after 1000 without a paint, the callers that time a run
    // report a failure.
    for (int i = 0; i < 1000 && c.paints == 0; ++i)
        QApplication::processEvents();
    return c.paints > 0;
}

// Delivers finished background work until the viewer holds its full image
// and no reduced copy is being made.
bool settle(QImageViewer1 &z)
{
    auto *label = static_cast<ZoomLabel *>(z.imageLabel);
    const auto t0 = Clock::now();
    // One wait is not enough: delivering a finished job may start the next, as when the full image
    // arrives and a reduced copy is made from it. The loop gives up after 60 s.
    while (!(z.has_full_image() && !label->settling()) && ms_since(t0) < 60000) {
        kepo::wait_image_jobs();
        QApplication::processEvents();
        QThread::msleep(1);
    }
    QApplication::processEvents();
    return z.has_full_image();
}

} // namespace

double preview_painted(const QString &file)
{
    // The clock starts before the viewer is built, so its construction counts; its destruction
    // comes after the time is taken.
    const auto t0 = Clock::now();
    QImageViewer2 v;
    v.open(file);
    if (!paint_now(v.imageLabel) || v.imageLabel->pixmap(Qt::ReturnByValue).isNull())
        return -1.0;
    return ms_since(t0);
}

// From the request to the first view painted, with no preview of the file
// ready; `fullMs` gets the time until the full image was in place, `sharpMs`
// until the image drawn from it (the copy at the label's size, or the smooth
// drawing) was painted.
double examine_painted(ExamineList &list, const QString &file, std::vector<double> *fullMs,
                       std::vector<double> *sharpMs)
{
    list.forget_previews();
    // Only the name is used: the file has to be in the folder the list was opened on.
    const ExamineList::Examined r = list.examine(QFileInfo(file).fileName());
    // `sharp` is set last in examine, so this one check covers all three times. A failed run adds
    // to neither list.
    if (r.sharp < 0)
        return -1.0;
    fullMs->push_back(r.full);
    sharpMs->push_back(r.sharp);
    return r.painted;
}

namespace {

// The first view a list hands the zoom viewer, decoded here (untimed).
void examine_here(QImageViewer1 &z, const QString &file)
{
    const QByteArray path = QFile::encodeName(file);
    z.examine(file, path, kepo::decode_preview(path, z.devicePixelRatioF(), QImageViewer1::kFirstViewHeight));
}

// A viewer kept open across runs; each run is one zoom step, in and out in turn.
struct Stepper
{
    std::unique_ptr<QImageViewer1> z;
    bool in = true;
    bool full = false;
    double step()
    {
        // Work left over from the last step has to end before the clock starts. Without a full
        // image only pending events are handled, because settle would wait up to 60 s for one.
        if (full)
            settle(*z);
        else
            QApplication::processEvents();
        const QSize before = z->imageLabel->size();
        const auto t0 = Clock::now();
        if (in)
            z->zoomIn();
        else
            z->zoomOut();
        in = !in;
        // An unchanged size means that the step did nothing, and its quick paint must not count as
        // a zoom.
        if (!paint_now(z->imageLabel) || z->imageLabel->size() == before)
            return -1.0;
        return ms_since(t0);
    }
};

// The plain label with scaled contents and the full pixmap, as the viewer
// painted before: every size change rescales the whole image.
struct StockStepper
{
    QMainWindow w;
    // The window owns the scroll area and that owns the label, through setCentralWidget and
    // setWidget, so nothing here deletes them.
    QLabel *label = new QLabel;
    QScrollArea *area = new QScrollArea;
    double scale = 0.0;
    QSize size;
    bool in = true;
    explicit StockStepper(const QString &file)
    {
        QImageReader r(file);
        const QImage img = r.read();
        size = img.size();
        label->setScaledContents(true);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        label->setPixmap(QPixmap::fromImage(img));
        area->setWidget(label);
        w.setCentralWidget(area);
        w.setGeometry(434, 76, 918, 640);
        // The first size is 600 pixels high: 6000 x 4000 gets a scale of 0.15 and shows at 900 x
        // 600.
        scale = 600.0 / size.height();
        label->resize(size * scale);
        w.show();
        paint_now(label);
    }
    double step()
    {
        QApplication::processEvents();
        const auto t0 = Clock::now();
        const double f = in ? kepo::kZoomInStep : kepo::kZoomOutStep;
        in = !in;
        scale *= f;
        // The size is worked out from the full image each time, so rounding in one step is not
        // carried into the next.
        label->resize(kepo::scaled_size(size, scale));
        w.resize(w.size() * f);
        if (!paint_now(label))
            return -1.0;
        return ms_since(t0);
    }
};

// A process of its own gives each measurement a fresh heap, where memory kept from earlier viewers
// cannot hide the growth. The child is to print bytes, as probe_examine_main does; a start that
// fails, more than two minutes or a nonzero exit gives -1.
double memory_child(const QString &file, const QString &warmup)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {"--probe-examine", file, warmup});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return -1.0;
    return p.readAllStandardOutput().trimmed().toDouble();
}

} // namespace

// Each file goes through three separate interleaved groups: painting, zoom steps, memory. One list
// window serves all files, so they must all lie in `folder`.
std::vector<ExamineFigures> examine_section(Report &report, const QString &folder,
                                            const std::vector<std::pair<QString, QString>> &files, int runs,
                                            const QString &warmup)
{
    std::vector<ExamineFigures> out;
    ExamineList list(folder);
    for (const auto &[label, file] : files) {
        std::fprintf(stderr, "kepo_bench: examine %s\n", qPrintable(label));
        std::fflush(stderr);
        const QSize full = QImageReader(file).size();
        // Four bytes a pixel: 6000 x 4000 gives 96,000,000 bytes. The cast comes first so that the
        // product cannot overflow an int.
        const double fullBytes = double(full.width()) * full.height() * 4;

        std::vector<double> fullMs, sharpMs;
        Mode preview{"preview painted (QImageViewer2::open)", [&] { return preview_painted(file); }};
        Mode examine{"examine: zoom viewer painted (first view)",
                     [&] { return examine_painted(list, file, &fullMs, &sharpMs); }};
        run_interleaved({&preview, &examine}, runs);
        // The first entries are from the unmeasured warm-up run.
        Mode fullIn{"examine: full image in place", {}};
        fullIn.ms.assign(fullMs.begin() + std::min<size_t>(1, fullMs.size()), fullMs.end());
        Mode sharp{"examine: drawn from the full image, painted", {}};
        sharp.ms.assign(sharpMs.begin() + std::min<size_t>(1, sharpMs.size()), sharpMs.end());

        Stepper before, after;
        before.z = std::make_unique<QImageViewer1>();
        // `before` is handed a first view through open, while `after` goes through examine and
        // waits for the full image; the two then take the same steps.
        before.z->open(file, kepo::decode_preview(QFile::encodeName(file), before.z->devicePixelRatioF(),
                                                  QImageViewer1::kFirstViewHeight));
        after.z = std::make_unique<QImageViewer1>();
        examine_here(*after.z, file);
        after.full = settle(*after.z);
        StockStepper stock(file);
        Mode stepBefore{"zoom step painted, first view only", [&] { return before.step(); }};
        Mode stepAfter{"zoom step painted, full image in place", [&] { return after.step(); }};
        Mode stepStock{"zoom step, stock scaled label (whole image)", [&] { return stock.step(); }};
        run_interleaved({&stepBefore, &stepAfter, &stepStock}, runs);
        // Both viewers go and the background jobs end here, so that they do not compete with the
        // child processes measured next.
        before.z.reset();
        after.z.reset();
        kepo::wait_image_jobs();
        QApplication::processEvents();

        Mode memory{"RSS growth, zoom viewer open (full image in place)", [&] {
                        const double b = memory_child(file, warmup);
                        return b < 0 ? -1.0 : b / (1024.0 * 1024.0);
                    }};
        memory.unit = "MiB";
        // Each run starts a process, so fewer are made: 30 runs become 10, and fewer than 12 still
        // give 3.
        run_interleaved({&memory}, std::max(3, runs / 3));

        const QString section = "examine JPEG " + label;
        for (const Mode *m : {&preview, &examine, &fullIn, &sharp, &stepBefore, &stepAfter, &stepStock, &memory})
            report.add_row(section, *m);
        ExamineFigures f;
        f.label = label;
        f.examineVsPreview = examine.median() / preview.median();
        f.stepWithFull = stepAfter.median();
        // From MiB back to bytes: 110 MiB against 96,000,000 bytes gives about 1.2.
        f.memoryVsFull = memory.median() * 1024.0 * 1024.0 / fullBytes;
        report.add_row(section, "examine / preview", QString::number(f.examineVsPreview, 'f', 2));
        report.add_row(section, "full image bytes", QString::number(fullBytes / (1024.0 * 1024.0), 'f', 2) + " MiB");
        report.add_row(section, "viewer memory / full image", QString::number(f.memoryVsFull, 'f', 3));
        if (!after.full || !list.ok()
            || any_failed({&preview, &examine, &fullIn, &sharp, &stepBefore, &stepAfter, &stepStock, &memory})) {
            std::fprintf(stderr, "kepo_bench: a run of the examine section failed (%s)\n", qPrintable(label));
            // The entry is still returned, so there is one for each file; 1e9 keeps it from
            // passing for a good figure.
            f.examineVsPreview = f.stepWithFull = f.memoryVsFull = 1e9;
        }
        out.push_back(f);
    }
    return out;
}

PngExamineFigures examine_png_section(Report &report, const QString &folder, const QString &file, int runs)
{
    std::fprintf(stderr, "kepo_bench: examine PNG, preview on screen\n");
    std::fflush(stderr);
    ExamineList list(folder);
    const QString name = QFileInfo(file).fileName();
    std::vector<ExamineList::Examined> seen;
    Mode painted{"preview on screen, examine: zoom viewer painted (first view)", [&] {
                     // The preview is put up before examine starts its own clock, and it is not
                     // forgotten in between, unlike in examine_painted.
                     if (!list.preview_on_screen(name))
                         return -1.0;
                     const ExamineList::Examined r = list.examine(name);
                     // Kept even when it fails: a stage that never came holds -1, which any_failed
                     // finds below.
                     seen.push_back(r);
                     return r.sharp < 0 ? -1.0 : r.painted;
                 }};
    run_interleaved({&painted}, runs);
    // The first one is from the unmeasured warm-up run.
    if (!seen.empty())
        seen.erase(seen.begin());
    Mode stall{"longest GUI-thread stall, request to first view painted", {}};
    Mode cpu{"most GUI-thread CPU time in one such stretch", {}};
    Mode full{"examine: full image in place", {}};
    Mode sharp{"examine: drawn from the full image, painted", {}};
    Mode stallSharp{"longest GUI-thread stall, request to full image painted", {}};
    for (const ExamineList::Examined &r : seen) {
        stall.ms.push_back(r.stallToPainted);
        cpu.ms.push_back(r.cpuToPainted);
        full.ms.push_back(r.full);
        sharp.ms.push_back(r.sharp);
        stallSharp.ms.push_back(r.stallToSharp);
    }
    const QSize size = QImageReader(file).size();
    const QString section = QString("examine PNG %1 MP").arg(double(size.width()) * size.height() / 1e6, 0, 'f', 0);
    for (const Mode *m : {&painted, &stall, &cpu, &full, &sharp, &stallSharp})
        report.add_row(section, *m);

    PngExamineFigures f;
    // Leaves the size alone: "examine PNG 24 MP" becomes "24 MP".
    f.label = section.mid(QStringLiteral("examine PNG ").size());
    f.paintedMs = painted.median();
    // The worst run decides here, not the median, so that one long freeze is not averaged away.
    f.longestStallMs = stall.max();
    if (!list.ok() || any_failed({&painted, &stall, &full, &sharp, &stallSharp})) {
        std::fprintf(stderr, "kepo_bench: a run of the PNG examine section failed\n");
        f.paintedMs = f.longestStallMs = 1e9;
    }
    return f;
}

int probe_examine_main(const QString &file, const QString &warmup)
{
    // Everything a first viewer loads once is loaded before the baseline.
    {
        // This viewer is gone at the end of the block, so the growth counts the second one alone.
        QImageViewer1 first;
        examine_here(first, warmup);
        if (!settle(first))
            return 1;
    }
    kepo::wait_image_jobs();
    QApplication::processEvents();
    const qint64 before = resident_bytes();
    QImageViewer1 z;
    examine_here(z, file);
    if (!settle(z))
        return 1;
    const qint64 after = resident_bytes();
    // Resident memory can also shrink; examine_section takes a negative number for a failure, so
    // the least printed is 0.
    std::printf("%lld\n", static_cast<long long>(std::max<qint64>(0, after - before)));
    return 0;
}

} // namespace bench
