/*
 * Takes each pixel through the source curves, the matrix and the display's inverse curves, using
 * tables that fill() must have prepared.
 */
#include "colour/MatrixShaper.h"

namespace kepo {

void MatrixShaper::apply(const QRgb *in, QRgb *out, int n, QRgb alpha) const
{
    const float *m = m_m;
    constexpr float top = float(kOut - 1);
    // Clamping comes first to keep the index inside the table: 1.2 gives 16383, -0.1 gives 0 and
    // 0.5 gives 8192.
    const auto index = [](float v) { return int((v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v) * top + 0.5f); };
    for (int i = 0; i < n; ++i) {
        const QRgb px = in[i];
        const float r = m_lin[0][qRed(px)], g = m_lin[1][qGreen(px)], b = m_lin[2][qBlue(px)];
        const int R = m_out[0][index(m[0] * r + m[1] * g + m[2] * b)];
        const int G = m_out[1][index(m[3] * r + m[4] * g + m[5] * b)];
        const int B = m_out[2][index(m[6] * r + m[7] * g + m[8] * b)];
        out[i] = ((px | alpha) & 0xFF000000u) | (QRgb(R) << 16) | (QRgb(G) << 8) | QRgb(B);
    }
}

} // namespace kepo
