#include "decode/ImageFormat.h"

#include "codecs/JpegMarkers.h"
#include "codecs/PngChunks.h"
#include "decode/PngDecode.h"

#include <algorithm>
#include <cstring>

namespace kepo {

namespace {

// A JPEG's bytes up to its first scan, or as far as its markers lead within
// the largest head followed (that of an embedded preview): all of them when
// it is in memory, else read in growing pieces.
QByteArray jpeg_head_bytes(const ByteSource &in)
{
    if (const QByteArray *whole = in.whole_bytes())
        return *whole;
    constexpr qint64 kMaxHead = 17LL * 1024 * 1024;
    QByteArray head;
    for (qint64 want = 64 * 1024;;) {
        qint64 got = head.size();
        head.resize(int(want));
        for (qint64 n = 1; got < want && n > 0; got += std::max<qint64>(0, n))
            n = in.read_at(got, head.data() + got, want - got);
        head.resize(int(got));
        JpegMarkers markers(head);
        while (markers.next()) {
        }
        if (markers.end() != JpegMarkers::End::CutShort || got < want || want == kMaxHead)
            return head;
        want = std::min(kMaxHead, std::max(markers.wanted(), 2 * want));
    }
}

} // namespace

bool is_png(const ByteSource &in)
{
    char head[8];
    return in.read_at(0, head, sizeof head) == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool png_chunks_fit(const ByteSource &in, bool toData)
{
    const qint64 fileSize = in.size();
    png::PngChunks chunks(png_read_from(in), 4096);
    chunks.pass(8);
    for (;;) {
        const qint64 pos = qint64(chunks.offset());
        std::uint32_t length, type;
        const png::PngChunks::Head head = chunks.next(&length, &type);
        if (head == png::PngChunks::Head::End)
            return true; // the end of the file: libpng says what it thinks of that
        if (head == png::PngChunks::Head::BadLength || qint64(length) + 12 > fileSize - pos)
            return false;
        if (type == png::kIEND || (toData && type == png::kIDAT))
            return true;
        chunks.pass(std::uint64_t(length) + 4);
    }
}

qint64 jpeg_head_length(const ByteSource &in)
{
    const QByteArray head = jpeg_head_bytes(in);
    JpegMarkers markers(head);
    while (markers.next()) {
    }
    return markers.jpeg() ? markers.offset() : 0;
}

JpegFrame read_jpeg_frame(const ByteSource &in)
{
    JpegFrame f;
    const QByteArray head = jpeg_head_bytes(in);
    JpegMarkers markers(head);
    while (markers.next()) {
        const int c = markers.code();
        const bool huffmanFrame = c == 0xC0 || c == 0xC1 || c == 0xC2;
        const bool arithmeticFrame = c == 0xC9 || c == 0xCA;
        if (!huffmanFrame && !arithmeticFrame) {
            if ((c >= 0xC3 && c <= 0xCF) && c != 0xC4 && c != 0xC8 && c != 0xCC)
                return f; // a frame type libjpeg does not decode
            continue;
        }
        // Sample precision, height, width, the number of components, three bytes each.
        const unsigned char *seg = markers.segment();
        const int n = markers.segment_length() >= 6 ? seg[5] : 0;
        if (n <= 0 || markers.segment_length() < 6 + 3 * qint64(n))
            return f;
        int sampling[256][2];
        for (int i = 0; i < n; ++i) {
            const int hv = seg[6 + 3 * i + 1];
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
    return f; // no frame header before the scan or the end: libjpeg refuses it
}

} // namespace kepo
