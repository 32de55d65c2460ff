#include "decode/ImageDecode.h"

#include "codecs/JpegMarkers.h"
#include "codecs/PngChunks.h"
#include "colour/ColourTransform.h"
#include "compat/QtCompat.h"
#include "decode/EmbeddedPreview.h"
#include "decode/JpegDirect.h"
#include "decode/JpegMemory.h"
#include "decode/JpegRead.h"
#include "decode/PngDecode.h"
#include "decode/StoppableDevice.h"
#include "files/RegularFile.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace kepo {

namespace {

// Where an image's bytes come from: its descriptor, or memory when the
// reading stage has read the file already.
struct FileSource
{
    int fd = -1;
    const QByteArray *mem = nullptr;

    qint64 read_at(void *to, qint64 n, qint64 offset) const
    {
        if (mem) {
            n = std::max<qint64>(0, std::min(n, qint64(mem->size()) - offset));
            if (n > 0)
                std::memcpy(to, mem->constData() + offset, size_t(n));
            return n;
        }
        ssize_t got;
        do {
            got = ::pread(fd, to, size_t(n), off_t(offset));
        } while (got < 0 && errno == EINTR);
        return got;
    }
};

// The PNG reader's view of a source.
png::ReadAt read_from(const FileSource &src)
{
    return [&src](std::uint64_t at, std::uint8_t *to, std::size_t n) -> long long {
        return src.read_at(to, qint64(n), qint64(at));
    };
}

// False when a chunk of the PNG claims more bytes than the file has left.
// libpng allocates a chunk's length before reading it, so a 300-byte file
// whose text chunk claims a gigabyte costs a gigabyte. Goes up to the image
// data when `toData` (what reading the header parses), else to the end.
// A PNG cut short is unreadable anyway.
bool png_chunks_fit(const FileSource &src, qint64 fileSize, bool toData)
{
    png::PngChunks chunks(read_from(src), 4096);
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

// What a PNG's chunks before its image data say about its pixels.
struct PngHead
{
    bool found = false;
    int depth = 8, colourType = 2;
    bool transparency = false; // a tRNS chunk
    qint64 length = 0;         // bytes before the first IDAT chunk
};

PngHead read_png_head(const FileSource &src)
{
    PngHead h;
    png::PngChunks chunks(read_from(src), 4096);
    chunks.pass(8);
    for (;;) {
        h.length = qint64(chunks.offset());
        std::uint32_t length, type;
        const png::PngChunks::Head head = chunks.next(&length, &type);
        if (head == png::PngChunks::Head::End || head == png::PngChunks::Head::BadLength || type == png::kIDAT
            || type == png::kIEND)
            return h;
        if (type == png::kIHDR && length >= 13) {
            std::uint8_t ihdr[10];
            if (!chunks.read(ihdr, sizeof ihdr))
                return h;
            h.depth = ihdr[8];
            h.colourType = ihdr[9];
            h.found = true;
            chunks.pass(length - sizeof ihdr + 4);
            continue;
        }
        if (type == png::kTRNS)
            h.transparency = true;
        chunks.pass(std::uint64_t(length) + 4);
    }
}

// A JPEG's bytes up to its first scan, or as far as its markers lead within
// the largest head followed (that of an embedded preview): all of them when
// it is in memory, else read in growing pieces.
QByteArray jpeg_head_bytes(const FileSource &src)
{
    if (src.mem)
        return *src.mem;
    constexpr qint64 kMaxHead = 17LL * 1024 * 1024;
    QByteArray head;
    for (qint64 want = 64 * 1024;;) {
        qint64 got = head.size();
        head.resize(int(want));
        for (qint64 n = 1; got < want && n > 0; got += std::max<qint64>(0, n))
            n = src.read_at(head.data() + got, want - got, got);
        head.resize(int(got));
        JpegMarkers markers(head);
        while (markers.next()) {
        }
        if (markers.end() != JpegMarkers::End::CutShort || got < want || want == kMaxHead)
            return head;
        want = std::min(kMaxHead, std::max(markers.wanted(), 2 * want));
    }
}

// Bytes of a JPEG before its first scan: where its profile and EXIF are.
qint64 jpeg_head_length(const FileSource &src)
{
    const QByteArray head = jpeg_head_bytes(src);
    JpegMarkers markers(head);
    while (markers.next()) {
    }
    return markers.jpeg() ? markers.offset() : 0;
}

// What a JPEG's frame header says about its coding.
struct JpegFrame
{
    bool found = false;
    bool arithmetic = false;
    bool progressive = false;
    int components = 0;
    int h1 = 1, v1 = 1, hmax = 1, vmax = 1; // sampling of the first component, and the largest
    double samples = 1;                     // samples per pixel, all components together
};

JpegFrame read_jpeg_frame(const FileSource &src)
{
    JpegFrame f;
    const QByteArray head = jpeg_head_bytes(src);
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

qint64 ceil_div(qint64 a, qint64 b) { return (a + b - 1) / b; }

// Bytes of filtered rows that a PNG of `size` inflates to: one filter byte
// per row, and an interlaced image's seven passes each in rows of their own.
double png_raw_bytes(const QSize &size, int bitsPerPixel, bool interlaced)
{
    const auto rows = [bitsPerPixel](qint64 w, qint64 h) {
        return w > 0 && h > 0 ? double(h) * double(1 + ceil_div(w * bitsPerPixel, 8)) : 0.0;
    };
    const qint64 w = size.width(), h = size.height();
    if (!interlaced)
        return rows(w, h);
    static const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                   {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    double total = 0;
    for (const auto &p : pass)
        total += rows(ceil_div(std::max<qint64>(0, w - p[0]), p[2]), ceil_div(std::max<qint64>(0, h - p[1]), p[3]));
    return total;
}

bool is_png(const FileSource &src)
{
    unsigned char head[8];
    const qint64 n = src.read_at(head, sizeof head, 0);
    return n == 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0;
}

// False when the file is too small to hold the pixels its header claims, by
// a bound taken from the format itself:
// - every 8 x 8 block of a Huffman-coded JPEG's first component costs at
//   least one bit; arithmetic coding has no such floor, so those JPEGs keep
//   only the pixel budget;
// - deflate packs at most 258 bytes into two bits (1032 : 1), so a PNG holds
//   at least its filtered rows / 1032 bytes.
// A header that lies otherwise costs the full allocation before the decoder
// finds out that the data is missing.
bool can_hold(const FileSource &src, qint64 fileSize, const QSize &raw, JpegFrame *frame)
{
    unsigned char head[29];
    const qint64 n = src.read_at(head, sizeof head, 0);
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8) {
        const JpegFrame f = read_jpeg_frame(src);
        *frame = f;
        if (f.found && f.arithmetic)
            return true;
        qint64 w = raw.width(), h = raw.height();
        if (f.found) {
            w = ceil_div(w * f.h1, f.hmax);
            h = ceil_div(h * f.v1, f.vmax);
        }
        const double blocks = double(ceil_div(w, 8)) * double(ceil_div(h, 8));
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
        return double(fileSize) * 1032 >= png_raw_bytes(raw, depth * channels, head[28] == 1);
    }
    return true;
}

// An opened image file with its header read: from its descriptor, or from
// its bytes when they were read beforehand.
struct OpenedImage
{
    int fd = -1;
    QFile file;
    QByteArray bytes; // the whole file, when read beforehand
    std::unique_ptr<StoppableDevice> memory;
    FileSource src;
    qint64 size = 0;
    QImageReader reader;
    QSize raw;     // size as stored, before the EXIF rotation
    QSize upright; // size as shown
    bool turned = false;
    bool png = false;
    PngHead pngHead;         // found only in a PNG
    bool pngOwnKind = false; // read by the program's own PNG code (else through libpng's loop)
    QSize target;            // as stored: the size a PNG preview is decoded at (invalid: whole)
    JpegFrame jpeg;          // found only in a JPEG

    explicit OpenedImage(const QByteArray &path)
    {
        allow_image_pixels(kPixelBudget);
        fd = open_regular_file(path);
        if (fd < 0)
            return;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return;
        src.fd = fd;
        size = file.size();
        reader.setDevice(&file);
        read_header();
    }
    OpenedImage(const QByteArray &data, bool) : bytes(data)
    {
        allow_image_pixels(kPixelBudget);
        memory = std::make_unique<StoppableDevice>(&bytes, nullptr);
        src.mem = &bytes;
        size = bytes.size();
        reader.setDevice(memory.get());
        read_header();
    }
    void read_header()
    {
        reader.setAutoTransform(true);
        png = is_png(src);
        if (png && !png_chunks_fit(src, size, true))
            return;
        // A PNG never goes through Qt's reader: its header is read here.
        if (png) {
            pngHead = read_png_head(src);
            const PngFacts facts = src.mem ? png_facts(*src.mem, QSize()) : png_facts(fd, QSize());
            raw = facts.size;
            pngOwnKind = facts.ownKind;
        } else {
            raw = reader.size();
        }
        if (raw.width() <= 0 || raw.height() <= 0 || !can_hold(src, size, raw, &jpeg)) {
            raw = QSize();
            return;
        }
        // The reader reports the stored size; a quarter turn swaps it. Qt's
        // reader took no orientation from a PNG, nor does the program's.
        turned = !png && (reader.transformation() & QImageIOHandler::TransformationRotate90);
        upright = turned ? raw.transposed() : raw;
    }
    // Closed here, also when QFile could not take it.
    ~OpenedImage()
    {
        reader.setDevice(nullptr);
        file.close();
        if (fd >= 0)
            ::close(fd);
    }
    OpenedImage(const OpenedImage &) = delete;
    OpenedImage &operator=(const OpenedImage &) = delete;
    bool ok() const { return !upright.isEmpty(); }

    // Qt's decoders pull their input through the device a few kilobytes at a
    // time, which costs a large JPEG about a fifth more than the decoder
    // itself; the whole file read in one go into memory avoids that. A larger
    // file is read as the decoder goes. Either way every read looks at the
    // stop, and JPEG is decoded by a loop that also looks between rows.
    // A PNG is read as its decoder goes, whatever its size, a piece at a
    // time, and never held whole.
    QImage read(const std::atomic<bool> *stop = nullptr)
    {
        // libpng, which reads the rarer kinds, allocates each chunk's claimed
        // length, also after the image data.
        if (png && !pngOwnKind && !png_chunks_fit(src, size, false))
            return {};
        if (png)
            return src.mem ? decode_png(*src.mem, target, stop) : decode_png(fd, size, target, stop);
        QByteArray data = bytes;
        if (fd >= 0 && size > 0 && size <= kMaxFileInMemory)
            data = StoppableDevice(fd, size, stop).read_whole();
        if (stop && stop->load())
            return {};
        std::unique_ptr<StoppableDevice> in;
        if (!data.isEmpty())
            in = std::make_unique<StoppableDevice>(&data, stop);
        else
            in = std::make_unique<StoppableDevice>(fd, size, stop);
        if (png && !png_chunks_fit(data.isEmpty() ? src : FileSource{-1, &data}, size, false))
            return {};
        // Shown in the display's colours, converted here on the decoding
        // thread. A file too large to be held in memory has its colours read
        // from its start alone.
        const EmbeddedColour colour = data.isEmpty() ? head_colour(in.get()) : read_embedded_colour(data);
        if (stop && stop->load())
            return {};
        QImage direct = decode_jpeg_in_colour(in.get(), colour, reader.scaledSize(), reader.transformation(), stop);
        if (!direct.isNull() || (stop && stop->load()))
            return direct;
        QImage image;
        if (reader.format() == "jpeg") {
            image = read_jpeg(in.get(), reader.scaledSize(), reader.transformation());
        } else {
            reader.setDevice(in.get());
            image = reader.read();
            reader.setDevice(nullptr);
        }
        return stop && stop->load() ? image : to_display_colours(std::move(image), colour);
    }
    static constexpr qint64 kMaxFileInMemory = 256LL * 1024 * 1024;

    // The colours the file declares, from its bytes up to the image data
    // (all that they are read from), at most what the largest profile takes.
    EmbeddedColour head_colour(const StoppableDevice *in)
    {
        constexpr qint64 kMaxHead = 2LL * kMaxProfileBytes + 1024 * 1024;
        const qint64 length = std::min(kMaxHead, png ? pngHead.length : jpeg_head_length(FileSource{fd, nullptr}));
        QByteArray head(int(std::max<qint64>(0, length)), Qt::Uninitialized);
        for (qint64 at = 0; at < length;) {
            const qint64 n = in->read_at(at, head.data() + at, length - at);
            if (n <= 0)
                return {};
            at += n;
        }
        return read_embedded_colour(head);
    }
};

qint64 pixels(const QSize &s) { return qint64(s.width()) * qint64(s.height()); }

// Bytes a pixel of each image a decode holds at once.
struct PixelCost
{
    int decoded = 4;    // the decoder's image
    int scaling = 0;    // the copy smooth scaling first makes of it (to 32 bits, or premultiplied)
    int converting = 0; // the copy the display's colours need (0: none, or in place)
    int scaled = 4;     // the scaled image
    int scaledConverting = 0;
    bool turned = false; // turning or mirroring makes a copy of the image
};

// Smooth scaling works on 32-bit RGB or premultiplied ARGB (64 bits for
// 16-bit images) and converts anything else to them first, in a copy; Qt 6
// detaches a copy of the image before it converts.
constexpr bool kCopyBeforeConverting = QT_VERSION >= QT_VERSION_CHECK(6, 0, 0);

// What Qt's readers and the program's JPEG loop hand over for each kind of
// file, and what scaling and the colour conversion make of it.
PixelCost pixel_cost(OpenedImage &img)
{
    PixelCost c;
    bool grey = false;
    if (img.png && img.pngHead.found) {
        const PngHead &h = img.pngHead;
        grey = h.colourType == 0 || h.colourType == 4;
        const bool alpha = h.colourType == 4 || h.colourType == 6 || h.transparency;
        if (h.depth == 16 && h.colourType == 0 && !alpha) {
            c.decoded = 2; // Grayscale16: scaled as 32-bit RGB (Qt 5) or premultiplied 64-bit RGBA (Qt 6)
            c.scaled = kCopyBeforeConverting ? 8 : 4;
            c.scaling = (kCopyBeforeConverting ? 2 : 0) + c.scaled;
        } else if (h.depth == 16) {
            c.decoded = c.scaled = 8; // 64-bit RGBA, premultiplied in a copy of the same size to be scaled
            c.scaling = alpha ? 8 : 0;
        } else if ((h.colourType == 0 && !alpha) || h.colourType == 3) {
            c.decoded = 1; // Grayscale8, Indexed8 or Mono
            c.scaling = (kCopyBeforeConverting ? 1 : 0) + 4;
        }
    } else if (img.jpeg.found && img.jpeg.components == 1) {
        grey = true;
        c.decoded = 1; // Grayscale8
        c.scaling = (kCopyBeforeConverting ? 1 : 0) + 4;
    }
    StoppableDevice in(img.fd, img.file.size(), nullptr);
    if (converts_to_display(img.head_colour(&in))) {
        // Grey through a grey profile: a Grayscale8 copy and the RGB32 result;
        // anything else not in 32 bits: an RGB32 or ARGB32 copy.
        const auto copy = [grey](int bytes) { return bytes == 4 ? 0 : grey ? (bytes == 1 ? 0 : 1) + 4 : 4; };
        c.converting = copy(c.decoded);
        c.scaledConverting = grey ? 5 : copy(c.scaled);
    }
    c.turned = img.reader.transformation() != QImageIOHandler::TransformationNone;
    return c;
}

// A progressive JPEG holds every coefficient of the whole image, two bytes a
// sample, however small it is decoded; a large array of a component with
// room for whole huge pages.
qint64 coefficient_bytes(const OpenedImage &img)
{
    if (!img.jpeg.progressive)
        return 0;
    const qint64 bytes = qint64(double(pixels(img.raw)) * img.jpeg.samples * 2);
    return bytes + (bytes >= qint64(JpegMemory::kHugeFrom) ? img.jpeg.components * qint64(JpegMemory::kHuge) : 0);
}

// Pixels the JPEG decoder allocates when asked for `target`: it decodes at
// M/8 of the stored size (M from 1 to 8) and scales the rest.
QSize reduced_decode_size(const QSize &raw, const QSize &target)
{
    const double f = std::min(double(raw.width()) / target.width(), double(raw.height()) / target.height());
    const int num = std::clamp(int(std::ceil(8 / f)), 1, 8);
    return QSize(int((qint64(raw.width()) * num + 7) / 8), int((qint64(raw.height()) * num + 7) / 8));
}

// How a preview is decoded: the size asked of the decoder and what it holds
// at its peak.
struct PreviewPlan
{
    QSize target;      // as stored (before the EXIF rotation); invalid for a full-size read
    qint64 bytes = 0;  // held at once, the file read into memory aside
    bool over = false; // above the pixel budget: not decoded at all
};

// The decoder's own state: its row buffers, tables and inflate window.
qint64 decoder_state(const OpenedImage &img) { return 1024 * 1024 + 128LL * img.raw.width(); }

qint64 full_bytes(OpenedImage &img, const PixelCost &c)
{
    return pixels(img.raw) * (c.decoded + c.converting + (c.turned ? c.decoded : 0)) + coefficient_bytes(img)
           + decoder_state(img);
}

// What the program's PNG reader holds at once for a decode to `target`
// (invalid: the whole image).
qint64 png_bytes(OpenedImage &img, const QSize &target)
{
    const PngFacts facts = img.src.mem ? png_facts(*img.src.mem, target) : png_facts(img.fd, target);
    const qint64 decoded = facts.reducedPixels * facts.bytesPerPixel + facts.working + decoder_state(img);
    if (!target.isValid()) // converted in place, or into a 32-bit copy
        return decoded + (facts.bytesPerPixel < 4 ? pixels(img.raw) * 4 : 0);
    // Smoothed into an image of the shown size (from a 32-bit or
    // premultiplied copy where the decoded one is neither), converted in a copy.
    return decoded + (facts.scalingCopy ? facts.reducedPixels * 4 : 0) + 2 * pixels(target) * 4;
}

PreviewPlan plan_preview(OpenedImage &img, qreal dpr, double shownHeight, bool withBytes)
{
    PreviewPlan plan;
    const FitGeometry fit = fit_to_height(img.upright, shownHeight, QSize());
    const QSize shown = scaled_size(img.upright, fit.perc);
    QSize target(std::max(1, round_half_up(shown.width() * dpr)), std::max(1, round_half_up(shown.height() * dpr)));
    const bool reduce = target.width() < img.upright.width() && target.height() < img.upright.height();
    const QSize rawTarget = img.turned ? target.transposed() : target;

    // Qt's PNG reader takes a scaled size too, but only scales after a full
    // decode; JPEG alone decodes at a reduced size.
    const bool jpeg = reduce && img.reader.format() == "jpeg" && img.reader.supportsOption(QImageIOHandler::ScaledSize);
    const QSize decoded = jpeg ? reduced_decode_size(img.raw, rawTarget) : img.raw;
    // A progressive JPEG's coefficients count against the pixel budget at
    // four bytes a pixel, as its pixels do.
    plan.over =
        (jpeg ? pixels(decoded) + pixels(rawTarget) + coefficient_bytes(img) / 4 : pixels(img.raw)) > kPixelBudget;
    if (reduce)
        plan.target = rawTarget;
    if (img.png) {
        // Rows reduced as they come: the reduced image, its smoothed copy at
        // the shown size and a converted copy of that, besides the reader's
        // own buffers; the whole image as decoded and its converted copy.
        plan.target = reduce ? rawTarget : QSize();
        if (withBytes && !plan.over)
            plan.bytes = png_bytes(img, plan.target);
        return plan;
    }
    if (withBytes && !plan.over) {
        const PixelCost c = pixel_cost(img);
        if (reduce)
            plan.bytes = pixels(decoded) * (c.decoded + c.scaling) + coefficient_bytes(img)
                         + pixels(target) * (c.scaled + c.scaledConverting + (c.turned ? c.scaled : 0))
                         + decoder_state(img);
        else
            plan.bytes = full_bytes(img, c);
    }
    return plan;
}

qint64 file_bytes(OpenedImage &img)
{
    return img.size <= OpenedImage::kMaxFileInMemory ? std::max<qint64>(0, img.size) : 0;
}

} // namespace

QSize header_size(const QString &path) { return header_size(QFile::encodeName(path)); }

PreviewImage decode_preview(const QString &path, qreal dpr, double shownHeight)
{
    return decode_preview(QFile::encodeName(path), dpr, shownHeight);
}

QImage decode_full(const QString &path) { return decode_full(QFile::encodeName(path)); }

QSize header_size(const QByteArray &path)
{
    OpenedImage img(path);
    return img.upright;
}

PreviewImage decode_preview(const QByteArray &path, qreal dpr, double shownHeight)
{
    return decode_preview(path, dpr, shownHeight, nullptr);
}

namespace {

PreviewImage preview_of(OpenedImage &img, qreal dpr, double shownHeight, const std::atomic<bool> *stop,
                        bool embeddedOnly = false)
{
    if (!img.ok())
        return {};
    const PreviewPlan plan = plan_preview(img, dpr, shownHeight, false);
    if (plan.over)
        return {};
    if (plan.target.isValid()) {
        img.reader.setScaledSize(plan.target);
        img.target = plan.target;
    }

    PreviewImage out;
    // A camera's own preview in the file, where one serves, spares reading the rest of it.
    if (img.jpeg.found && plan.target.isValid())
        out.image =
            img.src.mem
                ? embedded_preview(*img.src.mem, img.raw, plan.target, img.reader.transformation(), dpr, stop)
                : embedded_preview(img.fd, img.size, img.raw, plan.target, img.reader.transformation(), dpr, stop);
    if (out.image.isNull() && !(stop && stop->load()) && !embeddedOnly)
        out.image = img.read(stop);
    // A decoder that was cut off may still give an image (JPEG: grey below).
    if (out.image.isNull() || (stop && stop->load()))
        return {};
    out.fullSize = img.upright;
    return out;
}

QImage full_of(OpenedImage &img, const std::atomic<bool> *stop)
{
    if (!img.ok() || pixels(img.raw) > kPixelBudget)
        return {};
    QImage image = img.read(stop);
    if (stop && stop->load())
        return {};
    return image;
}

qint64 preview_bytes_of(OpenedImage &img, qreal dpr, double shownHeight)
{
    if (!img.ok())
        return -1;
    const PreviewPlan plan = plan_preview(img, dpr, shownHeight, true);
    if (plan.over)
        return -1;
    return plan.bytes + (img.png ? 0 : file_bytes(img));
}

qint64 full_bytes_of(OpenedImage &img)
{
    if (!img.ok() || pixels(img.raw) > kPixelBudget)
        return -1;
    if (img.png)
        return png_bytes(img, QSize());
    return full_bytes(img, pixel_cost(img)) + file_bytes(img);
}

} // namespace

PreviewImage decode_preview(const QByteArray &path, qreal dpr, double shownHeight, const std::atomic<bool> *stop)
{
    OpenedImage img(path);
    return preview_of(img, dpr, shownHeight, stop);
}

QImage decode_full(const QByteArray &path) { return decode_full(path, nullptr); }

QImage decode_full(const QByteArray &path, const std::atomic<bool> *stop)
{
    OpenedImage img(path);
    return full_of(img, stop);
}

qint64 preview_decode_bytes(const QByteArray &path, qreal dpr, double shownHeight)
{
    OpenedImage img(path);
    return preview_bytes_of(img, dpr, shownHeight);
}

qint64 full_decode_bytes(const QByteArray &path)
{
    OpenedImage img(path);
    return full_bytes_of(img);
}

PreviewImage decode_preview_from_bytes(const QByteArray &bytes, qreal dpr, double shownHeight,
                                       const std::atomic<bool> *stop)
{
    OpenedImage img(bytes, true);
    return preview_of(img, dpr, shownHeight, stop);
}

bool read_preview_parts(QByteArray *file, qint64 have, const StoppableDevice::Fill &fill, qreal dpr, double shownHeight,
                        const std::atomic<bool> *stop)
{
    QSize raw, target;
    QImageIOHandler::Transformations transformation;
    {
        // The header must lie in what was read: the rest of the file is not
        // there. Not a copy: nothing is written into `file` while it is read.
        const QByteArray head = QByteArray::fromRawData(file->constData(), int(have));
        const JpegHead parsed = parse_jpeg_head(head, file->size());
        if (!parsed.complete || parsed.embedded.empty())
            return false;
        OpenedImage img(head, true);
        if (!img.ok() || !img.jpeg.found)
            return false;
        const PreviewPlan plan = plan_preview(img, dpr, shownHeight, false);
        if (plan.over || !plan.target.isValid())
            return false;
        raw = img.raw;
        target = plan.target;
        transformation = img.reader.transformation();
    }
    return read_embedded_preview(file, fill, raw, target, transformation, dpr, stop);
}

PreviewImage decode_preview_from_parts(const QByteArray &file, qreal dpr, double shownHeight,
                                       const std::atomic<bool> *stop)
{
    OpenedImage img(file, true);
    return preview_of(img, dpr, shownHeight, stop, true);
}

QImage decode_full_from_bytes(const QByteArray &bytes, const std::atomic<bool> *stop)
{
    OpenedImage img(bytes, true);
    return full_of(img, stop);
}

qint64 preview_decode_bytes_from_bytes(const QByteArray &bytes, qreal dpr, double shownHeight)
{
    OpenedImage img(bytes, true);
    return preview_bytes_of(img, dpr, shownHeight);
}

qint64 full_decode_bytes_from_bytes(const QByteArray &bytes)
{
    OpenedImage img(bytes, true);
    return full_bytes_of(img);
}

QSize header_size_from_head(const QByteArray &head)
{
    // Only the reader's own look at the header: the head is not the whole
    // file, so the checks against the file's size do not apply.
    allow_image_pixels(kPixelBudget);
    StoppableDevice in(&head, nullptr);
    QImageReader reader(&in);
    reader.setAutoTransform(true);
    const QSize raw = reader.size();
    if (raw.width() <= 0 || raw.height() <= 0)
        return {};
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? raw.transposed() : raw;
}

} // namespace kepo
