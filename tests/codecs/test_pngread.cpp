// The program's own PNG reader against Qt's reader (libpng), kind by kind:
// every colour type and bit depth, interlaced or not, with and without
// tRNS, odd widths, each row filter forced; the SIMD code against the plain
// one; reduced previews; broken and hostile files; ordinary encoders' files
// and damaged streams against libpng, through both inflaters.
#include "codecs/PngFilter.h"
#include "codecs/PngReader.h"
#include "colour/ColourTransform.h"
#include "colour/EmbeddedColour.h"
#include "concurrency/HelperPool.h"
#include "decode/ImageDecode.h"
#include "support/ColourCharts.h"
#include "support/KepoTest.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <thread>

namespace {

// The pair as a PNG header gives it: 0 is grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA; the
// depth is in bits per sample, or per index for a palette.
struct Kind
{
    int colourType, depth;
};

// The I/O pointer is the QByteArray handed to png_set_write_fn, so the file grows in memory as
// libpng writes it.
void write_to(png_structp png, png_bytep data, png_size_t n)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), int(n));
}
// Passing null instead would make libpng use its default flush, which treats the I/O pointer as a
// FILE.
void no_flush(png_structp) {}

// A palette image counts as one channel, since its pixels are stored as indices.
int channels_of(int ct) { return ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1; }

