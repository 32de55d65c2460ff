/*
 * Paints synthetic pictures from a seed, encodes them, splices metadata into JPEG bytes and fills
 * folders with files. Pixels from photo_like or screenshot_like go through jpeg_bytes, whose
 * result with_icc_profile or with_mpf_preview can extend before write_file stores it. Failure
 * travels as a null image or an empty array; write_file refuses empty data, so a failed encode
 * makes write_jpeg return false.
 */
#include "BenchImages.h"

#include "support/JpegFiles.h"

#include <QFile>
#include <QImageWriter>
#include <QPainter>

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <numeric>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

// Depends on nothing but its arguments, so threads working on neighbouring strips compute the same
// lattice values and the noise has no seams.
inline quint32 hash3(qint32 x, qint32 y, quint32 s)
{
    quint32 h = quint32(x) * 0x8da6b343u ^ quint32(y) * 0xd8163841u ^ s * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

inline float lattice(qint32 x, qint32 y, quint32 s) { return float(hash3(x, y, s) & 0xffff) / 65535.0f; }

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so adjoining noise cells meet without a
// crease.
inline float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise in [0, 1] with cells of `cell` pixels.
inline float value_noise(float x, float y, float cell, quint32 s)
{
    // With x = 7 and cell = 5, fx is 1.4: the cell index is 1 and the eased position smooth(0.4) =
    // 0.352 blends the corner values.
    const float fx = x / cell, fy = y / cell;
    const qint32 ix = qint32(std::floor(fx)), iy = qint32(std::floor(fy));
    const float tx = smooth(fx - float(ix)), ty = smooth(fy - float(iy));
    const float a = lattice(ix, iy, s), b = lattice(ix + 1, iy, s);
    const float c = lattice(ix, iy + 1, s), d = lattice(ix + 1, iy + 1, s);
    const float top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

inline int clamp255(float v) { return std::clamp(int(v), 0, 255); }

void fill_rows(QImage *img, int y0, int y1, quint32 seed)
{
    // All cell sizes but the last follow the height, so a picture keeps its composition when made
    // at another size.
    const int w = img->width(), h = img->height();
    const float scale = float(h);
    // Luminance in five octaves from large shapes down to texture; colour in two.
    const float cells[5] = {scale / 2.5f, scale / 9.0f, scale / 35.0f, scale / 140.0f, 5.0f};
    const float amps[5] = {110.0f, 55.0f, 28.0f, 14.0f, 10.0f};
    // The grain is seeded from the strip's first row, so strips do not repeat each other; its
    // pattern therefore depends on how photo_like divides the rows.
    std::minstd_rand grain(seed ^ quint32(y0 * 2654435761u));
    for (int y = y0; y < y1; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img->scanLine(y));
        for (int x = 0; x < w; ++x) {
            float lum = 40.0f;
            // The two terms add up to amps[o] times the noise. The amplitudes total 217, so lum
            // runs from 40 to 257, and the 0.75 below brings it to about 30 to 193.
            for (int o = 0; o < 5; ++o)
                lum += amps[o] * (value_noise(float(x), float(y), cells[o], seed + quint32(o)) - 0.5f) + amps[o] * 0.5f;
            const float cr = (value_noise(float(x), float(y), scale / 3.0f, seed + 11) - 0.5f) * 120.0f;
            const float cb = (value_noise(float(x), float(y), scale / 12.0f, seed + 17) - 0.5f) * 90.0f;
            // One draw serves all three channels: four bits each, shifted to the range -8 to 7.
            const quint32 g = grain();
            const float n0 = float(int(g & 15) - 8), n1 = float(int((g >> 4) & 15) - 8),
                        n2 = float(int((g >> 8) & 15) - 8);
            lum *= 0.75f;
            // Green moves against both colour noises, so they change the hue and not just the
            // brightness.
            line[x] =
                qRgb(clamp255(lum + cr + n0), clamp255(lum - 0.3f * cr - 0.3f * cb + n1), clamp255(lum + cb + n2));
        }
    }
}

} // namespace

QImage photo_like(int width, int height, quint32 seed)
{
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    // hardware_concurrency() may return 0 when the count is unknown; the outer max then leaves one
    // thread.
    const int threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    // Rounded up so that no row is left over: 1000 rows on 16 threads give strips of 63, the last
    // one holding 55. With few rows the later strips can be empty and are skipped.
    const int step = (height + threads - 1) / threads;
    for (int t = 0; t < threads; ++t) {
        const int y0 = t * step, y1 = std::min(height, y0 + step);
        if (y0 < y1)
            pool.emplace_back(fill_rows, &img, y0, y1, seed);
    }
    // The threads hold a pointer to the local img, so all must finish before it is returned.
    for (auto &th : pool)
        th.join();
    return img;
}

