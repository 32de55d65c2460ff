#include "ProgramColour.h"

#include "ExamineList.h"
#include "ProgramExamine.h"

#include "colour/EmbeddedColour.h"

#include <QFile>

#include <cstdio>

namespace bench {

namespace {

const char *kProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

// `jpeg` with `icc` in APP2 segments right after SOI, as cameras write it.
QByteArray with_profile(const QByteArray &jpeg, const QByteArray &icc)
{
    return jpeg.left(2) + kepo::jpeg_icc_segments(icc) + jpeg.mid(2);
}

} // namespace

ColourFigures colour_section(Report &report, const QString &label, const QString &jpeg, const QString &folder, int runs)
{
    std::fprintf(stderr, "kepo_bench: colour %s\n", qPrintable(label));
    std::fflush(stderr);
    ColourFigures out;
    QFile plain(jpeg), profile(QString::fromLatin1(kProfile));
    const QString tagged = folder + "/adobe_rgb.jpg";
    QFile copy(tagged);
    if (!plain.open(QIODevice::ReadOnly) || !profile.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)
        || copy.write(with_profile(plain.readAll(), profile.readAll())) < 0 || !copy.flush()) {
        std::fprintf(stderr, "kepo_bench: cannot make the JPEG with a profile (%s)\n", kProfile);
        return out;
    }
    copy.close();

    // The examine step through the list window, as a double click runs it.
    ExamineList list(folder);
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
    fullInPlain.ms.assign(fullPlain.begin() + std::min<size_t>(1, fullPlain.size()), fullPlain.end());
    Mode fullInTagged{"full image in place, Adobe RGB profile", {}};
    fullInTagged.ms.assign(fullTagged.begin() + std::min<size_t>(1, fullTagged.size()), fullTagged.end());

    const QString section = "colour JPEG " + label;
    for (const Mode *m : {&previewPlain, &previewTagged, &fullInPlain, &fullInTagged})
        report.add_row(section, *m);
    bool failed = false;
    for (const Mode *m : {&previewPlain, &previewTagged, &examinePlain, &examineTagged, &fullInPlain, &fullInTagged})
        failed = failed || m->ms.empty() || m->min() < 0;
    if (failed) {
        std::fprintf(stderr, "kepo_bench: a run of the colour section failed\n");
        return out;
    }
    out.previewRatio = previewTagged.median() / previewPlain.median();
    out.fullRatio = fullInTagged.median() / fullInPlain.median();
    report.add_row(section, "preview with / without profile", QString::number(out.previewRatio, 'f', 3));
    report.add_row(section, "full image with / without profile", QString::number(out.fullRatio, 'f', 3));
    return out;
}

} // namespace bench
