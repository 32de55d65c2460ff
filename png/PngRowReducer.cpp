/*
 * Shrinks an image by a whole factor, each output pixel being the mean of a block of factor by
 * factor source pixels. Rows come in from top to bottom through add_row(), which adds them into
 * one row of per-channel sums. When a block of rows is full, or the image ends, flush() divides
 * the sums into an output row and clears them. Only that one row of sums is held, so rows can't be
 * skipped or given out of order.
 */
#include "png/PngRowReducer.h"

#include <algorithm>

namespace kepo::png {

// The output width is rounded up: 10 pixels by a factor of 4 give 3 columns, the last averaging
// only 2 pixels across.
PngRowReducer::PngRowReducer(std::uint32_t width, std::uint32_t height, int factor, int bytesPerPixel, bool alpha,
                             std::uint8_t *out, std::ptrdiff_t stride)
    : m_width(width), m_height(height), m_outWidth((width + std::uint32_t(factor) - 1) / std::uint32_t(factor)),
      m_factor(factor), m_bpp(bytesPerPixel), m_alpha(alpha), m_out(out), m_stride(stride),
      m_sums(std::size_t(m_outWidth) * std::size_t(bytesPerPixel), 0)
{}

namespace {

// Qt's qPremultiply, channel by channel.
inline std::uint32_t premultiplied(std::uint32_t v, std::uint32_t a)
{
    // Divides v * a by 255 with rounding, without a division: 200 at alpha 128 gives 25600 + 100 +
    // 128 = 25828, and 25828 >> 8 is 100.
    const std::uint32_t t = v * a;
    return (t + (t >> 8) + 0x80) >> 8;
}

} // namespace

void PngRowReducer::add_row(const std::uint8_t *row)
{
    const std::uint32_t f = std::uint32_t(m_factor);
    std::uint32_t *sum = m_sums.data();
    if (m_bpp == 1) {
        for (std::uint32_t x = 0, o = 0; x < m_width; x += f, ++o) {
            const std::uint32_t end = std::min(m_width, x + f);
            std::uint32_t s = 0;
            for (std::uint32_t i = x; i < end; ++i)
                s += row[i];
            sum[o] += s;
        }
    } else if (!m_alpha) {
        // The fourth sum stays 0 here; flush() writes 0xFF in its place.
        for (std::uint32_t x = 0, o = 0; x < m_width; x += f, ++o) {
            const std::uint32_t end = std::min(m_width, x + f);
            std::uint32_t b = 0, g = 0, r = 0;
            for (const std::uint8_t *p = row + 4 * x, *e = row + 4 * end; p < e; p += 4) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            sum[4 * o] += b;
            sum[4 * o + 1] += g;
            sum[4 * o + 2] += r;
        }
    } else {
        for (std::uint32_t x = 0, o = 0; x < m_width; x += f, ++o) {
            const std::uint32_t end = std::min(m_width, x + f);
            std::uint32_t b = 0, g = 0, r = 0, a = 0;
            for (const std::uint8_t *p = row + 4 * x, *e = row + 4 * end; p < e; p += 4) {
                const std::uint32_t al = p[3];
                // Colours are weighted by alpha before they are summed, so a transparent pixel's
                // hidden colour does not tint the mean. The output is therefore premultiplied.
                b += premultiplied(p[0], al);
                g += premultiplied(p[1], al);
                r += premultiplied(p[2], al);
                a += al;
            }
            sum[4 * o] += b;
            sum[4 * o + 1] += g;
            sum[4 * o + 2] += r;
            sum[4 * o + 3] += a;
        }
    }
    ++m_rows;
    // The last block may be short: 10 rows by 4 are flushed after rows 4, 8 and 10.
    if (++m_inBlock == f || m_rows == m_height)
        flush();
}

void PngRowReducer::flush()
{
    const std::uint32_t f = std::uint32_t(m_factor);
    // m_rows already counts the row just added, hence the - 1: after row 10 by a factor of 4, (10
    // - 1) / 4 is output row 2.
    std::uint8_t *out = m_out + std::ptrdiff_t((m_rows - 1) / f) * m_stride;
    const std::uint32_t *sum = m_sums.data();
    // Rounded division by a block's pixel count as a multiplication: exact
    // while sum * n stays below 2^40, and a sum is at most 255 n.
    const auto reciprocal = [](std::uint32_t n) { return ((std::uint64_t(1) << 40) + n - 1) / n; };
    const std::uint32_t nFull = f * m_inBlock;
    const std::uint64_t mFull = reciprocal(nFull);
    for (std::uint32_t o = 0; o < m_outWidth; ++o) {
        // The last column may be narrower, so it is divided by its own pixel count: for width 10,
        // factor 4 and o = 2, wide is 10 - 8 = 2.
        const std::uint32_t wide = std::min(f, m_width - o * f);
        const std::uint32_t n = wide * m_inBlock, half = n / 2;
        const std::uint64_t m = n == nFull ? mFull : reciprocal(n);
        const auto mean = [m, n, half](std::uint32_t v) {
            // Adding half rounds to nearest. From 65536 pixels a block, sum * n could pass the
            // 2^40 bound, so those blocks are divided plainly.
            return std::uint8_t(n < 65536 ? (std::uint64_t(v + half) * m) >> 40 : (v + half) / n);
        };
        if (m_bpp == 1) {
            out[o] = mean(sum[o]);
            continue;
        }
        std::uint8_t *p = out + 4 * o;
        const std::uint32_t *s = sum + 4 * o;
        p[0] = mean(s[0]);
        p[1] = mean(s[1]);
        p[2] = mean(s[2]);
        p[3] = m_alpha ? mean(s[3]) : 0xFF;
    }
    std::fill(m_sums.begin(), m_sums.end(), 0u);
    m_inBlock = 0;
}

} // namespace kepo::png
