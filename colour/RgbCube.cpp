#include "colour/RgbCube.h"

#include <algorithm>

namespace kepo {

namespace {

constexpr int kFracBits = 12;

// Where each 8-bit input falls on the grid: the node below and the
// fraction of the way to the next, in 1/4096.
struct GridPlaces
{
    int node[256];
    int frac[256];
    GridPlaces()
    {
        for (int v = 0; v < 256; ++v) {
            const int pos = (v * (RgbCube::kGrid - 1) << kFracBits) / 255;
            node[v] = std::min(pos >> kFracBits, RgbCube::kGrid - 2);
            frac[v] = pos - (node[v] << kFracBits);
        }
    }
};

const GridPlaces &places()
{
    static const GridPlaces p;
    return p;
}

// The tetrahedron of a cell that holds a point: the offsets of the corner
// nodes walked from c0 towards c111 in the order of the fractions, and the
// fractions in that order.
struct Tetrahedron
{
    int o1, o2, f1, f2, f3;
};

// For fractions `fa` >= `fb` along the axes of strides `sa` and `sb`, with
// `fc` along the third, of stride `sc`.
inline Tetrahedron tetrahedron(int fa, int fb, int fc, int sa, int sb, int sc)
{
    if (fb >= fc)
        return {sa, sa + sb, fa, fb, fc};
    if (fa >= fc)
        return {sa, sa + sc, fa, fc, fb};
    return {sc, sa + sc, fc, fa, fb};
}

} // namespace

void RgbCube::apply(const QRgb *in, QRgb *out, int n, QRgb alpha) const
{
    const GridPlaces &p = places();
    const quint16 *nodes = m_nodes.data();
    constexpr int sb = 3, sg = kGrid * 3, sr = kGrid * kGrid * 3;
    for (int i = 0; i < n; ++i) {
        const QRgb px = in[i];
        const int r = qRed(px), g = qGreen(px), b = qBlue(px);
        const int rx = p.frac[r], ry = p.frac[g], rz = p.frac[b];
        const quint16 *c0 = nodes + p.node[r] * sr + p.node[g] * sg + p.node[b] * sb;
        const Tetrahedron t = rx >= ry ? tetrahedron(rx, ry, rz, sr, sg, sb) : tetrahedron(ry, rx, rz, sg, sr, sb);
        const quint16 *c1 = c0 + t.o1, *c2 = c0 + t.o2, *c3 = c0 + sr + sg + sb;
        int rgb[3];
        for (int k = 0; k < 3; ++k) {
            const int v = (int(c0[k]) << kFracBits) + (int(c1[k]) - int(c0[k])) * t.f1
                          + (int(c2[k]) - int(c1[k])) * t.f2 + (int(c3[k]) - int(c2[k])) * t.f3;
            rgb[k] = std::clamp((v + (1 << (kFracBits + 7))) >> (kFracBits + 8), 0, 255);
        }
        out[i] = ((px | alpha) & 0xFF000000u) | (QRgb(rgb[0]) << 16) | (QRgb(rgb[1]) << 8) | QRgb(rgb[2]);
    }
}

} // namespace kepo
