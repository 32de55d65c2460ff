/*
 * Turns scaled image sizes into whole pixels by two different rules: scaled_size rounds, while the
 * window of fit_to_height is cut.
 */
#include "decode/ShownSize.h"

#include <cmath>

namespace kepo {

int cut(double v) { return static_cast<int>(v); }

// Gives 3 for 2.5 and -2 for -2.5.
int round_half_up(double v) { return static_cast<int>(std::floor(v + 0.5)); }

QSize scaled_size(const QSize &size, double factor)
{
    return QSize(round_half_up(size.width() * factor), round_half_up(size.height() * factor));
}

FitGeometry fit_to_height(const QSize &image, double height, const QSize &margin)
{
    FitGeometry g;
    g.perc = height / image.height();
    g.ww = image.width() * g.perc;
    g.window = QSize(cut(g.ww) + margin.width(), cut(height) + margin.height());
    return g;
}

} // namespace kepo
