/*
 * Scroll and zoom limits as pure functions of their arguments.
 */
#include "viewers/ImageGeometry.h"

namespace kepo {

int scroll_value_after_step(int value, int pageStep, double factor)
{
    // Value 100, page 400, factor 1.1: 110 + 20 = 130, so the centre moves from 300 to 330.
    return cut(factor * value + (factor - 1) * pageStep / 2.0);
}

bool zoom_in_allowed(double ww, double hh) { return ww < 1800 || hh < 1800; }

bool zoom_out_allowed(double ww, double hh) { return ww > 400 || hh > 400; }

bool zoom_out_enabled(double scaleFactor) { return scaleFactor > 0.15; }

} // namespace kepo
