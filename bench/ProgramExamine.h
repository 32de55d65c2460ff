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

// From opening a preview of `file` to its first paint, in ms (-1: failed).
double preview_painted(const QString &file);
// From the request to the zoom viewer's first view painted; `fullMs` gets
// the time until the full image was in place, `sharpMs` until the image
// drawn from it (the copy at the label's size, or the smooth drawing) was
// painted.
double examine_painted(const QString &file, std::vector<double> *fullMs, std::vector<double> *sharpMs);

// Measures each (label, JPEG file) pair and adds its rows to `report`.
std::vector<ExamineFigures> examine_section(Report &report, const std::vector<std::pair<QString, QString>> &files,
                                            int runs, const QString &warmup);

// Runs in a child process (--probe-examine FILE WARMUP): prints the resident
// growth, in bytes, of an open zoom viewer on FILE with its full image in place.
int probe_examine_main(const QString &file, const QString &warmup);

} // namespace bench
