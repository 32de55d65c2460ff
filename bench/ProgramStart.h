#pragma once
// The start of a run: from exec to the first window shown.
#include "Measure.h"

#include <QString>

namespace bench {

// The program (kepo, beside kepo_bench) from exec to its start question
// shown, next to a bare Qt program (kepo_bench_bare) showing a message box;
// each run a fresh process, timed by a preloaded hook at the first window
// exposed. Gives program / bare, or -1 when a run failed.
double start_section(Report &report, const QString &root, int runs);

} // namespace bench
