/*
 * Converts runs of pixels from tables sampled beforehand: a cube of nodes, curves around a matrix,
 * or a list of greys. The tables have to be filled first, by the fill templates, which store their
 * output samples by way of to_fixed; the apply methods then only read them. Each pixel is read
 * before its result is written, so the QRgb versions can work in place.
 */
#include "imaging/ColourTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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
            // Stopping at node 31 leaves 255 an upper neighbour: its pos is 32 * 4096, so it gets
            // node 31 with fraction 4096, which is all of node 32. For 100, pos is 51400: node 12,
            // fraction 2248.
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

quint16 to_fixed(float v)
{
    // Out of the display's gamut is clipped to it; NaN counts as 0.
    const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    // 1.0 becomes 65280, which fits 16 bits, and 0.5 becomes 32640, that is 127.5 in 8.8.
    return quint16(std::lround(c * 255.0f * 256.0f));
}

void RgbCube::apply(const QRgb *in, QRgb *out, int n) const
{
    const GridPlaces &p = places();
    const quint16 *nodes = m_nodes.data();
    // Red is the slowest index and blue the fastest, the order in which fill writes the nodes.
    constexpr int sb = 3, sg = kGrid * 3, sr = kGrid * kGrid * 3;
    for (int i = 0; i < n; ++i) {
        const QRgb px = in[i];
        const int r = qRed(px), g = qGreen(px), b = qBlue(px);
        const int rx = p.frac[r], ry = p.frac[g], rz = p.frac[b];
        const quint16 *c0 = nodes + p.node[r] * sr + p.node[g] * sg + p.node[b] * sb;
        // The tetrahedron of the cell that holds the point: the corner
        // nodes walked from c0 to c111 in the order of the fractions.
        int o1, o2, f1, f2, f3;
        // Each case leaves f1 >= f2 >= f3: fractions 1000, 3000, 2000 for red, green, blue step
        // along green, then blue, then red. Ties may fall either way, as the node in between then
        // has weight 0.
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
            // Drops the 12 fraction bits and the nodes' 8 after adding half: 32640 at all four
            // corners gives 128.
            rgb[k] = std::clamp((v + (1 << (kFracBits + 7))) >> (kFracBits + 8), 0, 255);
        }
        out[i] = (px & 0xFF000000u) | (QRgb(rgb[0]) << 16) | (QRgb(rgb[1]) << 8) | QRgb(rgb[2]);
    }
}

void MatrixShaper::apply(const QRgb *in, QRgb *out, int n) const
{
    const float *m = m_m;
    constexpr float top = float(kOut - 1);
    // Clamped before scaling, so that the index stays within 0 to 16383; 0.5 gives 8192.
    const auto index = [](float v) { return int((v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v) * top + 0.5f); };
    for (int i = 0; i < n; ++i) {
        const QRgb px = in[i];
        const float r = m_lin[0][qRed(px)], g = m_lin[1][qGreen(px)], b = m_lin[2][qBlue(px)];
        const int R = m_out[0][index(m[0] * r + m[1] * g + m[2] * b)];
        const int G = m_out[1][index(m[3] * r + m[4] * g + m[5] * b)];
        const int B = m_out[2][index(m[6] * r + m[7] * g + m[8] * b)];
        out[i] = (px & 0xFF000000u) | (QRgb(R) << 16) | (QRgb(G) << 8) | QRgb(B);
    }
}

void GreyTable::apply(const uchar *in, QRgb *out, int n) const
{
    for (int i = 0; i < n; ++i)
        out[i] = m_out[in[i]];
}

void GreyTable::apply(const QRgb *in, QRgb *out, int n) const
{
    // The channels of a grey pixel are equal, so one is enough as the index.
    for (int i = 0; i < n; ++i)
        out[i] = (in[i] & 0xFF000000u) | (m_out[qGreen(in[i])] & 0x00FFFFFFu);
}

} // namespace kepo
