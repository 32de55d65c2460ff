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
        // The tetrahedron of the cell that holds the point: the corner
        // nodes walked from c0 to c111 in the order of the fractions.
        int o1, o2, f1, f2, f3;
        if (rx >= ry) {
            if (ry >= rz) {
                o1 = sr, o2 = sr + sg, f1 = rx, f2 = ry, f3 = rz;
            } else if (rx >= rz) {
                o1 = sr, o2 = sr + sb, f1 = rx, f2 = rz, f3 = ry;
            } else {
                o1 = sb, o2 = sr + sb, f1 = rz, f2 = rx, f3 = ry;
            }
        } else {
            if (rx >= rz) {
                o1 = sg, o2 = sr + sg, f1 = ry, f2 = rx, f3 = rz;
            } else if (ry >= rz) {
                o1 = sg, o2 = sg + sb, f1 = ry, f2 = rz, f3 = rx;
            } else {
                o1 = sb, o2 = sg + sb, f1 = rz, f2 = ry, f3 = rx;
            }
        }
        const quint16 *c1 = c0 + o1, *c2 = c0 + o2, *c3 = c0 + sr + sg + sb;
        int rgb[3];
        for (int k = 0; k < 3; ++k) {
            const int v = (int(c0[k]) << kFracBits) + (int(c1[k]) - int(c0[k])) * f1 + (int(c2[k]) - int(c1[k])) * f2
                          + (int(c3[k]) - int(c2[k])) * f3;
            rgb[k] = std::clamp((v + (1 << (kFracBits + 7))) >> (kFracBits + 8), 0, 255);
        }
        out[i] = ((px | alpha) & 0xFF000000u) | (QRgb(rgb[0]) << 16) | (QRgb(rgb[1]) << 8) | QRgb(rgb[2]);
    }
}

} // namespace kepo
