#pragma once
#include "decode/ShownSize.h"

#include <QSize>

// Size and scale arithmetic of the image viewers beyond the shown size,
// kept free of widgets so that it can be checked on its own.
namespace kepo {

inline constexpr QSize kPreviewMargin{3, 3}; // preview window beyond the cut image size
inline constexpr double kZoomHeight = 600.0; // zoom viewer: height at opening
inline constexpr QSize kZoomMargin{18, 40};  // zoom window beyond the cut image size at opening
inline constexpr double kZoomInStep = 1.1;
inline constexpr double kZoomOutStep = 0.9;

// Scroll bar value that keeps the visible part centred across a scale step
// by `factor`; the bar itself then clamps it to its range.
int scroll_value_after_step(int value, int pageStep, double factor);

// Zoom steps: either tracked dimension alone allows a step.
bool zoom_in_allowed(double ww, double hh);
bool zoom_out_allowed(double ww, double hh);
// " zoom - " stays usable only above this scale.
bool zoom_out_enabled(double scaleFactor);

} // namespace kepo