QImage screenshot_like(int width, int height, quint32 seed)
{
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull())
        return img;
    // One generator feeds every draw in sequence, so adding or removing a draw changes all that is
    // painted after it.
    std::minstd_rand rng(seed);
    QPainter p(&img);
    QLinearGradient sky(0, 0, 0, height);
    sky.setColorAt(0, QColor(30, 60, 110));
    sky.setColorAt(1, QColor(90, 40, 80));
    p.fillRect(img.rect(), sky);
    QFont font("DejaVu Sans");
    font.setPixelSize(15);
    p.setFont(font);
    static const char *const words[] = {"file",   "image",   "preview", "folder", "list", "open", "save", "zoom",
                                        "colour", "profile", "decode",  "window", "menu", "edit", "view"};
    for (int win = 0; win < 7; ++win) {
        // Each side spans one to two thirds of the picture. Width and height must be at least 3,
        // or the modulus would be zero.
        const int w = width / 3 + int(rng() % unsigned(width / 3)), h = height / 3 + int(rng() % unsigned(height / 3));
        const int x = int(rng() % unsigned(std::max(1, width - w))), y = int(rng() % unsigned(std::max(1, height - h)));
        p.fillRect(x, y, w, h, QColor(245, 245, 242));
        p.fillRect(x, y, w, 32, QColor(60, 63, 70));
        p.fillRect(x, y + 32, 220, h - 32, QColor(230, 232, 236));
        for (int i = 0; i < 12; ++i)
            p.fillRect(x + 8 + i * 30, y + 40, 22, 22, QColor::fromHsv(int(rng() % 360), 160, 200));
        p.setPen(QColor(235, 235, 235));
        p.drawText(x + 10, y + 22, "KEPO - window " + QString::number(win));
        p.setPen(QColor(40, 40, 40));
        // Baselines start 90 pixels below the window's top, 20 apart, and stop 10 above its
        // bottom: a window 400 high gets 15 lines.
        for (int line = 0; y + 90 + line * 20 < y + h - 10; ++line) {
            QString text;
            const int n = 4 + int(rng() % 14);
            for (int k = 0; k < n; ++k)
                text += QString(words[rng() % 15]) + ' ';
            p.drawText(x + 232, y + 90 + line * 20, text);
            p.drawText(x + 10, y + 90 + line * 20, words[rng() % 15]);
        }
    }
    p.end();
    return img;
}

QByteArray jpeg_bytes(const QImage &image, int quality, bool progressive)
{
    // RGB32 lies in little-endian memory as B, G, R and an unused byte, which is what TJPF_BGRX
    // names below.
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    tjhandle tj = tjInitCompress();
    if (!tj)
        return {};
    // A null buffer lets tjCompress2 allocate its own, so the bytes are copied out and the buffer
    // goes back through tjFree.
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, src.constBits(), src.width(), int(src.bytesPerLine()), src.height(), TJPF_BGRX, &buf,
                               &size, TJSAMP_420, quality, progressive ? TJFLAG_PROGRESSIVE : 0);
    QByteArray out;
    if (rc == 0)
        out = QByteArray(reinterpret_cast<const char *>(buf), int(size));
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

bool write_jpeg(const QImage &image, const QString &path, int quality, bool progressive)
{
    return write_file(path, jpeg_bytes(image, quality, progressive));
}

QByteArray with_icc_profile(const QByteArray &jpeg, const QByteArray &icc)
{
    // The first two bytes are taken to be the SOI marker; this is not checked here.
    return jpeg.left(2) + kepotest::jpeg_icc_segments(icc) + jpeg.mid(2);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    // Emptiness is tested before opening, since WriteOnly would truncate an existing file. The
    // flush brings a failed buffered write into the result.
    return !data.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.flush();
}

bool link_copies(const QString &file, const QString &dir, int count, const QString &extension)
{
    const QByteArray from = QFile::encodeName(file);
    for (int i = 0; i < count; ++i) {
        const QString to = dir + QString("/%1.").arg(i, 2, 10, QChar('0')) + extension;
        // Neither link nor QFile::copy replaces an existing file, so a name already taken makes
        // the call fail.
        if (::link(from.constData(), QFile::encodeName(to).constData()) != 0 && !QFile::copy(file, to))
            return false;
    }
    return true;
}

