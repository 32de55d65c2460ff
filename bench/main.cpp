// kepo_bench: the program's preview, browsing and listing paths measured side
// by side with plain baselines, on images made afresh for the run.
#include "Baselines.h"
#include "BenchImages.h"
#include "Measure.h"
#include "ProgramColour.h"
#include "ProgramEmbedded.h"
#include "ProgramExamine.h"
#include "ProgramHold.h"
#include "ProgramPaths.h"
#include "ProgramPngReader.h"
#include "ProgramSlow.h"
#include "ProgramStart.h"
#include "ProgramStop.h"

#include "decode/ImageDecode.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>

using namespace bench;

namespace {

struct Setup
{
    bool smoke = false;
    bool check = false;
    bool startOnly = false; // only the start section
    bool slowGoals = false; // the slow medium's goals count towards --check
    bool slowOnly = false;  // the slow medium's section alone
    bool pngOnly = false;   // the PNG reader's own sections, its held key and its stop
    int runs = 15;
    // Sizes of the JPEG previews with their labels, the PNG and the listing.
    std::vector<std::pair<QString, QSize>> jpegs;
    QSize png;
    QSize png12, screenshot; // the PNG reader's own sections: photo-like and screenshot-like
    int listing = 100000;
};

Setup make_setup(int argc, char **argv)
{
    Setup s;
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--smoke"))
            s.smoke = true;
        else if (!std::strcmp(argv[i], "--check"))
            s.check = true;
        else if (!std::strcmp(argv[i], "--start-only"))
            s.startOnly = true;
        else if (!std::strcmp(argv[i], "--slow-goals"))
            s.slowGoals = true;
        else if (!std::strcmp(argv[i], "--slow-only"))
            s.slowOnly = true;
        else if (!std::strcmp(argv[i], "--png-only"))
            s.pngOnly = true;
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            s.runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--files") && i + 1 < argc)
            files = std::max(1, std::atoi(argv[++i]));
    }
    if (s.smoke) {
        s.jpegs = {{"0.5 MP", {800, 600}}, {"1 MP", {1200, 800}}, {"2 MP", {1600, 1200}}};
        s.png = {1200, 800};
        s.png12 = {1000, 750};
        s.screenshot = {1220, 544};
        s.listing = 3000;
        s.runs = 3;
    } else {
        s.jpegs = {{"12 MP", {4000, 3000}}, {"24 MP", {6000, 4000}}, {"48 MP", {8000, 6000}}};
        s.png = {6000, 4000};
        s.png12 = {4000, 3000};
        s.screenshot = {4880, 2176};
        // Fewer runs would make the medians mean little.
        s.runs = std::max(s.runs, 15);
    }
    if (files > 0)
        s.listing = files;
    return s;
}

void say(const char *what)
{
    std::fprintf(stderr, "kepo_bench: %s\n", what);
    std::fflush(stderr);
}

bool copy_into(const QString &src, const QString &dir, const QStringList &names)
{
    for (const QString &n : names) {
        if (!QFile::copy(src, dir + "/" + n))
            return false;
    }
    return true;
}

// Starts this program again to measure memory in a fresh process.
double memory_run(const QString &what, const QString &file, const QString &warmup)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {"--probe-memory", what, file, warmup});
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return -1.0;
    return p.readAllStandardOutput().trimmed().toDouble() / (1024.0 * 1024.0);
}

