/*
 * Turns image sizes, scales and scroll positions into whole pixels: window sizes and scroll values
 * are cut toward zero, scaled image sizes are rounded.
 */
#include "imaging/ImageGeometry.h"

#include <cmath>

namespace kepo {

int cut(double v) { return static_cast<int>(v); }

// 2.5 gives 3 and -2.5 gives -2.
int round_half_up(double v) { return static_cast<int>(std::floor(v + 0.5)); }

QSize scaled_size(const QSize &size, double factor)
{
    return QSize(round_half_up(size.width() * factor), round_half_up(size.height() * factor));
}

int scroll_value_after_step(int value, int pageStep, double factor)
{
    // The middle of the page is what scales: value 100 with a page of 400 and factor 1.5 gives 150
    // + 100 = 250, so the centre goes from 300 to 450.
    return cut(factor * value + (factor - 1) * pageStep / 2.0);
}

FitGeometry fit_to_height(const QSize &image, double height, const QSize &margin)
{
    FitGeometry g;
    g.perc = height / image.height();
    g.ww = image.width() * g.perc;
    g.window = QSize(cut(g.ww) + margin.width(), cut(height) + margin.height());
    return g;
}

bool zoom_in_allowed(double ww, double hh) { return ww < 1800 || hh < 1800; }

bool zoom_out_allowed(double ww, double hh) { return ww > 400 || hh > 400; }

bool zoom_out_enabled(double scaleFactor) { return scaleFactor > 0.15; }

} // namespace kepo
