#pragma once
// The cost of showing an image in the display's colours.
#include "Measure.h"

#include <QString>

namespace bench {

struct ColourFigures
{
    double previewRatio = 1e9; // preview painted, with the profile / without
    double fullRatio = 1e9;    // zoom viewer's full image in place, with / without
};

// A copy of `jpeg` with the Adobe-RGB-compatible profile embedded beside the
// file itself (no profile): preview and zoom viewer, interleaved. Adds its
// rows to `report` under "colour LABEL".
ColourFigures colour_section(Report &report, const QString &label, const QString &jpeg, const QString &folder,
                             int runs);

} // namespace bench
