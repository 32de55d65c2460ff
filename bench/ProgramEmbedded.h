#pragma once
// The preview of a camera JPEG taken from the large preview it embeds.
#include "Measure.h"

#include <QString>

namespace bench {

struct EmbeddedFigures
{
    double warmRatio = 1e9; // preview with the embedded preview / without, file in the page cache
    double coldRatio = 1e9; // the same, the file's pages dropped before each run
};

// A copy of `jpeg` carrying, as cameras write it, an MPF large thumbnail
// (1920 x 1280 for a 24 MP photo; three quarters of its height for smaller
// ones) beside the file itself: the preview viewer opened on each,
// interleaved, with the file cached and with its pages dropped, and the
// bytes the program read. Adds its rows to `report` under "embedded LABEL".
EmbeddedFigures embedded_section(Report &report, const QString &label, const QString &jpeg, const QString &folder,
                                 int runs);

} // namespace bench
