#pragma once
#include <QRgb>
#include <QtGlobal>

#include <vector>

// Conversions sampled once from lcms2 (at full float precision) and then
// applied without it: lcms2's own 8-bit path runs at about 40 megapixels a
// second on this kind of machine, which would cost a preview a tenth of its
// decode. An RGB conversion becomes a 33 x 33 x 33 table read with
// tetrahedral interpolation, as lcms2 itself precalculates table-based
// profiles; a grey one a table of the 256 grey levels.
namespace kepo {

// A colour value in [0, 1] as 8.8 fixed point, clipped to that range.
quint16 to_fixed(float v);

// Whether `apply` leaves every colour of a grid within one code value.
template <typename Apply> bool leaves_colours_alone(Apply apply)
{
    std::vector<QRgb> grid, out;
    for (int r = 0; r <= 255; r += 15)
        for (int g = 0; g <= 255; g += 15)
            for (int b = 0; b <= 255; b += 15)
                grid.push_back(qRgb(r, g, b));
    out.resize(grid.size());
    apply(grid.data(), out.data(), int(grid.size()));
    for (size_t i = 0; i < grid.size(); ++i) {
        if (qAbs(qRed(out[i]) - qRed(grid[i])) > 1 || qAbs(qGreen(out[i]) - qGreen(grid[i])) > 1
            || qAbs(qBlue(out[i]) - qBlue(grid[i])) > 1)
            return false;
    }
    return true;
}

} // namespace kepo
