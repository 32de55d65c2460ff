// The "slow medium" section's goals.
#include "ProgramSlow.h"

namespace bench {

// Turns the finished measurements of the slow medium into pass or fail goals in the report; it
// measures nothing itself. A section that was skipped or failed gets one placeholder goal per name
// and nothing else. Otherwise the browsing runs are looked up by folder kind and key pace, the
// share runs give a goal each, and the GUI stall and looks goals close the list. `enforce` is
// copied into the goals, but the two for the folder with embedded previews are also enforced once
// a run proves that those previews are read.
void slow_goals(const SlowSection &section, bool enforce, Report &report)
{
    // The order matters: the first five are picked by index below. The last four serve only the
    // early return, and must match the names built from delay and pause in the share loop.
    const QStringList names{"slow_hold_last_key_to_final_vs_floor", "slow_mpf_paced_next_image",
                            "slow_mpf_hold_last_key_to_final",      "slow_gui_longest_stretch",
                            "slow_looks_last_move_to_preview",      "slow_share_5ms_paused_hold",
                            "slow_share_20ms_paused_hold",          "slow_share_5ms_hold_vs_link",
                            "slow_share_20ms_hold_vs_link"};
    // A failure wins over a skip: if both texts are set, the goals report the failure and are not
    // marked as skipped.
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
    // Gives the first run of that kind, or null, in which case its goal is left out of the report.
    // An interval of 300 ms or more counts as paced, so 299 ms is still a hold. The pointer is
    // into `section.runs`.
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
    // One good run is enough. A negative byte count is no evidence of a partial read, so it is
    // kept out; without that check it would pass as less than the file's size.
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
        // With a floor of 50 ms, a final preview at 60 ms still meets this and one at 61 ms does
        // not.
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
        // A negative percentile would pass the upper limit, so it is ruled out first.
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
        // Whole milliseconds, so that a delay of 5.0 gives "slow_share_5ms_..." as in the list of
        // names.
        const int delay = int(r.delayMs);
        Goal g;
        g.enforced = enforce;
        g.note = enforce ? QString() : notEnforced;
        // A pause before the presses selects the goal on skipped previews and a fixed time;
        // without one, the time is held against the link's own floor.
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
        // With no runs at all `worst` would stay 0 and pass, so an empty list counts as a failure.
        bool allOk = !section.runs.empty();
        for (const SlowRun &r : section.runs) {
            allOk = allOk && r.ok;
            // The stalls of a failed run are left out, but that run already makes the goal unmet
            // through `allOk`.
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
        // The limit moves with the measured look: at 20 ms a look it is 2 x 20 + 50 = 90 ms.
        g.met = r.ok && r.lastToPaintMs <= 2 * r.lookMs + 50.0;
        g.enforced = enforce;
        g.note = enforce ? QString() : notEnforced;
        report.add_goal(g);
    }
}

} // namespace bench