// A w x h PNG of kind `k` written by libpng, with smooth ramps and noise so
// that each filter has work, `filter` one of PNG_FILTER_* (or all of them).
QByteArray make_png(Kind k, int w, int h, bool interlaced, bool trns, int filter, quint32 seed)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error inside libpng jumps back here with a non-zero value. The result is then an empty
    // array, which every_kind_equals_qt_reader checks for.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, write_to, no_flush);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), k.depth, k.colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The value is a mask: a single bit forces that filter on the rows, while several let libpng
    // choose row by row.
    png_set_filter(png, 0, filter);
    // The largest sample value: 1 at one bit, 255 at eight, 65535 at sixteen.
    const int maxv = (1 << k.depth) - 1;
    // The palettes have 2, 4, 16 and 200 colours at 1, 2, 4 and 8 bits. At 8 bits some index
    // values thus have no entry.
    const int paletteSize = k.colourType == 3 ? std::min(200, maxv + 1) : 0;
    if (k.colourType == 3) {
        std::vector<png_color> pal(static_cast<size_t>(paletteSize));
        // The red and blue values wrap at 256, but 255 - i differs for each entry, so no two
        // colours are alike and a wrong index shows up in the pixels.
        for (int i = 0; i < paletteSize; ++i)
            pal[size_t(i)] = {png_byte(i * 37), png_byte(255 - i), png_byte(i * 5 + 3)};
        png_set_PLTE(png, info, pal.data(), paletteSize);
        if (trns) {
            // Half the palette gets an alpha, 100 entries of 200; PNG takes the rest as opaque.
            // The values wrap too: 0, 60, 120, 180, 240, then 300 - 256 = 44.
            std::vector<png_byte> alpha(size_t(std::max(1, paletteSize / 2)));
            for (size_t i = 0; i < alpha.size(); ++i)
                alpha[i] = png_byte(i * 60);
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
        }
    } else if (trns && (k.colourType == 0 || k.colourType == 2)) {
        // The key colour in the image's own depth, at 8 bits grey 85 or RGB 85, 51, 36. The pixel
        // loop below must write the same fractions of maxv or nothing would become transparent.
        png_color_16 t{};
        t.gray = png_uint_16(maxv / 3);
        t.red = png_uint_16(maxv / 3);
        t.green = png_uint_16(maxv / 5);
        t.blue = png_uint_16(maxv / 7);
        png_set_tRNS(png, info, nullptr, 0, &t);
    }
    // The header goes out first; the swap and packing set after it only change how the rows handed
    // over later are read.
    png_write_info(png, info);
    if (k.depth == 16)
        png_set_swap(png); // rows below are written in the machine's order
    // The rows hold one sample per byte even at 1, 2 and 4 bits; libpng packs them to the file's
    // depth.
    if (k.depth < 8)
        png_set_packing(png);
    const int ch = channels_of(k.colourType);
    const int bytesPerSample = k.depth == 16 ? 2 : 1;
    std::vector<png_byte> rows(size_t(w) * size_t(h) * size_t(ch * bytesPerSample));
    // The seed is fixed by the caller, so a failing case gives the same file when it is run again.
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                // A ramp with noise of -2 to 2. At 8 bits, x = 3, y = 2 and c = 1 give 21 + 26 +
                // 50 = 97, so the sample lies between 95 and 99.
                int v = (x * 7 + y * 13 + c * 50) % (maxv + 1) + int(rng.bounded(5u)) - 2;
                // Palette images take no noise: the index has to stay below paletteSize to point
                // at an entry.
                if (k.colourType == 3)
                    v = (x + y * 3) % paletteSize;
                // Noise can push the ramp's ends to -2 or maxv + 2, which would wrap when stored
                // in the sample's type.
                v = std::clamp(v, 0, maxv);
                // Each pixel with x + y divisible by 5 gets the key colour. The test of 16-bit RGB
                // with tRNS counts on this pattern, so the two must change together.
                if (trns && (x + y) % 5 == 0 && (k.colourType == 0 || k.colourType == 2))
                    v = c == 0 ? maxv / 3 : c == 1 ? maxv / 5 : maxv / 7; // the transparent value
                if (trns && (x + y) % 5 == 0 && k.colourType == 0)
                    v = maxv / 3;
                // The index counts samples, not bytes; at 16 bits the cast pointer below does the
                // doubling.
                const size_t at = (size_t(y) * size_t(w) + size_t(x)) * size_t(ch) + size_t(c);
                if (bytesPerSample == 2)
                    reinterpret_cast<quint16 *>(rows.data())[at] = quint16(v);
                else
                    rows[at] = png_byte(v);
            }
        }
    }
    std::vector<png_bytep> pointers(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        pointers[size_t(y)] = rows.data() + size_t(y) * size_t(w) * size_t(ch * bytesPerSample);
    // For an interlaced file png_write_image goes through the Adam7 passes itself, so whole rows
    // are enough here.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The image must have the memory layout the reader writes, because decode() fills its bytes
// directly. A value outside the enum gives an invalid format, hence a null image, which read_own()
// reports as a failure.
QImage::Format format_of(kepo::png::Layout l)
{
    switch (l) {
    case kepo::png::Layout::Grey8: return QImage::Format_Grayscale8;
    case kepo::png::Layout::Rgb32: return QImage::Format_RGB32;
    case kepo::png::Layout::Argb32: return QImage::Format_ARGB32;
    case kepo::png::Layout::Argb32Premultiplied: return QImage::Format_ARGB32_Premultiplied;
    }
    return QImage::Format_Invalid;
}

// The copy in the lambda shares the bytes and keeps them alive as long as the reader holds the
// function.
kepo::png::ReadAt reading(const QByteArray &file)
{
    return [file](std::uint64_t at, std::uint8_t *to, std::size_t n) -> long long {
        if (at >= std::uint64_t(file.size()))
            return 0;
        // Safe from wrapping because an offset at or past the end has already returned 0.
        const std::size_t piece = std::min<std::size_t>(n, std::size_t(file.size()) - std::size_t(at));
        std::memcpy(to, file.constData() + at, piece);
        return qint64(piece);
    };
}

// Lends the reader exactly `n` threads of its own (-1: the reader's default).
kepo::png::Helpers lending(int n)
{
    if (n < 0)
        return {};
    // Runs `work` on at most n new threads and on the caller, and returns when they have all
    // finished. With n = 1 and three asked for, two threads work; with n = 0 the caller does it
    // alone.
    return [n](int asked, const std::function<void()> &work) {
        std::vector<std::thread> threads;
        for (int i = 0; i < std::min(n, asked); ++i)
            threads.emplace_back(work);
        work();
        // Joining before the return matters: `work` is a reference, and the threads vector may not
        // be destroyed while a thread is joinable.
        for (std::thread &t : threads)
            t.join();
    };
}

// The program's reader on `file` at `factor`; null when it refuses it.
QImage read_own(const QByteArray &file, int factor = 1, QString *error = nullptr, int helpers = -1,
                kepo::png::InflateLibrary inflate = kepo::png::PngInflater::default_library(),
                kepo::png::FilterCode filters = kepo::png::best_filter_code())
{
    // Null stands for the stop flag, so this read cannot be stopped; stop_is_seen_between_pieces()
    // passes a real one.
    kepo::png::PngReader r(reading(file), nullptr, inflate, filters);
    r.set_helpers(lending(helpers));
    if (!r.read_header()) {
        if (error)
            *error = QString::fromStdString(r.error());
        return {};
    }
    const auto &h = r.header();
    // The header must be read before this line, as the size and the pixel layout come from it. The
    // layout is asked for with the factor because a reduced image may be laid out differently from
    // the full one.
    QImage out(int(r.reduced(h.width, factor)), int(r.reduced(h.height, factor)), format_of(r.layout(factor)));
    // The rows are written straight into the image with its own stride, which can be wider than
    // the pixels need. A null image is caught first, since it has no bits to write to.
    if (out.isNull() || !r.decode(out.bits(), out.bytesPerLine(), factor)) {
        if (error)
            *error = QString::fromStdString(r.error());
        return {};
    }
    return out;
}

// The inflaters this build has, by name.
QList<QPair<QString, kepo::png::InflateLibrary>> inflaters()
{
    // ISA-L is listed when it was built in and zlib in any case, so the loops over this list run
    // at least once.
    QList<QPair<QString, kepo::png::InflateLibrary>> out;
    if (kepo::png::PngInflater::available(kepo::png::InflateLibrary::IsaL))
        out.append({"ISA-L", kepo::png::InflateLibrary::IsaL});
    else
        qInfo("this build inflates with zlib only");
    out.append({"zlib", kepo::png::InflateLibrary::Zlib});
    return out;
}

// libpng's reading, with C++ objects only behind pointers across its jump.
bool libpng_run(png_structp png, png_infop info, QImage *image, std::vector<png_bytep> *rows)
{
    // Any libpng error from here on ends in this branch, whichever call raised it.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    // Turns palettes into RGB, small grey depths into 8 bits and tRNS into an alpha channel.
    png_set_expand(png);
    // Scales 16 bits to 8 with rounding, where png_set_strip_16 would simply drop the low byte.
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    // Blue first and the fourth byte last is how ARGB32 lies in memory on a little-endian machine.
    png_set_bgr(png);
    // Adds an opaque fourth byte to images without alpha, so that each kind ends up with four
    // bytes per pixel.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Must come after all the transformations: the row size checked below is only right once they
    // are applied to the info.
    png_read_update_info(png, info);
    *image = QImage(int(png_get_image_width(png, info)), int(png_get_image_height(png, info)), QImage::Format_ARGB32);
    // libpng writes a full transformed row through each pointer, so a row of any other size than
    // four bytes a pixel would overrun or misfill the scan lines.
    if (image->isNull() || png_get_rowbytes(png, info) != size_t(image->width()) * 4)
        return false;
    for (int y = 0; y < image->height(); ++y)
        rows->push_back(image->scanLine(y));
    png_read_image(png, rows->data());
    // Reads on to IEND, so an error after the last row refuses the file too, even though the
    // pixels are complete.
    png_read_end(png, nullptr);
    return true;
}

// What libpng itself makes of `file` (png_read_image, then png_read_end,
// its warnings only warnings) as ARGB32; null where it refuses the file.
QImage read_libpng(const QByteArray &file)
{
    // The read position within the file, which libpng moves forward through its callback.
    struct Source
    {
        const QByteArray *file;
        qsizetype at = 0;
    } source{&file};
    // libpng's error handler may not return, so it jumps to the setjmp in libpng_run(). The
    // warning handler does nothing, which lets reading continue.
    png_structp png = png_create_read_struct(
        PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
        [](png_structp, png_const_charp) {});
    png_infop info = png_create_info_struct(png);
    // libpng expects all n bytes or an error; a short count cannot be reported, so running past
    // the end raises one.
    png_set_read_fn(png, &source, [](png_structp p, png_bytep to, png_size_t n) {
        auto *s = static_cast<Source *>(png_get_io_ptr(p));
        if (s->at + qsizetype(n) > s->file->size())
            png_error(p, "Read Error");
        std::memcpy(to, s->file->constData() + s->at, n);
        s->at += qsizetype(n);
    });
    // The image and the row pointers live in this frame, which the jump does not leave, so they
    // are destroyed normally on both paths.
    QImage image;
    std::vector<png_bytep> rows;
    const bool ok = libpng_run(png, info, &image, &rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok ? image : QImage();
}

QImage read_qt(const QByteArray &file)
{
    QBuffer b;
    b.setData(file);
    b.open(QIODevice::ReadOnly);
    // The format is named, so Qt uses its PNG handler.
    QImageReader reader(&b, "png");
    return reader.read();
}

// The largest difference of any channel, both as ARGB32; -1 when the sizes differ.
int max_difference(const QImage &a, const QImage &b)
{
    // Callers test for 0 or above, or compare with an exact value, so -1 cannot pass as equal.
    if (a.size() != b.size())
        return -1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int i = 0; i < x.width(); ++i) {
            // Both must be transparent for the pixel to be skipped; when only one is, the
            // difference in alpha is counted.
            if (qAlpha(p[i]) == 0 && qAlpha(q[i]) == 0)
                continue; // what a transparent pixel's colour is does not show
            worst = std::max({worst, std::abs(qRed(p[i]) - qRed(q[i])), std::abs(qGreen(p[i]) - qGreen(q[i])),
                              std::abs(qBlue(p[i]) - qBlue(q[i])), std::abs(qAlpha(p[i]) - qAlpha(q[i]))});
        }
    }
    return worst;
}

double mean_difference(const QImage &x, const QImage &y)
{
    // Far above any tolerance, so images of different sizes fail the comparison.
    if (x.size() != y.size())
        return 1e9;
    double total = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = x.constScanLine(row), *q = y.constScanLine(row);
        // Compares raw bytes at four per pixel, so both images have to be in the same 32-bit
        // format. The caller converts them to premultiplied ARGB32 first.
        for (int i = 0; i < x.width() * 4; ++i)
            total += std::abs(int(p[i]) - int(q[i]));
    }
    return total / (double(x.width()) * x.height() * 4);
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// The CRC is computed from the data given, so a chunk whose contents a test has altered still
// passes the CRC check, and the reader gets as far as the damage meant for it.
QByteArray chunk(const QByteArray &type, const QByteArray &data)
{
    const QByteArray body = type + data;
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return be32(quint32(data.size())) + body + be32(crc);
}

// Length and CRC are left out because join() derives both again from these two.
struct Chunk
{
    QByteArray type, data;
};

