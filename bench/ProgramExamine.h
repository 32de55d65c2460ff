#pragma once
// The zoom viewer's examine path: first view, full image, zoom steps, memory.
#include "Measure.h"

#include <QString>

#include <utility>
#include <vector>

namespace bench {

struct ExamineFigures
{
    QString label; // e.g. "24 MP"
    double examineVsPreview = 0.0;
    double stepWithFull = 0.0; // ms, median
    double memoryVsFull = 0.0; // RSS growth of an open viewer / the full image's bytes
};

// Measures each (label, JPEG file) pair, the files being in `folder`, and
// adds its rows to `report`. The examine step runs through the list window,
// with no preview of the file ready.
std::vector<ExamineFigures> examine_section(Report &report, const QString &folder,
                                            const std::vector<std::pair<QString, QString>> &files, int runs,
                                            const QString &warmup);

struct PngExamineFigures
{
    QString label;               // e.g. "24 MP"
    double paintedMs = 0.0;      // median, request to the zoom viewer's first view painted
    double longestStallMs = 0.0; // the longest GUI-thread stall meanwhile, over every run
};

// The examine step on the PNG `file` in `folder` whose preview is on screen.
PngExamineFigures examine_png_section(Report &report, const QString &folder, const QString &file, int runs);

class ExamineList;
// From opening a preview of `file` to its first paint, in ms (-1: failed).
double preview_painted(const QString &file);
// From the request, through `list`, to the zoom viewer's first view painted,
// with no preview of the file ready; `fullMs` gets the time until the full
// image was in place, `sharpMs` until the image drawn from it was painted.
double examine_painted(ExamineList &list, const QString &file, std::vector<double> *fullMs,
                       std::vector<double> *sharpMs);

// Runs in a child process (--probe-examine FILE WARMUP): prints the resident
// growth, in bytes, of an open zoom viewer on FILE with its full image in place.
int probe_examine_main(const QString &file, const QString &warmup);

} // namespace bench
