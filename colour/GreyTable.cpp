/*
 * Converts rows of grey by table lookup; 32-bit pixels are looked up by their green byte, which
 * equals red and blue there.
 */
#include "colour/GreyTable.h"

namespace kepo {

void GreyTable::apply(const uchar *in, QRgb *out, int n) const
{
    for (int i = 0; i < n; ++i)
        out[i] = m_out[in[i]];
}

void GreyTable::apply(const QRgb *in, QRgb *out, int n, QRgb alpha) const
{
    for (int i = 0; i < n; ++i)
        out[i] = ((in[i] | alpha) & 0xFF000000u) | (m_out[qGreen(in[i])] & 0x00FFFFFFu);
}

} // namespace kepo