namespace {

void put16le(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

void put32le(QByteArray &b, quint32 v)
{
    put16le(b, v & 0xffff);
    put16le(b, v >> 16);
}

QByteArray segment(unsigned char marker, const QByteArray &body)
{
    QByteArray s;
    s.append(char(0xff));
    s.append(char(marker));
    // The length counts its own two bytes but not the marker, so a 10-byte body stores 12. It is
    // big-endian, unlike the TIFF data inside, and its 16 bits limit a body to 65533 bytes.
    const int len = body.size() + 2;
    s.append(char((len >> 8) & 0xff));
    s.append(char(len & 0xff));
    return s + body;
}

// An IFD entry, little-endian: tag, type, count, value or offset.
void ifd_entry(QByteArray &b, quint16 tag, quint16 type, quint32 count, quint32 value)
{
    put16le(b, tag);
    put16le(b, type);
    put32le(b, count);
    put32le(b, value);
}

} // namespace

QByteArray with_mpf_preview(const QByteArray &primary, const QByteArray &preview)
{
    if (primary.size() < 4 || uchar(primary[0]) != 0xff || uchar(primary[1]) != 0xd8)
        return {};
    // The primary after its SOI, without a leading JFIF APP0.
    QByteArray rest = primary.mid(2);
    // The stored length leaves out the two marker bytes, hence the added 2: a length of 16 removes
    // 18 bytes.
    if (rest.size() > 4 && uchar(rest[0]) == 0xff && uchar(rest[1]) == 0xe0)
        rest.remove(0, 2 + (uchar(rest[2]) << 8 | uchar(rest[3])));

    // EXIF: IFD0 with the orientation alone (upright).
    QByteArray exif("Exif\0\0", 6);
    // The explicit size keeps the NUL in the literal. The offset 8 written next places the IFD
    // right behind this 8-byte header.
    exif += QByteArray("II*\0", 4);
    put32le(exif, 8);
    put16le(exif, 1);
    ifd_entry(exif, 0x0112, 3, 1, 1);
    put32le(exif, 0);
    const QByteArray app1 = segment(0xe1, exif);

    // MPF: the index IFD (version, number of images, MP entries), then the
    // two 16-byte entries it points to. Its size is fixed, so every offset
    // is known before it is written.
    const quint32 ifdAt = 8, entriesAt = ifdAt + 2 + 3 * 12 + 4;
    // entriesAt comes to 8 + 2 + 36 + 4 = 50, counted from the "II" header, which makes the body 4
    // + 50 + 32 = 86 bytes.
    const int mpfBodySize = 4 + int(entriesAt) + 2 * 16;
    // The EXIF segment takes 36 bytes, so the header stands at 46 and primarySize is 128 plus the
    // size of rest.
    const qint64 headerAt = 2 + app1.size() + 4 + 4; // SOI, APP1, FFE2 + length, "MPF\0"
    const qint64 primarySize = 2 + app1.size() + 4 + mpfBodySize + rest.size();
    QByteArray mpf("MPF\0", 4);
    mpf += QByteArray("II*\0", 4);
    put32le(mpf, ifdAt);
    put16le(mpf, 3);
    // Four bytes fit in the value field itself, packed so that put32le writes the characters in
    // order; the 32 bytes of entries below need an offset instead.
    ifd_entry(mpf, 0xb000, 7, 4, quint32('0') | quint32('1') << 8 | quint32('0') << 16 | quint32('0') << 24);
    ifd_entry(mpf, 0xb001, 4, 1, 2);
    ifd_entry(mpf, 0xb002, 7, 32, entriesAt);
    put32le(mpf, 0);
    // The primary: representative image, baseline primary, at offset 0.
    put32le(mpf, 0x20030000);
    put32le(mpf, quint32(primarySize));
    put32le(mpf, 0);
    put16le(mpf, 0);
    put16le(mpf, 0);
    // The preview: large thumbnail, full-HD class.
    put32le(mpf, 0x00010002);
    put32le(mpf, quint32(preview.size()));
    // Counted from the MPF header, not from the start of the file: with 1000 bytes in rest, 1128 -
    // 46 = 1082.
    put32le(mpf, quint32(primarySize - headerAt));
    put16le(mpf, 0);
    put16le(mpf, 0);
    if (mpf.size() != mpfBodySize)
        return {};

    QByteArray out = primary.left(2) + app1 + segment(0xe2, mpf) + rest;
    // The offsets were written from computed sizes, so a mismatch would leave the index pointing
    // at the wrong byte; the result is then empty.
    return out.size() == primarySize ? out + preview : QByteArray();
}

bool write_png(const QImage &image, const QString &path)
{
    QImageWriter w(path, "png");
    return w.write(image);
}

bool make_empty_files(const QString &dir, int count)
{
    static const char *const exts[6] = {".JPG", ".jpg", ".JPEG", ".jpeg", ".PNG", ".png"};
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed repeats the same creation order each run. The extension follows the number
    // and not that order, so 7 is IMG_000007.jpg whenever it is made.
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    const QByteArray base = QFile::encodeName(dir) + '/';
    for (int i : order) {
        const QByteArray name = base + "IMG_" + QByteArray::number(i).rightJustified(6, '0') + exts[i % 6];
        // O_EXCL makes an existing name an error, so success means that `count` new files were
        // created.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

} // namespace bench
