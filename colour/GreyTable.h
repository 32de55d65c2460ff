#pragma once
#include "colour/ColourTables.h"

#include <QRgb>
#include <QtGlobal>

#include <vector>

// A grey conversion: a table of the 256 grey levels.
namespace kepo {

class GreyTable
{
public:
    template <typename Sample> bool fill(Sample sample);
    void apply(const uchar *in, QRgb *out, int n) const; // opaque
    // RGB32/ARGB32 pixels holding grey; `alpha` is or-ed into each alpha byte
    // (0xFF000000: opaque, 0: the input's kept).
    void apply(const QRgb *in, QRgb *out, int n, QRgb alpha) const;

private:
    QRgb m_out[256] = {};
};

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
