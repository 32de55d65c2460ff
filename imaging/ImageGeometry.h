#pragma once
#include <QSize>

// Size and scale arithmetic of the image viewers, kept free of widgets so
// that it can be checked on its own.
namespace kepo {

inline constexpr double kPreviewHeight = 500.0; // preview: shown height
inline constexpr QSize kPreviewMargin{3, 3};    // preview window beyond the cut image size
inline constexpr double kZoomHeight = 600.0;    // zoom viewer: height at opening
inline constexpr QSize kZoomMargin{18, 40};     // zoom window beyond the cut image size at opening
inline constexpr double kZoomInStep = 1.1;
inline constexpr double kZoomOutStep = 0.9;

// int(): the fraction is cut off toward zero (-2.5 gives -2).
int cut(double v);

// Nearest whole number, halves upward.
int round_half_up(double v);

// `size` times `factor`, each dimension rounded halves upward.
QSize scaled_size(const QSize &size, double factor);

// Scroll bar value that keeps the visible part centred across a scale step
// by `factor`; the bar itself then clamps it to its range.
int scroll_value_after_step(int value, int pageStep, double factor);

// An image brought to `height` pixels high: the scale, the scaled width and
// the window size (cut scaled size plus `margin`).
struct FitGeometry
{
    double perc = 0.0;
    double ww = 0.0;
    QSize window;
};
// `image` must have a height above 0.
FitGeometry fit_to_height(const QSize &image, double height, const QSize &margin);

// Zoom steps: either tracked dimension alone allows a step.
bool zoom_in_allowed(double ww, double hh);
bool zoom_out_allowed(double ww, double hh);
// " zoom - " stays usable only above this scale.
bool zoom_out_enabled(double scaleFactor);

} // namespace kepo
