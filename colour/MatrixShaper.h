#pragma once
#include "colour/ColourTables.h"

#include <QRgb>
#include <QtGlobal>

#include <vector>

namespace kepo {

// The common case, both profiles of the matrix/curve kind: each channel
// through the source's curve, one 3 x 3 matrix (source to PCS to display),
// the display's inverse curve from a fine table; out of the display's gamut
// is clipped, as lcms2 does.
class MatrixShaper
{
public:
    static constexpr int kOut = 16384;
    // `curves` of the source (R, G, B) take [0, 1] to linear light;
    // `inverse` of the display take linear light back; `m` is row-major.
    template <typename Curve, typename Inverse> void fill(Curve curves, Inverse inverse, const double m[9]);
    // RGB32/ARGB32 pixels; `alpha` is or-ed into each alpha byte (0xFF000000:
    // opaque, 0: the input's kept).
    void apply(const QRgb *in, QRgb *out, int n, QRgb alpha) const;

private:
    float m_lin[3][256] = {};
    float m_m[9] = {};
    uchar m_out[3][kOut] = {};
};

template <typename Curve, typename Inverse> void MatrixShaper::fill(Curve curves, Inverse inverse, const double m[9])
{
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v)
            m_lin[c][v] = float(curves(c, v / 255.0));
        for (int i = 0; i < kOut; ++i)
            m_out[c][i] = uchar((to_fixed(float(inverse(c, double(i) / (kOut - 1)))) + 128) >> 8);
    }
    for (int i = 0; i < 9; ++i)
        m_m[i] = float(m[i]);
}

} // namespace kepo
