#include "decode/ImageFormat.h"

#include "decode/ByteCursor.h"

#include <algorithm>
#include <cstring>

namespace kepo {

bool is_png(const ByteSource &in)
{
    char head[8];
    return in.read_at(0, head, sizeof head) == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool png_chunks_fit(const ByteSource &source, bool toData)
{
    ByteCursor in(source);
    const qint64 fileSize = source.size();
    in.skip(8);
    qint64 pos = 8;
    for (;;) {
        const qint64 length = in.get32();
        const qint64 type = in.get32();
        if (length < 0 || type < 0)
            return true; // the end of the file: libpng says what it thinks of that
        if (length > 0x7fffffff || length + 12 > fileSize - pos)
            return false;
        if (type == 0x49454e44 || (toData && type == 0x49444154)) // IEND, IDAT
            return true;
        in.skip(length + 4);
        pos += length + 12;
    }
}

qint64 jpeg_head_length(const ByteSource &source)
{
    ByteCursor in(source);
    if (in.get() != 0xFF || in.get() != 0xD8)
        return 0;
    for (;;) {
        int c = in.get();
        while (c >= 0 && c != 0xFF)
            c = in.get();
        const qint64 at = in.pos() - 1;
        while (c == 0xFF)
            c = in.get();
        if (c < 0 || c == 0xD9 || c == 0xDA)
            return at;
        if (c == 0 || c == 0x01 || (c >= 0xD0 && c <= 0xD7))
            continue;
        const int length = in.get16();
        if (length < 2)
            return at;
        in.skip(length - 2);
    }
}

JpegFrame read_jpeg_frame(const ByteSource &source)
{
    JpegFrame f;
    ByteCursor in(source);
    if (in.get() != 0xFF || in.get() != 0xD8)
        return f;
    for (;;) {
        // Like libjpeg: bytes before a marker are skipped, so are fill bytes.
        int c = in.get();
        while (c >= 0 && c != 0xFF)
            c = in.get();
        while (c == 0xFF)
            c = in.get();
        if (c < 0)
            return f;
        if (c == 0)
            continue; // a stuffed zero, not a marker
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD7))
            continue; // markers without a length
        if (c == 0xD8 || c == 0xD9 || c == 0xDA)
            return f; // no frame header before the scan or the end: libjpeg refuses it
        const int length = in.get16();
        if (length < 2)
            return f;
        const bool huffmanFrame = c == 0xC0 || c == 0xC1 || c == 0xC2;
        const bool arithmeticFrame = c == 0xC9 || c == 0xCA;
        if (!huffmanFrame && !arithmeticFrame) {
            if ((c >= 0xC3 && c <= 0xCF) && c != 0xC4 && c != 0xC8 && c != 0xCC)
                return f; // a frame type libjpeg does not decode
            in.skip(length - 2);
            continue;
        }
        in.get();   // sample precision
        in.get16(); // height
        in.get16(); // width
        const int n = in.get();
        if (n <= 0)
            return f;
        int sampling[256][2];
        for (int i = 0; i < n; ++i) {
            in.get();
            const int hv = in.get();
            in.get();
            if (hv < 0)
                return f;
            const int h = std::max(1, hv >> 4), v = std::max(1, hv & 15);
            if (i == 0) {
                f.h1 = h;
                f.v1 = v;
            }
            f.hmax = std::max(f.hmax, h);
            f.vmax = std::max(f.vmax, v);
            sampling[i][0] = h;
            sampling[i][1] = v;
        }
        f.samples = 0;
        for (int i = 0; i < n; ++i)
            f.samples += double(sampling[i][0] * sampling[i][1]) / (f.hmax * f.vmax);
        f.found = true;
        f.arithmetic = arithmeticFrame;
        f.progressive = c == 0xC2 || c == 0xCA;
        f.components = n;
        return f;
    }
}

} // namespace kepo
