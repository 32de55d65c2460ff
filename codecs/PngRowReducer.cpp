/*
 * Adds each incoming row into a single line of running sums, one per output pixel and channel, so
 * memory use does not grow with the height. add_row() and add_rgb_row() differ only in how they
 * read their input: both fill the same sums, advance the same row counters and call flush() when a
 * block's last row is in. flush() divides the sums by the pixels they hold, writes one output row
 * and clears them. Rows have to come from top to bottom, since the row count alone picks the
 * output row.
 */
#include "codecs/PngRowReducer.h"

#include <algorithm>

namespace kepo::png {

// The output width is rounded up so that a partial block at the right edge gets its own pixel:
// width 10 by factor 4 gives (10 + 3) / 4 = 3.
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
    // Divides by 255 with shifts: v = 200, a = 128 gives t = 25600, then (25600 + 100 + 128) >> 8
    // = 100. With a = 255 every v comes back unchanged.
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
    // The last row flushes even a block that is not full, so the bottom edge is written without a
    // closing call.
    if (++m_inBlock == f || m_rows == m_height)
        flush();
}

void PngRowReducer::add_rgb_row(const std::uint8_t *rgb)
{
    const std::uint32_t f = std::uint32_t(m_factor);
    std::uint32_t *sum = m_sums.data();
    std::uint32_t o = 0, x = 0;
    if (f == 2) {
        // Whole pairs only: an odd last column is left to the loop below, which goes on from the
        // same x, o and rgb. Width 5 takes two pairs here and one single pixel there.
        for (; x + 2 <= m_width; x += 2, ++o, rgb += 6) {
            sum[4 * o] += std::uint32_t(rgb[2]) + rgb[5];
            sum[4 * o + 1] += std::uint32_t(rgb[1]) + rgb[4];
            sum[4 * o + 2] += std::uint32_t(rgb[0]) + rgb[3];
        }
    }
    for (; x < m_width; x += f, ++o) {
        const std::uint32_t end = std::min(m_width, x + f);
        std::uint32_t b = 0, g = 0, r = 0;
        for (std::uint32_t i = x; i < end; ++i, rgb += 3) {
            r += rgb[0];
            g += rgb[1];
            b += rgb[2];
        }
        sum[4 * o] += b;
        sum[4 * o + 1] += g;
        sum[4 * o + 2] += r;
    }
    ++m_rows;
    if (++m_inBlock == f || m_rows == m_height)
        flush();
}

void PngRowReducer::flush()
{
    const std::uint32_t f = std::uint32_t(m_factor);
    // m_rows already counts the row just added, hence the - 1: with factor 4, rows 1 to 4 go to
    // output row 0 and row 5 to output row 1.
    std::uint8_t *out = m_out + std::ptrdiff_t((m_rows - 1) / f) * m_stride;
    const std::uint32_t *sum = m_sums.data();
    // Rounded division by a block's pixel count as a multiplication: exact
    // while sum * n stays below 2^40, and a sum is at most 255 n.
    const auto reciprocal = [](std::uint32_t n) { return ((std::uint64_t(1) << 40) + n - 1) / n; };
    const std::uint32_t nFull = f * m_inBlock;
    const std::uint64_t mFull = reciprocal(nFull);
    const auto put = [&](std::uint32_t o, std::uint32_t n, std::uint64_t m) {
        const std::uint32_t half = n / 2;
        // Half the count is added first, to round to nearest: a sum of 10 over n = 4 gives (12 *
        // 2^38) >> 40 = 3. Blocks of 65536 pixels or more take the plain division, which has no
        // such bound.
        const auto mean = [m, n, half](std::uint32_t v) {
            return std::uint8_t(n < 65536 ? (std::uint64_t(v + half) * m) >> 40 : (v + half) / n);
        };
        if (m_bpp == 1) {
            out[o] = mean(sum[o]);
            return;
        }
        std::uint8_t *p = out + 4 * o;
        const std::uint32_t *s = sum + 4 * o;
        p[0] = mean(s[0]);
        p[1] = mean(s[1]);
        p[2] = mean(s[2]);
        p[3] = m_alpha ? mean(s[3]) : 0xFF;
    };
    const std::uint32_t fullBlocks = m_width / f;
    std::uint32_t o = 0;
    if (m_bpp == 4 && nFull < 65536) {
        // The usual case, written out so that it compiles to a tight loop.
        const std::uint32_t half = nFull / 2;
        for (; o < fullBlocks; ++o) {
            std::uint8_t *p = out + 4 * o;
            const std::uint32_t *s = sum + 4 * o;
            p[0] = std::uint8_t((std::uint64_t(s[0] + half) * mFull) >> 40);
            p[1] = std::uint8_t((std::uint64_t(s[1] + half) * mFull) >> 40);
            p[2] = std::uint8_t((std::uint64_t(s[2] + half) * mFull) >> 40);
            p[3] = m_alpha ? std::uint8_t((std::uint64_t(s[3] + half) * mFull) >> 40) : 0xFF;
        }
    }
    for (; o < fullBlocks; ++o)
        put(o, nFull, mFull);
    if (fullBlocks < m_outWidth) {
        // The right edge divides by the pixels it really has: width 10, factor 4 and 4 rows leave
        // 2 columns, so n = 8 and not 16.
        const std::uint32_t n = (m_width - fullBlocks * f) * m_inBlock;
        put(fullBlocks, n, reciprocal(n));
    }
    std::fill(m_sums.begin(), m_sums.end(), 0u);
    m_inBlock = 0;
}

} // namespace kepo::png
