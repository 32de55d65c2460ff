#include "colour/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kepo {

quint16 to_fixed(float v)
{
    // Out of the display's gamut is clipped to it; NaN counts as 0.
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    return quint16(std::lround(c * 255.0f * 256.0f));
}

} // namespace kepo
