#pragma once
// The slow medium: the program browsing camera-size JPEGs through the tests'
// own FUSE file system (tests/slowfs) at the speed of a memory card or a
// share, cold: a held key let go, and paced presses, each run in a fresh
// process on a fresh mount, with the GUI thread watched by a 1 ms timer.
#include "Measure.h"

#include <QString>

#include <vector>

namespace bench {

// The share of the looks run: a look at a file, nothing kept, is a round
// trip of this long (the calls a look makes there together).
constexpr double kLookRoundTripMs = 100;

// A figure of the rows in milliseconds; "-" where there is none.
QString ms_text(double ms);

struct SlowRun
{
    QString kind; // "JPEG 24 MP", "JPEG 24 MP + MPF preview"
    bool mpf = false;
    int intervalMs = 0;                     // between presses
    int pauseMs = 0;                        // on the first entry, from its preview painted to the first press
    double delayMs = 0, bytesPerSecond = 0; // the medium's
    bool ok = false;
    QString error;               // why not, when not
    int passed = 0, painted = 0; // entries passed (the last included) and, of those, previews painted
    double firstMs = -1;         // from the listing asked for to the first preview painted
    double lastToFinalMs = -1;   // last press posted to the final preview painted
    std::vector<double> nextMs;  // each press to its entry's preview painted (those painted)
    double listingStallMs = -1;  // longest stretch the GUI thread was busy, listing to first preview
    double browsingStallMs = -1; // ... from the first press to the final preview
    qint64 guiCalls = -1;        // calls on the medium made by the GUI thread
    double guiCallMs = -1;       // and the time it spent inside them
    qint64 finalBytes = -1;      // bytes the medium served of the final file during the run
    qint64 finalSize = -1;
    double floorReadMs = -1;   // the final file read alone through the medium, cold
    double floorDecodeMs = -1; // its preview decoded alone from fast storage
    int heldRuns = 1;          // runs made of this case; the one with the median ratio to the floor is shown
    double floorMs() const { return floorReadMs + floorDecodeMs; }
    // What the link alone allows for the final file: its size at the link's
    // speed, one round trip, and its decode alone.
    double linkFloorMs() const { return 1000.0 * double(finalSize) / bytesPerSecond + delayMs + floorDecodeMs; }
    int skipped() const { return passed - painted; }
    double nextMedian() const;
    double nextP90() const; // the 90th percentile: a hiccup or two pass, falling behind does not
    double nextMax() const;
    std::vector<double> heldRatios; // last key to final / floor of every run made of this case
    std::vector<double> heldMs;     // last key to final of every run made of this case
};

// Moves over previews all ready, on a share whose looks at a file (the
// stamp of a ready preview) take a round trip each, nothing kept.
struct LooksRun
{
    bool ok = false;
    QString error;
    int moves = 0, intervalMs = 0;
    double lookMs = -1;        // a look alone on the share (the median of five)
    double lastToPaintMs = -1; // the last move posted to its preview painted
};

struct SlowSection
{
    QString skipped; // why the section could not run here; empty when it did
    QString failed;  // why it failed otherwise
    double bytesPerSecond = 0, delayMs = 0;
    std::vector<SlowRun> runs;
    std::vector<SlowRun> shareRuns; // the share at 40 MB/s, 5 and 20 ms a call
    LooksRun looks;
};

// Makes the folders under `root` (small images with `smoke`), runs every
// case and adds its rows; where FUSE cannot be used it says so.
SlowSection slow_section(const QString &root, bool smoke, Report &report);

// The goals of the section; they count towards --check when `enforce` is
// set (the MPF goals also once the program reads embedded previews).
void slow_goals(const SlowSection &section, bool enforce, Report &report);

// In the child process: one run over `dir` with presses `intervalMs` apart
// (`presses` of them, 0: to the last entry), the first `pauseMs` after the
// first preview painted; prints its figures on one line. Returns the exit status.
int slow_probe(const QString &dir, int intervalMs, int presses, int pauseMs);
// In the child process: the looks run, on its own mount of `source`, with
// moves `intervalMs` apart; prints its figures on one line.
int looks_probe(const QString &source, int intervalMs);

} // namespace bench
