// The "PNG reader" section of the benchmark.
#include "ProgramPngReader.h"

#include "Baselines.h"
#include "ProgramPaths.h"

#include "decode/ImageDecode.h"

#include <QImage>

#include <cstdio>

namespace bench {

// Compares the program's PNG preview and full decode with a full decode by libpng, on a photo-like
// and a screenshot-like file. The three cases of a file are run interleaved, and their medians
// give the rows and ratios. png_reader_goals relies on the order of the results: photo first,
// screenshot second.
std::vector<PngReaderFigures> png_reader_section(Report &report, const QString &photo, const QString &screenshot,
                                                 int runs)
{
    std::vector<PngReaderFigures> pngReader;
    for (const auto &[label, file] :
         {std::pair<QString, QString>{"photo-like", photo}, {"screenshot-like", screenshot}}) {
        std::fprintf(stderr, "kepo_bench: %s\n", qPrintable("PNG reader, " + label));
        std::fflush(stderr);
        PngReaderFigures f;
        const QSize size = kepo::header_size(file);
        // A 4000 x 3000 photo gives "PNG 12.0 MP photo-like"; the product is taken in double, so
        // it cannot overflow an int.
        f.label = QString("PNG %1 MP %2").arg(double(size.width()) * size.height() / 1e6, 0, 'f', 1).arg(label);
        PixmapSeen last;
        // A plain copy for the lambdas, as structured bindings cannot be captured before C++20.
        const QString path = file;
        f.preview = {"program preview", [path, &last] { return program_preview(path, &last); }};
        f.full = {"program full image (decode_full)", [path] {
                      const auto t0 = Clock::now();
                      const QImage img = kepo::decode_full(path);
                      // -1 stands for a failed decode, in place of a time.
                      return img.isNull() ? -1.0 : ms_since(t0);
                  }};
        f.limit = {"libpng png_image_* full decode", [path] {
                       const auto t0 = Clock::now();
                       const QImage img = png_limit(path);
                       return img.isNull() ? -1.0 : ms_since(t0);
                   }};
        // Must run within this pass of the loop: the preview case holds a reference to `last`.
        run_interleaved({&f.preview, &f.full, &f.limit}, runs);
        report.add_row(f.label, f.preview);
        report.add_row(f.label, f.full);
        report.add_row(f.label, f.limit);
        report.add_row(f.label, "preview / libpng", QString::number(f.preview.median() / f.limit.median(), 'f', 2));
        report.add_row(f.label, "full image / libpng", QString::number(f.full.median() / f.limit.median(), 'f', 2));
        pngReader.push_back(std::move(f));
    }
    return pngReader;
}

// Needs both results, since it indexes 0 and 1 without a check. Each ratio is against libpng on
// the same file, so below 1 is faster.
void png_reader_goals(const std::vector<PngReaderFigures> &pngReader, Report &report)
{
    // The program's own PNG reader: a preview reduced as the rows come, the
    // full image inflated with ISA-L, both well ahead of libpng.
    report.add_goal("png_12mp_preview_vs_libpng", pngReader[0].preview.median() / pngReader[0].limit.median(),
                    "<=", 0.60);
    report.add_goal("png_screenshot_preview_vs_libpng", pngReader[1].preview.median() / pngReader[1].limit.median(),
                    "<=", 0.30);
    report.add_goal("png_12mp_full_vs_libpng", pngReader[0].full.median() / pngReader[0].limit.median(), "<=", 0.70);
}

} // namespace bench