QList<Chunk> chunks_of(const QByteArray &png)
{
    QList<Chunk> out;
    // Starts behind the 8-byte signature.
    int at = 8;
    // Twelve bytes are the smallest chunk, one without data. CRCs are passed over unchecked.
    while (at + 12 <= png.size()) {
        const int length = int(qFromBigEndian<quint32>(png.constData() + at));
        out.append({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += 12 + length;
    }
    return out;
}

QByteArray join(const QList<Chunk> &chunks)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk &c : chunks)
        out += chunk(c.type, c.data);
    return out;
}

// The image data of `chunks` inflated, `size` bytes of filtered rows; empty
// where it does not inflate.
QByteArray inflated_rows(const QList<Chunk> &chunks, int size)
{
    // The IDAT chunks hold one zlib stream between them, cut at arbitrary places, so their data
    // must be joined before inflating.
    QByteArray z;
    for (const Chunk &k : chunks)
        if (k.type == "IDAT")
            z += k.data;
    // The size has to be known beforehand: h rows, each one filter byte longer than its pixels. If
    // the stream holds more than that, uncompress fails and the result is empty.
    QByteArray raw(size, '\0');
    uLongf n = uLongf(raw.size());
    const int status = uncompress(reinterpret_cast<Bytef *>(raw.data()), &n,
                                  reinterpret_cast<const Bytef *>(z.constData()), uLong(z.size()));
    return status == Z_OK ? raw : QByteArray();
}

// A photo-like picture: gradients under fine grain, which deflate about as
// a camera's pictures do.
QImage photo(int w, int h, quint32 seed, bool alpha)
{
    // The sums are masked to 8 bits, so the slow gradients start again at 0 after 255. Without
    // alpha each pixel gets 255, fully opaque.
    QImage image(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgba((x / 5 + y / 9 + int(rng.bounded(24u))) & 255, (y / 3 + int(rng.bounded(16u))) & 255,
                            ((x + y) / 11 + int(rng.bounded(40u))) & 255, alpha ? (x * 3 + y / 2) & 255 : 255);
    }
    return image;
}

// `image` written by libpng as it writes by default (8 KB chunks), as colour
// type `ct` (0, 2 or 6).
QByteArray libpng_file(const QImage &image, int ct)
{
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> rows(size_t(image.width()) * size_t(image.height()) * size_t(channels_of(ct)));
    png_byte *p = rows.data();
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // qGray gives one weighted value per pixel, so a grey file has a single byte for each.
            if (ct == 0) {
                *p++ = png_byte(qGray(line[x]));
                continue;
            }
            *p++ = png_byte(qRed(line[x]));
            *p++ = png_byte(qGreen(line[x]));
            *p++ = png_byte(qBlue(line[x]));
            if (ct == 6)
                *p++ = png_byte(qAlpha(line[x]));
        }
    }
    std::vector<png_bytep> pointers;
    for (int y = 0; y < image.height(); ++y)
        pointers.push_back(rows.data() + size_t(y) * size_t(image.width()) * size_t(channels_of(ct)));
    // The row buffers are filled before this point, so a jump back leaves them to be destroyed
    // normally at the return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, write_to, no_flush);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, ct, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// `image` as ImageMagick's convert writes it (32 KB chunks), as `format`
// (PNG24, PNG32, or PNG8 with grey); empty when it cannot be run.
QByteArray convert_file(const QImage &image, const QString &format)
{
    // An empty path means that convert is not on the PATH; the caller turns the empty file into a
    // failure.
    const QString convert = QStandardPaths::findExecutable("convert");
    QTemporaryDir dir;
    if (convert.isEmpty() || !image.save(dir.filePath("in.png")))
        return {};
    QStringList args{dir.filePath("in.png")};
    // convert picks a colour type by itself, so type 0 at 8 bits is asked for by name. For the
    // others the prefix of the output name, such as PNG24:, decides.
    if (format == "grey")
        args << "-colorspace"
             << "Gray"
             << "-define"
             << "png:color-type=0"
             << "-depth"
             << "8" << dir.filePath("out.png");
    else
        args << format + ":" + dir.filePath("out.png");
    // execute() waits for the program to end. It gives a negative number when the program cannot
    // start and otherwise the exit code, so one test covers both.
    if (QProcess::execute(convert, args) != 0)
        return {};
    // Read into memory here because the temporary directory is deleted on return.
    QFile f(dir.filePath("out.png"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `png` with its image data replaced by `z`, cut into IDAT chunks at
// `cuts` (offsets into `z`, rising).
QByteArray with_stream(const QByteArray &png, const QByteArray &z, const QVector<int> &cuts)
{
    QList<Chunk> out;
    for (const Chunk &c : chunks_of(png)) {
        if (c.type != "IDAT") {
            out.append(c);
            continue;
        }
        // The first IDAT has been replaced by all of the new ones, so the old ones right after it
        // are dropped.
        if (out.last().type == "IDAT")
            continue;
        int at = 0;
        // The end of `z` serves as the final cut: with cuts at 1 and 2 in a stream of 10 bytes the
        // chunks have 1, 1 and 8. Without cuts the whole stream goes into one chunk.
        for (int cut : cuts + QVector<int>{int(z.size())}) {
            out.append({"IDAT", z.mid(at, cut - at)});
            at = cut;
        }
    }
    return join(out);
}

// How much of `z` zlib takes to make the first `n` bytes of its output: no
// more than it needs.
int taken_for(const QByteArray &z, int n)
{
    // Zeroed, so that zlib uses its own allocator.
    z_stream s{};
    inflateInit(&s);
    // The extra byte keeps the output pointer valid when n is 0.
    std::vector<Bytef> out(size_t(n) + 1);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.constData()));
    // All the input is offered while the output has room for only n bytes, so inflate stops for
    // want of room and total_in tells how far it read.
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(n);
    inflate(&s, Z_NO_FLUSH);
    const int taken = int(s.total_in);
    inflateEnd(&s);
    return taken;
}

} // namespace

