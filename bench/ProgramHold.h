#pragma once
// Holding the arrow key down in the real list, in the real event loop: key
// presses posted at a fixed rate by a thread of their own, each run in a fresh
// process (so that its memory and its number of decode threads are its own).
#include "Measure.h"

#include <QString>

#include <vector>

namespace bench {

struct HoldRun
{
    QString format; // "JPEG 24 MP", ...
    int intervalMs = 0;
    int threads = 0;             // decode threads of the run
    bool limited = false;        // the pool limited to 2 threads
    int limit = 0;               // the pool's threads set for the run (0: as the machine has)
    int passed = 0;              // entries passed, the last included
    int painted = 0;             // of those, previews painted
    double maxWaitMs = -1;       // longest time a key waited before it was handled
    double lastToFinalMs = -1;   // last key posted to the final preview painted
    double peakMiB = -1;         // peak resident growth from before the first preview to the end
    double decodeMs = -1;        // one preview decode of the folder's image, alone
    double inFlightPeakMiB = -1; // the pipeline's own estimate of its decodes in flight, at the peak
    int settled = 0;             // previews decoded after the first one was asked for, before the first key
    double settleMs = -1;        // and how long that took
    int runs = 1;                // runs made of this case; the one with the median margin is shown
    bool ok = false;
};

// Makes the test folders under `root` (30 links to `jpeg24`, 30 to a new
// 12 MP PNG; small ones with `smoke`), runs every case and adds its rows;
// with `jpeg24` empty, the PNG cases alone.
std::vector<HoldRun> hold_section(const QString &root, const QString &jpeg24, bool smoke, Report &report);

// The goals of the section.
void hold_goals(const std::vector<HoldRun> &runs, Report &report);

// In the child process: one run over `dir` with presses `intervalMs` apart;
// prints its figures on one line. Returns the exit status.
int hold_probe(const QString &dir, int intervalMs);

} // namespace bench
