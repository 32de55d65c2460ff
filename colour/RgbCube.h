#pragma once
#include "colour/ColourTables.h"

#include <QRgb>
#include <QtGlobal>

#include <vector>

// An RGB conversion as a 33 x 33 x 33 table, read with tetrahedral
// interpolation, as lcms2 itself precalculates table-based profiles.
namespace kepo {

class RgbCube
{
public:
    static constexpr int kGrid = 33;
    // `sample` converts `n` RGB triples in [0, 1] (R, G, B floats) in place.
    template <typename Sample> bool fill(Sample sample);
    // RGB32/ARGB32 pixels; `alpha` is or-ed into each alpha byte (0xFF000000:
    // opaque, 0: the input's kept).
    void apply(const QRgb *in, QRgb *out, int n, QRgb alpha) const;

private:
    std::vector<quint16> m_nodes; // R, G, B per node, 8.8 fixed point
};

template <typename Sample> bool RgbCube::fill(Sample sample)
{
    std::vector<float> grid(size_t(kGrid) * kGrid * kGrid * 3);
    size_t i = 0;
    for (int r = 0; r < kGrid; ++r)
        for (int g = 0; g < kGrid; ++g)
            for (int b = 0; b < kGrid; ++b) {
                grid[i++] = float(r) / (kGrid - 1);
                grid[i++] = float(g) / (kGrid - 1);
                grid[i++] = float(b) / (kGrid - 1);
            }
    if (!sample(grid.data(), int(grid.size() / 3)))
        return false;
    m_nodes.resize(grid.size());
    for (size_t k = 0; k < grid.size(); ++k)
        m_nodes[k] = to_fixed(grid[k]);
    return true;
}

} // namespace kepo
