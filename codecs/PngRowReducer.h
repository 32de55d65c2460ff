#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Rows of pixels box-reduced by an integer factor as they come: every
// `factor` x `factor` block becomes one pixel, the mean of its pixels
// (rounded; the blocks at the right and bottom edges average what they
// have), so only the reduced image is ever held. Grey rows have one byte a
// pixel; 32-bit rows are QImage's RGB32 / ARGB32 words, and with `alpha`
// they are premultiplied before they are averaged, as Qt's own smooth
// scaling does, so the result is premultiplied.
namespace kepo::png {

class PngRowReducer
{
public:
    // Writes into `out` (rows `stride` bytes apart) of ceil(width / factor) x
    // ceil(height / factor) pixels.
    PngRowReducer(std::uint32_t width, std::uint32_t height, int factor, int bytesPerPixel, bool alpha,
                  std::uint8_t *out, std::ptrdiff_t stride);
    // The next row of the full image, `width` pixels.
    void add_row(const std::uint8_t *row);
    // The same from a PNG's own RGB row (three bytes a pixel, red first),
    // for opaque 32-bit output: no converted copy of the row is made.
    void add_rgb_row(const std::uint8_t *rgb);
    std::uint32_t rows_added() const { return m_rows; }

private:
    void flush();
    std::uint32_t m_width, m_height, m_outWidth;
    int m_factor, m_bpp;
    bool m_alpha;
    std::uint8_t *m_out;
    std::ptrdiff_t m_stride;
    std::uint32_t m_rows = 0, m_inBlock = 0;
    std::vector<std::uint32_t> m_sums;
};

} // namespace kepo::png
