#pragma once
#include <QSize>

// The size an image is shown at, which the viewers lay out and the preview
// decodes aim at, so that both come to the same pixels.
namespace kepo {

inline constexpr double kPreviewHeight = 500.0; // preview: shown height

// int(): the fraction is cut off toward zero (-2.5 gives -2).
int cut(double v);

// Nearest whole number, halves upward.
int round_half_up(double v);

// `size` times `factor`, each dimension rounded halves upward.
QSize scaled_size(const QSize &size, double factor);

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

} // namespace kepo