// The helpers above build or damage a file in memory; each test then compares read_own() or the
// program's decode functions with Qt, libpng or a computed result. Damage is made by editing a
// list of chunks and joining it again, which gives correct CRCs unless the test alters them
// afterwards.
class TestPngRead : public QObject
{
    Q_OBJECT

private slots:
    // Every kind, interlaced or not, with and without tRNS, at widths 1, 7
    // and 4001, each filter forced: the same pixels as Qt's reader.
    void every_kind_equals_qt_reader()
    {
        // These fifteen pairs are the combinations of colour type and depth the PNG format allows.
        const Kind kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                              {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
        const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                               PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
        int cases = 0;
        for (const Kind &k : kinds) {
            for (bool interlaced : {false, true}) {
                for (bool trns : {false, true}) {
                    // PNG forbids tRNS where the image has an alpha channel of its own.
                    if (trns && (k.colourType == 4 || k.colourType == 6))
                        continue;
                    // Interlaced, a width of 1 leaves the Adam7 passes that start at column 4, 2
                    // or 1 without pixels, and 7 is less than one 8-pixel tile. The long rows are
                    // given fewer lines to keep the run short.
                    for (int w : {1, 7, 4001}) {
                        for (int filter : filters) {
                            const int h = w == 4001 ? 6 : 11;
                            const QByteArray file = make_png(k, w, h, interlaced, trns, filter, quint32(cases));
                            const QString what = QString("type %1, %2 bits, %3, %4, width %5, filter %6")
                                                     .arg(k.colourType)
                                                     .arg(k.depth)
                                                     .arg(interlaced ? "interlaced" : "progressive")
                                                     .arg(trns ? "tRNS" : "no tRNS")
                                                     .arg(w)
                                                     .arg(filter);
                            QVERIFY2(!file.isEmpty(), qPrintable(what));
                            const QImage qt = read_qt(file);
                            QString error;
                            const QImage own = read_own(file, 1, &error);
                            QVERIFY2(!qt.isNull(), qPrintable(what));
                            QVERIFY2(!own.isNull(), qPrintable(what + ": " + error));
                            if (k.colourType == 2 && k.depth == 16 && trns) {
                                // Qt's reader garbles this kind (its alpha is noise); the key
                                // colour alone is transparent, as the format says.
                                for (int y = 0; y < h; ++y)
                                    for (int x = 0; x < w; ++x)
                                        QVERIFY2((qAlpha(own.pixel(x, y)) == 0) == ((x + y) % 5 == 0),
                                                 qPrintable(what));
                                ++cases;
                                continue;
                            }
                            const int diff = max_difference(own, qt);
                            // At 16 bits the two readers may round differently on the way to 8, so
                            // a difference of one is allowed; at lower depths the pixels must be
                            // equal.
                            QVERIFY2(diff >= 0 && diff <= (k.depth == 16 ? 1 : 0),
                                     qPrintable(what + QString(": differs by %1").arg(diff)));
                            // max_difference() converts both images, so it would not notice an
                            // alpha channel that is present in one and fully opaque.
                            QCOMPARE(own.hasAlphaChannel(), qt.hasAlphaChannel());
                            ++cases;
                        }
                    }
                }
            }
        }
        // Guards against loops that silently skip their work. The eleven kinds that may have tRNS
        // give 11 x 2 x 2 x 3 x 6 = 792 cases and the four others 144, 936 in all.
        QVERIFY(cases > 500);
    }

    // The SSE2 and AVX2 code gives exactly what the plain code gives, for
    // every filter at every pixel size it handles.
    void simd_equals_plain()
    {
        // These kinds have 1, 3, 1, 2 and 4 bytes per pixel, the distances at which a filter looks
        // back to the pixel on its left.
        const Kind kinds[] = {{0, 8}, {2, 8}, {3, 8}, {4, 8}, {6, 8}};
        for (const Kind &k : kinds) {
            for (int filter : {PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
                // At one byte per pixel, 7 is shorter than a 16-byte vector and 33 is one byte
                // more than a 32-byte one, so the leftover bytes at the end of a row are tested
                // too.
                for (int w : {1, 7, 33, 4001}) {
                    const QByteArray file = make_png(k, w, 9, false, false, filter, quint32(w + filter));
                    using kepo::png::FilterCode;
                    QCOMPARE(kepo::png::usable_filter_code(FilterCode::Plain), FilterCode::Plain);
                    // The reference goes through the same inflater as the others, so only the
                    // filter code can make a difference.
                    const QImage plain =
                        read_own(file, 1, nullptr, -1, kepo::png::PngInflater::default_library(), FilterCode::Plain);
                    for (auto code : {FilterCode::Sse2, FilterCode::Avx2}) {
                        const QImage simd =
                            read_own(file, 1, nullptr, -1, kepo::png::PngInflater::default_library(), code);
                        QVERIFY(!plain.isNull());
                        // QImage's comparison is exact, with no tolerance as in the comparisons
                        // with Qt.
                        QVERIFY2(simd == plain, qPrintable(QString("type %1, filter %2, width %3, code %4")
                                                               .arg(k.colourType)
                                                               .arg(filter)
                                                               .arg(w)
                                                               .arg(int(kepo::png::usable_filter_code(code)))));
                    }
                }
            }
        }
    }

    // A reduced decode is the box mean of the full one, edges included.
    void reduced_rows_are_the_box_mean()
    {
        for (const Kind k : {Kind{2, 8}, Kind{6, 8}, Kind{0, 8}, Kind{0, 16}, Kind{3, 8}}) {
            // None of the factors divides 103 or 61, so the boxes at the right and bottom edges
            // are cut. At factor 5 the corner box covers 3 x 1 pixels.
            const QByteArray file = make_png(k, 103, 61, false, k.colourType == 3, PNG_ALL_FILTERS, 5);
            // Averaged premultiplied, so that a transparent pixel's hidden colour does not bleed
            // into the mean.
            const QImage full = read_own(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
            for (int f : {2, 3, 5}) {
                const QImage reduced = read_own(file, f);
                // Sizes round up, so a partly filled box still gives a pixel: at factor 5, 103 x
                // 61 becomes 21 x 13.
                QCOMPARE(reduced.size(), QSize((103 + f - 1) / f, (61 + f - 1) / f));
                int worst = 0;
                for (int y = 0; y < reduced.height(); ++y) {
                    for (int x = 0; x < reduced.width(); ++x) {
                        // n counts the pixels really in the box; dividing by f * f would darken
                        // the edges.
                        int sum[4] = {}, n = 0;
                        for (int yy = y * f; yy < std::min(61, y * f + f); ++yy)
                            for (int xx = x * f; xx < std::min(103, x * f + f); ++xx, ++n) {
                                const QRgb p = full.pixel(xx, yy);
                                sum[0] += qRed(p), sum[1] += qGreen(p), sum[2] += qBlue(p), sum[3] += qAlpha(p);
                            }
                        // A grey image has one byte per pixel and cannot be read as 32-bit words;
                        // pixel() expands it to equal channels.
                        const QRgb got = reduced.format() == QImage::Format_Grayscale8
                                             ? reduced.pixel(x, y)
                                             : reinterpret_cast<const QRgb *>(reduced.constScanLine(y))[x];
                        // Adding half of n rounds to the nearest: a sum of 10 over 4 pixels gives
                        // 12 / 4 = 3.
                        const int want[4] = {(sum[0] + n / 2) / n, (sum[1] + n / 2) / n, (sum[2] + n / 2) / n,
                                             (sum[3] + n / 2) / n};
                        worst = std::max({worst, std::abs(qRed(got) - want[0]), std::abs(qGreen(got) - want[1]),
                                          std::abs(qBlue(got) - want[2]), std::abs(qAlpha(got) - want[3])});
                    }
                }
                QVERIFY2(worst <= 1, qPrintable(QString("type %1, factor %2: %3").arg(k.colourType).arg(f).arg(worst)));
            }
        }
    }

    // The preview made as the rows come is what Qt's reader makes at the
    // shown size, within a mean of one code value; the full image is its.
    void preview_and_full_image_match_qt_reader_data()
    {
        QTest::addColumn<int>("colourType");
        QTest::addColumn<bool>("interlaced");
        QTest::newRow("RGB") << 2 << false;
        QTest::newRow("RGBA") << 6 << false;
        QTest::newRow("grey") << 0 << false;
        QTest::newRow("palette") << 3 << false;
        QTest::newRow("RGB interlaced") << 2 << true;
    }
    void preview_and_full_image_match_qt_reader()
    {
        QFETCH(int, colourType);
        QFETCH(bool, interlaced);
        QTemporaryDir dir;
        const QString path = dir.path() + "/p.png";
        QImage photo(3100, 2000, QImage::Format_ARGB32);
        QRandomGenerator rng(7);
        for (int y = 0; y < photo.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = qRgba((x / 7 + int(rng.bounded(30u))) & 255, (y / 5 + int(rng.bounded(30u))) & 255,
                                ((x + y) / 9) & 255, colourType == 6 ? (x * 3 + y) & 255 : 255);
        }
        // The type written follows from the image's format. The photo keeps its alpha only for
        // type 6; the others are converted first.
        QImage toWrite = photo;
        if (colourType == 0)
            toWrite = photo.convertToFormat(QImage::Format_Grayscale8);
        else if (colourType == 2)
            toWrite = photo.convertToFormat(QImage::Format_RGB32);
        else if (colourType == 3)
            toWrite = photo.convertToFormat(QImage::Format_Indexed8);
        QImageWriter w(path, "png");
        if (interlaced)
            w.setText("x", "y"), w.setProgressiveScanWrite(true);
        QVERIFY(w.write(toWrite));
        const QByteArray native = QFile::encodeName(path);
        QImageReader reader(path);
        const kepo::PreviewImage preview = kepo::decode_preview(native, 1.0, 500);
        QVERIFY(!preview.image.isNull());
        // Qt scales to the size the preview came out with, so the two can be compared pixel by
        // pixel.
        reader.setScaledSize(preview.image.size());
        QImage before = reader.read();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Qt 6's reader scales a palette image without smoothing; the
        // program smooths it as Qt 5's does.
        if (colourType == 3)
            before = QImageReader(path)
                         .read()
                         .convertToFormat(QImage::Format_RGB32)
                         .scaled(preview.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
#endif
        QVERIFY(!before.isNull());
        // Compared as they are painted: premultiplied.
        const double mad = mean_difference(preview.image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                           before.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        qInfo("mean difference %.3f", mad);
        QVERIFY2(mad <= 1.0, qPrintable(QString::number(mad)));
        QCOMPARE(preview.fullSize, QSize(3100, 2000));
        const QImage full = kepo::decode_full(native);
        // A fresh reader, because the first one still has the scaled size set.
        QImageReader again(path);
        QCOMPARE(max_difference(full, again.read()), 0);
    }

    // Broken and hostile files give what Qt's reader gives: nothing, or the
    // same image.
    void hostile_files_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("readable");
        QTest::newRow("lying IHDR") << "lying" << false;
        QTest::newRow("missing IHDR") << "no IHDR" << false;
        QTest::newRow("doubled IHDR") << "two IHDR" << false;
        QTest::newRow("IDAT after IEND") << "IDAT after IEND" << true;
        QTest::newRow("truncated stream") << "truncated" << false;
        QTest::newRow("no IEND") << "no IEND" << false;
        QTest::newRow("bad CRC in IDAT") << "IDAT CRC" << false;
        QTest::newRow("bad CRC in an ancillary chunk") << "tEXt CRC" << true;
        QTest::newRow("bad CRC in tRNS") << "tRNS CRC" << true;
        QTest::newRow("bad CRC in IEND") << "IEND CRC" << false;
        QTest::newRow("bad Adler-32") << "Adler" << false;
        QTest::newRow("decompression bomb") << "bomb" << true;
        QTest::newRow("palette index beyond the palette") << "index" << true;
        QTest::newRow("palette index beyond, with tRNS") << "index tRNS" << true;
        QTest::newRow("bad filter type") << "filter" << false;
        QTest::newRow("unknown critical chunk") << "critical" << false;
        QTest::newRow("palette image without PLTE") << "no PLTE" << false;
        QTest::newRow("IDAT split in one-byte chunks") << "split" << true;
    }
    void hostile_files()
    {
        QFETCH(QString, what);
        QFETCH(bool, readable);
        const int w = 37, h = 23;
        // Most rows start from this small RGB file. Its rows take 23 x (1 + 3 x 37) = 2576 bytes,
        // less than libpng's 8 KB chunk, so replacing the one IDAT replaces the whole stream.
        QByteArray file = make_png({2, 8}, w, h, false, what == "tRNS CRC", PNG_ALL_FILTERS, 3);
        QList<Chunk> c = chunks_of(file);
        // Looks in `c` as it is at the time of the call, so it also works after `c` is filled from
        // another file.
        auto find = [&](const char *type) {
            for (int i = 0; i < c.size(); ++i)
                if (c[i].type == type)
                    return i;
            return -1;
        };
        const int ihdr = find("IHDR"), idat = find("IDAT");
        QVERIFY(ihdr == 0 && idat > 0);
        QByteArray raw = inflated_rows(c, h * (1 + 3 * w));
        QVERIFY(!raw.isEmpty());
        if (what == "lying") {
            // The height stands four bytes into the header's data. It now claims 920 rows where
            // the stream holds 23, and join() gives the changed header a correct CRC.
            qToBigEndian<quint32>(quint32(h * 40), c[ihdr].data.data() + 4);
            file = join(c);
        } else if (what == "no IHDR") {
            c.removeAt(ihdr);
            file = join(c);
        } else if (what == "two IHDR") {
            c.insert(1, c[ihdr]);
            file = join(c);
        } else if (what == "IDAT after IEND") {
            // Reading ends at IEND, so the chunk after it changes nothing and the file stays
            // readable.
            file = join(c) + chunk("IDAT", kepotest::deflated(QByteArray(5000, 'x'), 6));
        } else if (what == "truncated") {
            file = join(c);
            // Sixty bytes from the chunk's name fall inside its compressed data.
            file.truncate(file.indexOf("IDAT") + 60);
        } else if (what == "no IEND") {
            c.removeLast();
            file = join(c);
        } else if (what == "IDAT CRC" || what == "tEXt CRC" || what == "tRNS CRC" || what == "IEND CRC") {
            // The plain file has no tEXt chunk, so one is put in. Its length is given because the
            // keyword ends in a zero byte.
            if (what == "tEXt CRC")
                c.insert(1, {"tEXt", QByteArray("Title\0x", 7)});
            file = join(c);
            // The first four letters of the row's name are the chunk type. The CRC is damaged
            // after join(), which would otherwise compute it again.
            const int at = file.indexOf(what.left(4).toLatin1());
            QVERIFY(at > 0);
            const int length = int(qFromBigEndian<quint32>(file.constData() + at - 4));
            file[at + 4 + length] = char(file[at + 4 + length] ^ 0x40); // first byte of the CRC
        } else if (what == "Adler") {
            QByteArray z = kepotest::deflated(raw, 6);
            // The last byte of a zlib stream belongs to its Adler-32, so the rows inflate
            // correctly and only the checksum is wrong.
            z[z.size() - 1] = char(z[z.size() - 1] ^ 1);
            c[idat].data = z;
            file = join(c);
        } else if (what == "bomb") {
            // The rows, then 64 MB more of the stream: cut at the image's size.
            z_stream s{};
            deflateInit(&s, 9);
            QByteArray z;
            QByteArray zeros(1 << 20, '\0');
            auto feed = [&](const QByteArray &in, int flush) {
                s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
                s.avail_in = uInt(in.size());
                char buf[65536];
                // A full buffer may mean that deflate has more to give, so it is called again
                // until some room is left over.
                do {
                    s.next_out = reinterpret_cast<Bytef *>(buf);
                    s.avail_out = sizeof buf;
                    deflate(&s, flush);
                    z.append(buf, int(sizeof buf - s.avail_out));
                } while (s.avail_out == 0);
            };
            feed(raw, Z_NO_FLUSH);
            // Only the last block may finish the stream; finishing earlier would end it before the
            // 64 MB are in.
            for (int i = 0; i < 64; ++i)
                feed(zeros, i == 63 ? Z_FINISH : Z_NO_FLUSH);
            deflateEnd(&s);
            c[idat].data = z;
            file = join(c);
        } else if (what == "index" || what == "index tRNS") {
            // The index is x + 3y here, at most 36 + 66 = 102, so it runs well past the four
            // colours kept below.
            file = make_png({3, 8}, w, h, false, what == "index tRNS", PNG_FILTER_NONE, 3);
            c = chunks_of(file);
            const int p = find("PLTE");
            c[p].data.truncate(3 * 4); // four colours; indices go up to 199
            // Only the row with tRNS has this chunk; its table is cut to two alphas, fewer than
            // the colours left.
            const int t = find("tRNS");
            if (t >= 0)
                c[t].data.truncate(2);
            file = join(c);
        } else if (what == "filter") {
            // Each row takes 112 bytes with its filter byte, so offset 560 is the filter byte of
            // the sixth row. PNG defines the types 0 to 4.
            raw[(1 + 3 * w) * 5] = char(9);
            c[idat].data = kepotest::deflated(raw, 6);
            file = join(c);
        } else if (what == "critical") {
            // A capital first letter marks a chunk as critical, and a reader that does not know
            // such a chunk has to refuse the file.
            c.insert(1, {"CRIT", QByteArray("abc")});
            file = join(c);
        } else if (what == "no PLTE") {
            file = make_png({3, 8}, w, h, false, false, PNG_FILTER_NONE, 3);
            c = chunks_of(file);
            c.removeAt(find("PLTE"));
            file = join(c);
        } else if (what == "split") {
            const QByteArray z = kepotest::deflated(raw, 6);
            QList<Chunk> split = c.mid(0, idat);
            // Each byte of the stream becomes a chunk, so even the two-byte zlib header is spread
            // over two of them.
            for (char b : z)
                split.append({"IDAT", QByteArray(1, b)});
            split += c.mid(idat + 1);
            file = join(split);
        }
        const QImage qt = read_qt(file);
        QString error;
        const QImage own = read_own(file, 1, &error);
        // Qt's own verdict is checked first, so a change in Qt's behaviour shows here and not as a
        // fault of the reader.
        QCOMPARE(!qt.isNull(), readable);
        QVERIFY2(!own.isNull() == readable, qPrintable(error));
        if (readable)
            QCOMPARE(max_difference(own, qt), 0);
        // Reduced as a preview is, likewise.
        QCOMPARE(!read_own(file, 3).isNull(), readable);
    }

    // Files as ordinary encoders write them, read through each inflater:
    // the pixels libpng gives; a preview too. The reader
    // inflates a batch of 512 KB of rows at a time; the images have a short
    // last batch, and the last chunk is made to start at many places about
    // the compressed data of the batch before it, where ISA-L can take the
    // whole chunk while the batch has little room left.
    void ordinary_files_equal_libpng()
    {
        struct Case
        {
            QString what;
            QByteArray file;
        };
        QList<Case> cases;
        QFile fixture(KEPO_TEST_PNG_DIR "/photo-950x550-last-chunk.png");
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        cases.append({"a photo convert wrote, 950 x 550", fixture.readAll()});
        struct Picture
        {
            int w, h, ct;
        };
        // Each has one row past its last full batch, or three.
        const Picture pictures[] = {{950, 550, 2}, {645, 409, 6}, {1500, 701, 0}};
        for (const Picture &p : pictures) {
            const QImage image = photo(p.w, p.h, quint32(p.w), p.ct == 6);
            const QString size = QString("%1 x %2, type %3").arg(p.w).arg(p.h).arg(p.ct);
            const QByteArray byConvert = convert_file(image, p.ct == 0 ? "grey" : p.ct == 6 ? "PNG32" : "PNG24");
            QVERIFY2(!byConvert.isEmpty(), "ImageMagick's convert runs (scripts/deps.sh)");
            cases.append({"convert, " + size, byConvert});
            const QByteArray byLibpng = libpng_file(image, p.ct);
            cases.append({"libpng, " + size, byLibpng});
            // A filtered row: its pixels and one filter byte.
            const std::size_t step = std::size_t(p.w) * std::size_t(channels_of(p.ct)) + 1;
            const QByteArray rows = inflated_rows(chunks_of(byLibpng), int(step) * p.h);
            QVERIFY(!rows.isEmpty());
            // Follows the reader's batch size of 512 KB and must change with it. For the first
            // picture 524288 / 2851 gives 183 rows.
            const int batchRows = int(std::max<std::size_t>(1, 512 * 1024 / step));
            // Where the last batch starts in the inflated data. For 550 rows it is 549 / 183 = 3
            // full batches, 549 rows or 1565199 bytes, which leaves one row. The -1 keeps a height
            // that is an exact multiple from putting the start at the very end.
            const int lastBoundary = (p.h - 1) / batchRows * batchRows * int(step);
            // Every level in one chunk, as Python's zlib writes it, for the
            // first picture; three levels cut about the last batch for each.
            for (int level = 0; level <= 9; ++level) {
                const bool cut = level == 1 || level == 6 || level == 9;
                if (!cut && p.ct != 2)
                    continue;
                const QByteArray z = kepotest::deflated(rows, level);
                cases.append(
                    {QString("zlib level %1 in one chunk, %2").arg(level).arg(size), with_stream(byLibpng, z, {})});
                if (!cut)
                    continue;
                // Translates the batch boundary from inflated bytes into a position in the
                // compressed stream, the only place where chunks can be cut.
                const int at = taken_for(z, lastBoundary);
                // A negative number starts the last chunk after the boundary, so both sides of it
                // are covered.
                for (int before : {-9, 0, 2, 17, 1000, 20000}) {
                    QVector<int> cuts;
                    // Cuts each 8 KB as libpng would, up to the last chunk. With the boundary at
                    // 50000 and 1000 before it, the cuts are 8192 to 40960 and then 49000.
                    for (int c = 8192; c < at - before; c += 8192)
                        cuts.append(c);
                    // A cut outside the stream would make an empty or reversed piece, so it is
                    // left out.
                    if (at - before > 0 && at - before < z.size())
                        cuts.append(at - before);
                    cases.append({QString("zlib level %1, the last chunk from %2 bytes before the last batch, %3")
                                      .arg(level)
                                      .arg(before)
                                      .arg(size),
                                  with_stream(byLibpng, z, cuts)});
                }
            }
        }
        // One-byte chunks; a large image in one chunk and in libpng's,
        // decoded on two threads.
        const QImage small = photo(120, 90, 3, false);
        const QByteArray smallFile = libpng_file(small, 2);
        const QByteArray smallRows = inflated_rows(chunks_of(smallFile), 90 * (1 + 3 * 120));
        const QByteArray smallZ = kepotest::deflated(smallRows, 6);
        QVector<int> everyByte;
        for (int c = 1; c < smallZ.size(); ++c)
            everyByte.append(c);
        cases.append({"one-byte chunks", with_stream(smallFile, smallZ, everyByte)});
        const QImage large = photo(2600, 1700, 9, false);
        const QByteArray largeFile = libpng_file(large, 2);
        cases.append({"libpng, 2600 x 1700", largeFile});
        // 1700 rows of 7801 bytes, about 13 MB, so this image spans many batches.
        const QByteArray largeRows = inflated_rows(chunks_of(largeFile), 1700 * (1 + 3 * 2600));
        cases.append({"2600 x 1700 in one chunk", with_stream(largeFile, kepotest::deflated(largeRows, 1), {})});

        for (const Case &c : cases) {
            const QImage reference = read_libpng(c.file);
            QVERIFY2(!reference.isNull(), qPrintable(c.what));
            for (const auto &[name, library] : inflaters()) {
                const QString what = c.what + ", " + name;
                QString error;
                const QImage own = read_own(c.file, 1, &error, -1, library);
                QVERIFY2(!own.isNull(), qPrintable(what + ": " + error));
                // Exact equality is possible since these files have 8 bits per sample and need no
                // rounding.
                QVERIFY2(own.convertToFormat(QImage::Format_ARGB32) == reference, qPrintable(what));
            }
            QString error;
            // The reduced picture is only required to exist; its pixels are checked in
            // reduced_rows_are_the_box_mean().
            QVERIFY2(!read_own(c.file, 3, &error).isNull(), qPrintable(c.what + ", reduced: " + error));
        }
        qInfo("%d files", int(cases.size()));
    }

    // A stream damaged at its ends is refused, or shown, as libpng does it,
    // at 8 bits (the reader's own path, through each inflater) and at 16
    // (libpng's row loop): libpng refuses a checksum it meets along with the
    // last row and only warns of one in a later chunk.
    void damaged_stream_as_libpng_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("readable");
        for (int depth : {8, 16}) {
            const QString bits = QString(", %1 bits").arg(depth);
            QTest::newRow(qPrintable("sound" + bits)) << "sound" << depth << true;
            QTest::newRow(qPrintable("no Adler-32" + bits)) << "no Adler" << depth << false;
            QTest::newRow(qPrintable("half an Adler-32" + bits)) << "half Adler" << depth << false;
            QTest::newRow(qPrintable("no Adler-32, in chunks" + bits)) << "no Adler, chunks" << depth << false;
            QTest::newRow(qPrintable("wrong Adler-32" + bits)) << "wrong Adler" << depth << false;
            // The one damage here that stays readable: the four checksum bytes sit in their own
            // chunk, which libpng reads after the last row is complete.
            QTest::newRow(qPrintable("wrong Adler-32 in a chunk of its own" + bits))
                << "wrong Adler alone" << depth << true;
            QTest::newRow(qPrintable("window above 32 KB" + bits)) << "CINFO 8" << depth << false;
            QTest::newRow(qPrintable("window above 32 KB, in chunks" + bits)) << "CINFO 8, chunks" << depth << false;
            QTest::newRow(qPrintable("header check wrong" + bits)) << "FCHECK" << depth << false;
            QTest::newRow(qPrintable("dictionary asked for" + bits)) << "FDICT" << depth << false;
        }
    }
    void damaged_stream_as_libpng()
    {
        QFETCH(QString, what);
        QFETCH(int, depth);
        QFETCH(bool, readable);
        const int w = 37, h = 23;
        const QByteArray sound = make_png({2, depth}, w, h, false, false, PNG_ALL_FILTERS, 3);
        // At 16 bits a row is 1 + 3 x 37 x 2 = 223 bytes, at 8 bits 112.
        const QByteArray raw = inflated_rows(chunks_of(sound), h * (1 + 3 * w * depth / 8));
        QVERIFY(!raw.isEmpty());
        QByteArray z = kepotest::deflated(raw, 6);
        const int n = int(z.size());
        // A zlib header of window `cinfo` and FDICT `dict`, its check right.
        const auto header = [](int cinfo, bool dict) {
            // The low four bits, 8, name deflate, and the high four give the window: 7 is 32 KB, 8
            // would be 64 KB.
            const int cmf = cinfo << 4 | 8, flg = dict ? 0x20 : 0;
            QByteArray bytes(2, char(cmf));
            // zlib requires the two bytes, read as one big-endian number, to be a multiple of 31.
            // For a window of 8 the first byte is 0x88; 0x8800 leaves 3, so 28 is added. The test
            // then fails on the window and not on the check.
            bytes[1] = char(flg + 31 - (cmf * 256 + flg) % 31);
            return bytes;
        };
        QVector<int> cuts;
        if (what == "no Adler") {
            // Takes off the whole four-byte Adler-32; the next case leaves two of its bytes.
            z.chop(4);
        } else if (what == "half Adler") {
            z.chop(2);
        } else if (what == "no Adler, chunks") {
            z.chop(4);
            cuts = {n / 3, n / 2};
        } else if (what == "wrong Adler" || what == "wrong Adler alone") {
            z[n - 1] = char(z[n - 1] ^ 1);
            if (what == "wrong Adler alone")
                cuts = {n - 4};
        } else if (what == "CINFO 8" || what == "CINFO 8, chunks") {
            z.replace(0, 2, header(8, false));
            // Splits the header's two bytes over two chunks, so that the window size is seen
            // before the check bits have arrived.
            if (what == "CINFO 8, chunks")
                cuts = {1, 2, n - 4};
        } else if (what == "FCHECK") {
            // One flipped bit changes the header's value by one, so it is no longer a multiple of
            // 31.
            z[1] = char(z[1] ^ 1);
        } else if (what == "FDICT") {
            z.replace(0, 2, header(7, true));
        }
        const QByteArray file = with_stream(sound, z, cuts);
        const QImage reference = read_libpng(file);
        // Confirms that libpng itself behaves as the row claims before the reader is measured
        // against it.
        QCOMPARE(!reference.isNull(), readable);
        for (const auto &[name, library] : inflaters()) {
            QString error;
            const QImage own = read_own(file, 1, &error, -1, library);
            QVERIFY2(!own.isNull() == readable, qPrintable(name + ": " + error));
            if (readable)
                QVERIFY2(max_difference(own, reference) <= (depth == 16 ? 1 : 0), qPrintable(name));
            QVERIFY2(!read_own(file, 3, &error, -1, library).isNull() == readable, qPrintable(name + ", reduced"));
        }
    }

    // A grey profile applies to grey PNGs, told by their colour type; an RGB
    // PNG whose numbers happen to be grey keeps them.
    void grey_profile_follows_the_colour_type()
    {
        // Depends on a file of the system, so the test is skipped where it is not installed.
        QFile icc("/usr/share/color/icc/Gray.icc");
        if (!icc.open(QIODevice::ReadOnly))
            QSKIP("no grey profile here (icc-profiles-free)");
        const QByteArray profile = icc.readAll();
        const QByteArray packed = kepotest::deflated(profile, 6);
        QTemporaryDir dir;
        QImage grey(64, 40, QImage::Format_Grayscale8);
        for (int y = 0; y < grey.height(); ++y)
            for (int x = 0; x < grey.width(); ++x)
                grey.scanLine(y)[x] = uchar(x * 4);
        for (bool rgb : {false, true}) {
            const QString path = dir.path() + (rgb ? "/rgb.png" : "/grey.png");
            QVERIFY(QImage(rgb ? grey.convertToFormat(QImage::Format_RGB32) : grey).save(path, "PNG"));
            QList<Chunk> c = chunks_of(kepotest::read_file(path));
            // iCCP holds a name, its closing zero and a zero for the compression method, then the
            // deflated profile; hence the explicit length of 6. Position 1 puts it right after
            // IHDR, before the image data.
            c.insert(1, {"iCCP", QByteArray("grey\0\0", 6) + packed});
            QVERIFY(kepotest::write_file(path, join(c)));
            const QImage full = kepo::decode_full(QFile::encodeName(path));
            QVERIFY(!full.isNull());
            kepo::EmbeddedColour colour;
            colour.source = kepo::EmbeddedColour::Source::Profile;
            colour.profile = profile;
            colour.grey = true;
            // The expected picture: the RGB file must come out unchanged, the grey one as the
            // colour code converts it with the same profile.
            const QImage want = rgb ? grey : kepo::to_display_colours(grey, colour);
            QCOMPARE(max_difference(full, want), 0);
            if (!rgb)
                QVERIFY(max_difference(full, grey) > 0); // the profile did something
        }
    }

    // An EXIF orientation in a PNG (eXIf) turns it as Qt's reader does.
    void exif_orientation_matches_qt_reader()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/turned.png";
        // Width and height differ, so a quarter turn can be seen from the size alone, which is all
        // this test compares.
        QImage img(60, 20, QImage::Format_RGB32);
        img.fill(Qt::darkGreen);
        QVERIFY(img.save(path, "PNG"));
        // The length is given because the data contains zero bytes, at which the array would
        // otherwise end.
        QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                        "\x00\x00\x00\x00",
                        26);
        QList<Chunk> c = chunks_of(kepotest::read_file(path));
        c.insert(1, {"eXIf", tiff});
        QVERIFY(kepotest::write_file(path, join(c)));
        QImageReader reader(path);
        // Off by default in QImageReader; without it the size before turning would be the
        // reference.
        reader.setAutoTransform(true);
        const QImage before = reader.read();
        QVERIFY(!before.isNull());
        // The size from the header, the full image and the preview's full size must agree, or a
        // picture would change shape as it loads.
        QCOMPARE(kepo::header_size(path), before.size());
        QCOMPARE(kepo::decode_full(path).size(), before.size());
        QCOMPARE(kepo::decode_preview(path, 1.0, 10).fullSize, before.size());
    }

    // A large image's rows are unfiltered and converted by helpers while the
    // data is inflated, by as many as are lent (none: the decoding thread
    // alone): the same pixels, and a broken row or stream still ends it.
    void large_image_on_two_threads_data()
    {
        QTest::addColumn<int>("colourType");
        QTest::addColumn<QString>("damage");
        QTest::newRow("RGB") << 2 << "";
        QTest::newRow("RGBA") << 6 << "";
        QTest::newRow("RGB, bad filter type late") << 2 << "filter";
        QTest::newRow("RGB, cut short") << 2 << "cut";
    }
    void large_image_on_two_threads()
    {
        QFETCH(int, colourType);
        QFETCH(QString, damage);
        const int w = 2300, h = 900; // over 4 MB of rows
        QByteArray file = make_png({colourType, 8}, w, h, false, false, PNG_ALL_FILTERS, 11);
        if (damage == "filter") {
            QList<Chunk> c = chunks_of(file);
            QByteArray raw = inflated_rows(c, h * (1 + channels_of(colourType) * w));
            QVERIFY(!raw.isEmpty());
            // The filter byte of the third row from the end, so the fault is met after nearly all
            // rows have been worked on.
            raw[(1 + channels_of(colourType) * w) * (h - 3)] = char(7);
            const QByteArray packed = kepotest::deflated(raw, 1);
            QList<Chunk> out;
            for (const Chunk &k : c)
                if (k.type != "IDAT")
                    out.append(k);
            // The new chunk goes before the last one, IEND, as the old image data has been left
            // out of the list.
            out.insert(out.size() - 1, {"IDAT", packed});
            file = join(out);
        } else if (damage == "cut") {
            // Cuts off the last tenth, which takes IEND and the end of the image data with it.
            file.truncate(file.size() * 9 / 10);
        }
        const QImage qt = read_qt(file);
        QCOMPARE(qt.isNull(), !damage.isEmpty());
        // The reader's own threads (-1), or as many as are lent.
        for (int helpers : {-1, 0, 1}) {
            for (int factor : {1, 3}) {
                QString error;
                const QImage own = read_own(file, factor, &error, helpers);
                QCOMPARE(own.isNull(), qt.isNull());
                if (!damage.isEmpty()) {
                    // The reason must be the same however many threads are at work: a bad row
                    // found by a helper has to reach the caller like one found by the decoding
                    // thread.
                    QCOMPARE(error, damage == "filter" ? QString("bad adaptive filter value") : QString("Read Error"));
                    continue;
                }
                QVERIFY2(!own.isNull(), qPrintable(error));
                if (factor == 1)
                    QCOMPARE(max_difference(own, qt), 0);
                else
                    QCOMPARE(own, read_own(file, factor, nullptr, -1));
            }
        }
    }

    // The program's decode borrows a large image's helpers from the pool that
    // knows which CPUs are busy: with CPUs to spare it is lent some, with
    // none it starts no thread and the pixels are the same.
    void program_decode_borrows_from_the_pool()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/large.png";
        const QByteArray file = make_png({2, 8}, 2300, 900, false, false, PNG_ALL_FILTERS, 5);
        QVERIFY(kepotest::write_file(path, file));
        // Decoded without the pool, before one exists, as the reference for both runs.
        const QImage want = read_own(file);
        for (int cpus : {4, 1}) {
            kepo::HelperPool pool(cpus);
            QImage full;
            {
                // The Use object lives just as long as the decode, and the pool's figures are read
                // after it is gone.
                const kepo::HelperPool::Use use(pool);
                full = kepo::decode_full(QFile::encodeName(path));
            }
            QCOMPARE(max_difference(full, want), 0);
            const kepo::HelperPool::Stats stats = pool.stats();
            if (cpus > 1) {
                // One loan for the one decode; the count is of loans here, since the exact number
                // of threads is not checked.
                QCOMPARE(stats.lent, 1L);
            } else {
                QCOMPARE(stats.lent, 0L);
                QCOMPARE(stats.threads, 0);
            }
        }
    }

