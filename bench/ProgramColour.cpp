/*
 * Compares how long a JPEG takes to show with and without an embedded colour profile. It writes
 * the tagged copy, runs preview and zoom viewer on both files in turn, adds the rows and divides
 * the medians. The plain file must lie in `folder` too, because the zoom viewer finds its file by
 * name in the window's list.
 */
#include "ProgramColour.h"

#include "BenchImages.h"
#include "ExamineList.h"
#include "ProgramExamine.h"

#include <cstdio>

namespace bench {

ColourFigures colour_section(Report &report, const QString &label, const QString &jpeg, const QString &folder, int runs)
{
    std::fprintf(stderr, "kepo_bench: colour %s\n", qPrintable(label));
    std::fflush(stderr);
    // The ratios stay at 1e9 on every early return, so a failed section cannot pass for a fast
    // one.
    ColourFigures out;
    const QByteArray plain = read_file(jpeg), icc = read_file(kAdobeRgbProfile);
    const QString tagged = folder + "/adobe_rgb.jpg";
    if (plain.isEmpty() || icc.isEmpty() || !write_file(tagged, with_icc_profile(plain, icc))) {
        std::fprintf(stderr, "kepo_bench: cannot make the JPEG with a profile (%s)\n", kAdobeRgbProfile);
        return out;
    }

    // The examine step through the list window, as a double click runs it.
    ExamineList list(folder);
    // The folder was listed just now, after the tagged copy was written; a list made earlier would
    // lack that file.
    if (!list.ok()) {
        std::fprintf(stderr, "kepo_bench: no list window for the colour section\n");
        return out;
    }
    std::vector<double> fullPlain, fullTagged, sharp;
    Mode previewPlain{"preview painted, no profile", [&] { return preview_painted(jpeg); }};
    Mode previewTagged{"preview painted, Adobe RGB profile", [&] { return preview_painted(tagged); }};
    Mode examinePlain{"zoom viewer, no profile", [&] { return examine_painted(list, jpeg, &fullPlain, &sharp); }};
    Mode examineTagged{"zoom viewer, Adobe RGB profile",
                       [&] { return examine_painted(list, tagged, &fullTagged, &sharp); }};
    run_interleaved({&previewPlain, &previewTagged, &examinePlain, &examineTagged}, runs);
    // The first entries are from the unmeasured warm-up run.
    Mode fullInPlain{"full image in place, no profile", {}};
    // Five rounds leave six entries, of which five are kept. The min keeps the iterator in range
    // when nothing was recorded, and the empty mode then counts as failed.
    fullInPlain.ms.assign(fullPlain.begin() + std::min<size_t>(1, fullPlain.size()), fullPlain.end());
    Mode fullInTagged{"full image in place, Adobe RGB profile", {}};
    fullInTagged.ms.assign(fullTagged.begin() + std::min<size_t>(1, fullTagged.size()), fullTagged.end());

    const QString section = "colour JPEG " + label;
    for (const Mode *m : {&previewPlain, &previewTagged, &fullInPlain, &fullInTagged})
        report.add_row(section, *m);
    if (any_failed({&previewPlain, &previewTagged, &examinePlain, &examineTagged, &fullInPlain, &fullInTagged})) {
        std::fprintf(stderr, "kepo_bench: a run of the colour section failed\n");
        return out;
    }
    // 52 ms with the profile against 50 ms without gives 1.04.
    out.previewRatio = previewTagged.median() / previewPlain.median();
    out.fullRatio = fullInTagged.median() / fullInPlain.median();
    report.add_row(section, "preview with / without profile", QString::number(out.previewRatio, 'f', 3));
    report.add_row(section, "full image with / without profile", QString::number(out.fullRatio, 'f', 3));
    return out;
}

} // namespace bench
