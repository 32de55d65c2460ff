/*
 * Judges from a file's size and first bytes whether it could hold the pixels its header claims, so
 * a tiny file declaring a huge image is turned down before decoding. The bounds are loose: true
 * promises nothing about the data.
 */
#include "decode/HeaderCheck.h"

#include <algorithm>
#include <cstring>

namespace kepo {

namespace {
qint64 ceil_div(qint64 a, qint64 b) { return (a + b - 1) / b; }
} // namespace

double png_raw_bytes(const QSize &size, int bitsPerPixel, bool interlaced)
{
    // A filter byte precedes each row's packed pixels: 10 pixels at 1 bit take 1 + 2 = 3 bytes. An
    // empty pass has none.
    const auto rows = [bitsPerPixel](qint64 w, qint64 h) {
        return w > 0 && h > 0 ? double(h) * double(1 + ceil_div(w * bitsPerPixel, 8)) : 0.0;
    };
    const qint64 w = size.width(), h = size.height();
    if (!interlaced)
        return rows(w, h);
    // Adam7's passes: first column, first row, column step, row step.
    static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    double total = 0;
    for (const auto &p : pass)
        total += rows(ceil_div(std::max<qint64>(0, w - p[0]), p[2]), ceil_div(std::max<qint64>(0, h - p[1]), p[3]));
    return total;
}

bool file_can_hold(const ByteSource &in, qint64 fileSize, const QSize &raw, const JpegFrame &f)
{
    unsigned char head[29];
    const qint64 n = in.read_at(0, reinterpret_cast<char *>(head), sizeof head);
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8) {
        // Arithmetic coding can spend under a bit on a block, so size proves nothing.
        if (f.found && f.arithmetic)
            return true;
        qint64 w = raw.width(), h = raw.height();
        if (f.found) {
            w = ceil_div(w * f.h1, f.hmax);
            h = ceil_div(h * f.v1, f.vmax);
        }
        const double blocks = double(ceil_div(w, 8)) * double(ceil_div(h, 8));
        // Huffman coding spends at least one bit on each 8x8 block.
        return double(fileSize) * 8 >= blocks;
    }
    if (n == qint64(sizeof head) && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0
        && std::memcmp(head + 12, "IHDR", 4) == 0) {
        const int depth = std::max(1, int(head[24]));
        int channels = 1;
        switch (head[25]) {
        case 2: channels = 3; break;
        case 4: channels = 2; break;
        case 6: channels = 4; break;
        default: break; // grey, palette, or unknown: the smallest bound
        }
        // Deflate shrinks data at most 1032 to 1.
        return double(fileSize) * 1032 >= png_raw_bytes(raw, depth * channels, head[28] == 1);
    }
    // Other formats, and failed or short reads, pass unjudged.
    return true;
}

} // namespace kepo