// The offscreen platform warns at every window it shows; the report needs none of that.
void quiet_offscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quiet_offscreen);
    QApplication app(argc, argv);

    if (argc == 5 && !std::strcmp(argv[1], "--probe-memory")) {
        const qint64 grown = probe_memory(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]));
        std::printf("%lld\n", static_cast<long long>(grown));
        return grown < 0 ? 1 : 0;
    }

    if (argc == 4 && !std::strcmp(argv[1], "--probe-examine"))
        return probe_examine_main(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 4 && !std::strcmp(argv[1], "--probe-hold"))
        return hold_probe(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if ((argc == 4 || argc == 6) && !std::strcmp(argv[1], "--probe-slow"))
        return slow_probe(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), argc == 6 ? std::atoi(argv[4]) : 0,
                          argc == 6 ? std::atoi(argv[5]) : 0);
    if (argc == 4 && !std::strcmp(argv[1], "--probe-looks"))
        return looks_probe(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));

    const Setup s = make_setup(argc, argv);
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        say("cannot make a temporary folder");
        return 2;
    }
    const QString root = tmp.path();
    if (s.slowOnly) {
        Report report;
        say("slow medium");
        slow_goals(slow_section(root, s.smoke, report), s.slowGoals, report);
        report.print(!s.smoke);
        return s.check && !s.smoke && report.missed() > 0 ? 1 : 0;
    }

    if (s.pngOnly) {
        Report report;
        say("making the test images");
        const QString png12File = root + "/photo12.png", screenFile = root + "/screen.png";
        if (!write_png(photo_like(s.png12.width(), s.png12.height(), 9), png12File)
            || !write_png(screenshot_like(s.screenshot.width(), s.screenshot.height(), 5), screenFile)) {
            say("cannot write the test material");
            return 2;
        }
        const std::vector<PngReaderFigures> pngReader = png_reader_section(report, png12File, screenFile, s.runs);
        say("holding the key");
        const std::vector<HoldRun> holds = hold_section(root, {}, s.smoke, report);
        say("stopping");
        const std::vector<StopFigure> stops = stop_section(report, root, {}, {}, s.smoke, s.runs);
        png_reader_goals(pngReader, report);
        hold_goals(holds, report);
        for (const StopFigure &f : stops)
            report.add_goal(f.goal, f.medianMs < 0 ? 1e9 : f.medianMs, "<=", 10.0, 2, " ms");
        report.print(!s.smoke);
        return s.check && !s.smoke && report.missed() > 0 ? 1 : 0;
    }

    Report report;

    // 0. The start, first, before the machine is busy with the test images.
    say("start");
    // A start is short and its spread wide: three times the runs.
    const double startRatio = start_section(report, root, 3 * s.runs);
    if (startRatio < 0) {
        say("a start run failed");
        return 2;
    }
    if (s.startOnly) {
        report.add_goal("start_vs_bare_qt", startRatio, "<=", 1.05, 3);
        report.print(!s.smoke);
        return s.check && !s.smoke && report.missed() > 0 ? 1 : 0;
    }

    say("making the test images");
    std::vector<QString> jpegFiles;
    std::vector<std::future<bool>> made;
    for (size_t i = 0; i < s.jpegs.size(); ++i) {
        const QString f = root + QString("/photo%1.jpg").arg(i);
        jpegFiles.push_back(f);
        made.push_back(std::async(std::launch::async, [f, sz = s.jpegs[i].second, i] {
            return write_jpeg(photo_like(sz.width(), sz.height(), quint32(101 + i)), f, 90);
        }));
    }
    const QString pngFile = root + "/photo.png";
    made.push_back(std::async(std::launch::async,
                              [&] { return write_png(photo_like(s.png.width(), s.png.height(), 7), pngFile); }));
    const QString png12File = root + "/photo12.png", screenFile = root + "/screen.png";
    made.push_back(std::async(std::launch::async,
                              [&] { return write_png(photo_like(s.png12.width(), s.png12.height(), 9), png12File); }));
    made.push_back(std::async(std::launch::async, [&] {
        return write_png(screenshot_like(s.screenshot.width(), s.screenshot.height(), 5), screenFile);
    }));
    const QString warmupFile = root + "/warmup.jpg";
    made.push_back(std::async(std::launch::async, [&] { return write_jpeg(photo_like(640, 480, 3), warmupFile, 90); }));

    const QString listDir = root + "/many";
    QDir().mkpath(listDir);
    bool ok = make_empty_files(listDir, s.listing);
    for (auto &m : made)
        ok = m.get() && ok;

    // The browsing folders: the middle JPEG size (24 MP in a full run) and the PNG.
    const QString jpegBrowse = root + "/browse_jpeg", pngBrowse = root + "/browse_png";
    const QStringList jpegNames{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, pngNames{"a.png", "b.png", "c.png", "d.png"};
    ok = ok && QDir().mkpath(jpegBrowse) && QDir().mkpath(pngBrowse) && copy_into(jpegFiles[1], jpegBrowse, jpegNames)
         && copy_into(pngFile, pngBrowse, pngNames);
    if (!ok) {
        say("cannot write the test material");
        return 2;
    }

    std::vector<PixmapSeen> seen;

    // 1. JPEG previews.
    // Each also at pixel ratio 2, as on a display at 200 %: twice the rows.
    std::vector<std::array<Mode, 5>> jpegModes(s.jpegs.size());
    for (size_t i = 0; i < s.jpegs.size(); ++i) {
        say(qPrintable("JPEG " + s.jpegs[i].first));
        const QString f = jpegFiles[i];
        auto &m = jpegModes[i];
        PixmapSeen last, last2;
        m[0] = {"program preview", [f, &last] { return program_preview(f, &last); }};
        m[1] = {"naive (full decode + scaledToHeight)", [f] {
                    const auto t0 = Clock::now();
                    const QImage img = naive_preview(f);
                    return img.isNull() ? -1.0 : ms_since(t0);
                }};
        m[2] = {"libjpeg-turbo limit (DCT scale)", [f] {
                    const auto t0 = Clock::now();
                    const QImage img = jpeg_limit(f, 500);
                    return img.isNull() ? -1.0 : ms_since(t0);
                }};
        m[3] = {"program preview, pixel ratio 2", [f, &last2] { return program_preview(f, &last2, 2.0); }};
        m[4] = {"libjpeg-turbo limit at 1000 rows", [f] {
                    const auto t0 = Clock::now();
                    const QImage img = jpeg_limit(f, 1000);
                    return img.isNull() ? -1.0 : ms_since(t0);
                }};
        run_interleaved({&m[0], &m[1], &m[2], &m[3], &m[4]}, s.runs);
        seen.push_back(last);
        seen.push_back(last2);
        const QString section = "JPEG " + s.jpegs[i].first;
        for (const Mode &mode : m)
            report.add_row(section, mode);
        report.add_row(section, "preview / limit", QString::number(m[0].median() / m[2].median(), 'f', 2));
        report.add_row(section, "naive / preview", QString::number(m[1].median() / m[0].median(), 'f', 2));
        report.add_row(section, "ratio 2 / limit at 1000 rows", QString::number(m[3].median() / m[4].median(), 'f', 2));
        report.add_row(section, "ratio 2 / ratio 1", QString::number(m[3].median() / m[0].median(), 'f', 2));
    }

    // 2. PNG preview.
    say("PNG");
    Mode pngProgram, pngNaive, pngLimit, pngProgram2;
    {
        PixmapSeen last, last2;
        pngProgram = {"program preview", [&] { return program_preview(pngFile, &last); }};
        pngProgram2 = {"program preview, pixel ratio 2", [&] { return program_preview(pngFile, &last2, 2.0); }};
        pngNaive = {"naive (full decode + scaledToHeight)", [&] {
                        const auto t0 = Clock::now();
                        const QImage img = naive_preview(pngFile);
                        return img.isNull() ? -1.0 : ms_since(t0);
                    }};
        pngLimit = {"libpng png_image_* full decode", [&] {
                        const auto t0 = Clock::now();
                        const QImage img = png_limit(pngFile);
                        return img.isNull() ? -1.0 : ms_since(t0);
                    }};
        run_interleaved({&pngProgram, &pngNaive, &pngLimit, &pngProgram2}, s.runs);
        seen.push_back(last);
        seen.push_back(last2);
    }
    const QString pngSection = QString("PNG %1 MP").arg(double(s.png.width()) * s.png.height() / 1e6, 0, 'f', 0);
    report.add_row(pngSection, pngProgram);
    report.add_row(pngSection, pngNaive);
    report.add_row(pngSection, pngLimit);
    report.add_row(pngSection, "preview / libpng", QString::number(pngProgram.median() / pngLimit.median(), 'f', 2));
    report.add_row(pngSection, pngProgram2);
    report.add_row(pngSection, "ratio 2 / libpng", QString::number(pngProgram2.median() / pngLimit.median(), 'f', 2));
    report.add_row(pngSection, "ratio 2 / ratio 1",
                   QString::number(pngProgram2.median() / pngProgram.median(), 'f', 2));

    // 2b. The PNG reader on a 12 MP photo and a screenshot.
    const std::vector<PngReaderFigures> pngReader = png_reader_section(report, png12File, screenFile, s.runs);

    // 3. Arrow-key browsing.
    std::map<QString, std::pair<Mode, Mode>> browse;
    for (const auto &[kind, dir] : {std::pair<QString, QString>{"JPEG", jpegBrowse}, {"PNG", pngBrowse}}) {
        say(qPrintable("browsing " + kind));
        Browser b(dir);
        auto &[cold, warm] = browse[kind];
        cold = {"down arrow, cold (first visit)", [&b] { return b.move_down(false); }};
        warm = {"down arrow, warm (neighbour prefetched)", [&b] { return b.move_down(true); }};
        run_interleaved({&cold, &warm}, s.runs);
        if (!b.ok()) {
            say("browsing did not show the expected previews");
            return 2;
        }
        const QString section = "browse " + kind + (kind == "JPEG" ? " " + s.jpegs[1].first : " " + pngSection.mid(4));
        report.add_row(section, cold);
        report.add_row(section, warm);
        report.add_row(section, "warm / cold", QString::number(warm.median() / cold.median(), 'f', 3));
    }

    // 4. Listing.
    say("listing");
    int programCount = 0, naiveCount = 0;
    long readdirCount = 0;
    Mode listProgram{"program (image_dir_select, shown)", [&] { return program_listing(listDir, &programCount); }};
    Mode listReaddir{"bare readdir loop", [&] {
                         const auto t0 = Clock::now();
                         readdirCount = readdir_loop(listDir);
                         return ms_since(t0);
                     }};
    Mode listNaive{"naive (6 x QDir::entryList + addItem)", [&] { return naive_listing_shown(listDir, &naiveCount); }};
    run_interleaved({&listProgram, &listReaddir, &listNaive}, s.runs);
    if (programCount != s.listing || naiveCount != s.listing || readdirCount < s.listing) {
        say("the listings did not find every file");
        return 2;
    }
    const QString listSection = QString("listing %1 files").arg(s.listing);
    report.add_row(listSection, listProgram);
    report.add_row(listSection, listReaddir);
    report.add_row(listSection, listNaive);
    report.add_row(listSection, "program / readdir",
                   QString::number(listProgram.median() / listReaddir.median(), 'f', 2));
    report.add_row(listSection, "naive / program", QString::number(listNaive.median() / listProgram.median(), 'f', 2));

    // 5. Memory, each run in a fresh process.
    say("memory");
    const QString bigJpeg = jpegFiles.back();
    Mode memPreview{"RSS growth, preview shown", [&] { return memory_run("preview", bigJpeg, warmupFile); }};
    Mode memFull{"RSS growth, full decode held", [&] { return memory_run("full", bigJpeg, warmupFile); }};
    memPreview.unit = memFull.unit = "MiB";
    run_interleaved({&memPreview, &memFull}, s.runs);
    const QString memSection = "memory JPEG " + s.jpegs.back().first;
    report.add_row(memSection, memPreview);
    report.add_row(memSection, memFull);

    // 6. Examine: the zoom viewer on the two larger JPEGs, and on the PNG
    // whose preview is on screen.
    const std::vector<ExamineFigures> examined = examine_section(
        report, root, {{s.jpegs[1].first, jpegFiles[1]}, {s.jpegs[2].first, jpegFiles[2]}}, s.runs, warmupFile);
    const PngExamineFigures examinedPng = examine_png_section(report, root, pngFile, s.runs);
    // 7. Colour: the middle JPEG with and without an embedded profile.
    const ColourFigures colour = colour_section(report, s.jpegs[1].first, jpegFiles[1], root, s.runs);
    // 8. The middle JPEG with a camera's large preview embedded, and without.
    const EmbeddedFigures embedded = embedded_section(report, s.jpegs[1].first, jpegFiles[1], root, s.runs);
    // 9. Holding the arrow key.
    say("holding the key");
    const std::vector<HoldRun> holds = hold_section(root, jpegFiles[1], s.smoke, report);
    // 10. Stopping a full decode.
    say("stopping");
    const std::vector<StopFigure> stops =
        stop_section(report, root, jpegFiles[1], "JPEG " + s.jpegs[1].first, s.smoke, s.runs);
    // 11. A slow medium (a memory card, a share), through the tests' own FUSE file system.
    say("slow medium");
    const SlowSection slow = slow_section(root, s.smoke, report);

    // A run that failed anywhere reports -1; a median can hide that.
    std::vector<const Mode *> all{&pngProgram,  &pngNaive,  &pngLimit,   &pngProgram2,
                                  &listProgram, &listNaive, &memPreview, &memFull};
    for (const PngReaderFigures &f : pngReader)
        all.insert(all.end(), {&f.preview, &f.full, &f.limit});
    for (const Mode *m : all) {
        if (m->min() < 0) {
            say(qPrintable("a run failed: " + m->name));
            return 2;
        }
    }

    // Goals.
    // A start costs what a bare Qt program's does: no web engine before the web page window.
    report.add_goal("start_vs_bare_qt", startRatio, "<=", 1.05, 3);
    const auto &j12 = jpegModes[0], &j24 = jpegModes[1], &j48 = jpegModes[2];
    const QString n12 = QString(s.jpegs[0].first).remove(' ').toLower(),
                  n24 = QString(s.jpegs[1].first).remove(' ').toLower(),
                  n48 = QString(s.jpegs[2].first).remove(' ').toLower();
    report.add_goal("jpeg_" + n24 + "_preview_vs_limit", j24[0].median() / j24[2].median(), "<=", 1.10);
    report.add_goal("jpeg_" + n48 + "_preview_vs_limit", j48[0].median() / j48[2].median(), "<=", 1.10);
    // At pixel ratio 2 the same goal against the limit at twice the rows, and
    // the four times the pixels within half as long again.
    report.add_goal("jpeg_" + n24 + "_preview_ratio2_vs_limit", j24[3].median() / j24[4].median(), "<=", 1.10);
    report.add_goal("jpeg_" + n48 + "_preview_ratio2_vs_limit", j48[3].median() / j48[4].median(), "<=", 1.10);
    report.add_goal("jpeg_" + n24 + "_preview_ratio2_vs_ratio1", j24[3].median() / j24[0].median(), "<=", 1.5);
    report.add_goal("jpeg_" + n48 + "_preview_ratio2_vs_ratio1", j48[3].median() / j48[0].median(), "<=", 1.5);
    report.add_goal("jpeg_" + n12 + "_naive_vs_preview", j12[1].median() / j12[0].median(), ">=", 1.8);
    report.add_goal("jpeg_" + n24 + "_naive_vs_preview", j24[1].median() / j24[0].median(), ">=", 2.0);
    report.add_goal("jpeg_" + n48 + "_naive_vs_preview", j48[1].median() / j48[0].median(), ">=", 2.0);
    {
        Goal g;
        g.name = "pixmap_at_shown_size";
        int atSize = 0;
        for (const PixmapSeen &p : seen)
            atSize += p.at_shown_size() ? 1 : 0;
        const PixmapSeen &p = seen.back();
        g.measured = QString("%1 of %2 previews (last: pixmap %3x%4, label %5x%6 x DPR %7)")
                         .arg(atSize)
                         .arg(seen.size())
                         .arg(p.pixmap.width())
                         .arg(p.pixmap.height())
                         .arg(p.label.width())
                         .arg(p.label.height())
                         .arg(p.dpr, 0, 'f', 2);
        g.target = "pixmap = label size x DPR in every preview";
        g.met = atSize == int(seen.size());
        report.add_goal(g);
    }
    report.add_goal("png_preview_vs_libpng", pngProgram.median() / pngLimit.median(), "<=", 1.15);
    report.add_goal("png_preview_ratio2_vs_libpng", pngProgram2.median() / pngLimit.median(), "<=", 1.15);
    png_reader_goals(pngReader, report);
    report.add_goal("browse_jpeg_warm_vs_cold", browse["JPEG"].second.median() / browse["JPEG"].first.median(),
                    "<=", 0.10, 3);
    report.add_goal("browse_png_warm_vs_cold", browse["PNG"].second.median() / browse["PNG"].first.median(), "<=", 0.10,
                    3);
    report.add_goal("listing_vs_readdir", listProgram.median() / listReaddir.median(), "<=", 4.0);
    report.add_goal("listing_naive_vs_program", listNaive.median() / listProgram.median(), ">=", 4.0);
    report.add_goal("memory_" + n48 + "_preview", memPreview.median(), "<=", 8.0, 2, " MiB");
    hold_goals(holds, report);

    // Examine goals: about as fast as a preview, a zoom step within a frame
    // once the full image is there, the full image held once.
    for (const ExamineFigures &f : examined)
        report.add_goal("examine_" + QString(f.label).remove(' ').toLower() + "_vs_preview", f.examineVsPreview,
                        "<=", 1.5);
    report.add_goal("zoom_step_" + n24 + "_full", examined[0].stepWithFull, "<=", 16.0, 2, " ms");
    report.add_goal("memory_" + n48 + "_zoom_vs_full", examined[1].memoryVsFull, "<=", 1.2, 3);
    // With its preview on screen a PNG opens in the zoom viewer within a few
    // frames, and the GUI thread stays free for every frame meanwhile.
    const QString nPng = QString(examinedPng.label).remove(' ').toLower();
    report.add_goal("examine_png_" + nPng + "_on_screen_painted", examinedPng.paintedMs, "<=", 50.0, 2, " ms");
    report.add_goal("examine_png_" + nPng + "_longest_stall", examinedPng.longestStallMs, "<=", 16.0, 2, " ms");

    // A stopped decode gives its memory back within a few milliseconds,
    // whatever the format and size.
    for (const StopFigure &f : stops)
        report.add_goal(f.goal, f.medianMs < 0 ? 1e9 : f.medianMs, "<=", 10.0, 2, " ms");
    // Colour management costs a preview almost nothing, the full image little.
    report.add_goal("colour_" + n24 + "_preview_with_vs_without_profile", colour.previewRatio, "<=", 1.05, 3);
    report.add_goal("colour_" + n24 + "_full_with_vs_without_profile", colour.fullRatio, "<=", 1.15, 3);
    // On a slow medium the final preview comes about as soon as its file can
    // be read and decoded, an embedded preview at once, and the GUI thread
    // never waits on the medium.
    slow_goals(slow, s.slowGoals, report);

    // A camera's embedded preview makes the preview several times quicker,
    // whether the file is cached or read from the disk.
    report.add_goal("embedded_" + n24 + "_preview_with_vs_without", embedded.warmRatio, "<=", 0.5, 3);
    report.add_goal("embedded_" + n24 + "_preview_with_vs_without_uncached", embedded.coldRatio, "<=", 0.5, 3);

    report.print(!s.smoke);
    if (s.check && !s.smoke && report.missed() > 0)
        return 1;
    return 0;
}
