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

class RgbCube
{
public:
    static constexpr int kGrid = 33;
    // `sample` converts `n` RGB triples in [0, 1] (R, G, B floats) in place.
    template <typename Sample> bool fill(Sample sample);
    // RGB32/ARGB32 pixels; the alpha byte is kept.
    void apply(const QRgb *in, QRgb *out, int n) const;

private:
    std::vector<quint16> m_nodes; // R, G, B per node, 8.8 fixed point
};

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
    void apply(const QRgb *in, QRgb *out, int n) const;

private:
    float m_lin[3][256] = {};
    float m_m[9] = {};
    uchar m_out[3][kOut] = {};
};

class GreyTable
{
public:
    template <typename Sample> bool fill(Sample sample);
    void apply(const uchar *in, QRgb *out, int n) const;
    // RGB32/ARGB32 pixels holding grey; the alpha byte is kept.
    void apply(const QRgb *in, QRgb *out, int n) const;

private:
    QRgb m_out[256] = {};
};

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

template <typename Sample> bool GreyTable::fill(Sample sample)
{
    float grey[256], rgb[256 * 3];
    for (int v = 0; v < 256; ++v)
        grey[v] = v / 255.0f;
    if (!sample(grey, rgb, 256))
        return false;
    for (int v = 0; v < 256; ++v)
        m_out[v] = qRgb((to_fixed(rgb[v * 3]) + 128) >> 8, (to_fixed(rgb[v * 3 + 1]) + 128) >> 8,
                        (to_fixed(rgb[v * 3 + 2]) + 128) >> 8);
    return true;
}

} // namespace kepo