    // A read that fails says why; one that is stopped stops at the next piece,
    // or, when the file still gives its bytes, at the next batch of rows,
    // whoever is at work on them.
    void stop_is_seen_between_pieces_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("helpers");
        QTest::addColumn<bool>("readFails");
        // The small image has 400 x 6001 = 2.4 million bytes of rows and the large one 6.2
        // million, so both the plain path and the one with helpers are stopped.
        QTest::newRow("small, the read fails") << 2000 << 400 << -1 << true;
        QTest::newRow("small, the read goes on") << 2000 << 400 << -1 << false;
        for (int helpers : {0, 1}) {
            const QString lent = QString(", %1 lent").arg(helpers);
            QTest::newRow(qPrintable("large, the read fails" + lent)) << 2300 << 900 << helpers << true;
            QTest::newRow(qPrintable("large, the read goes on" + lent)) << 2300 << 900 << helpers << false;
        }
    }
    void stop_is_seen_between_pieces()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, helpers);
        QFETCH(bool, readFails);
        const QByteArray file = make_png({2, 8}, width, height, false, false, PNG_ALL_FILTERS, 1);
        // Atomic because the flag is set inside the read function and looked at by the reader,
        // possibly on different threads.
        std::atomic<bool> stop{false};
        long long reads = 0;
        std::uint64_t furthest = 0;
        kepo::png::ReadAt read = [&](std::uint64_t at, std::uint8_t *to, std::size_t n) -> long long {
            ++reads;
            // Raised in the middle of the image data: the header lies in the first bytes, so
            // read_header() still succeeds.
            if (at > 20000)
                stop = true;
            // The failed read must be reported as "stopped" and not as a read error, because the
            // flag is already set when it fails.
            if (stop && readFails)
                return -1;
            if (at >= std::uint64_t(file.size()))
                return 0;
            furthest = std::max<std::uint64_t>(furthest, at);
            // At most 8 KB per call, however much is asked for, so there are many pieces between
            // which the flag can be noticed.
            const std::size_t piece =
                std::min<std::size_t>(std::min<std::size_t>(n, 8192), std::size_t(file.size()) - at);
            std::memcpy(to, file.constData() + at, piece);
            return qint64(piece);
        };
        kepo::png::PngReader r(read, &stop);
        r.set_helpers(lending(helpers));
        QVERIFY(r.read_header());
        QImage out(width, height, QImage::Format_RGB32);
        QVERIFY(!r.decode(out.bits(), out.bytesPerLine(), 1));
        QCOMPARE(QString::fromStdString(r.error()), QString("stopped"));
        // The last piece handed out must end before the file does, which proves that the reader
        // gave up early instead of finishing and then reporting the stop.
        QVERIFY2(furthest + 8192 < std::uint64_t(file.size()), qPrintable(QString::number(furthest)));
    }
};

KEPO_TEST_MAIN(TestPngRead)
#include "test_pngread.moc"
