#include "BenchImages.h"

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

inline float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise in [0, 1] with cells of `cell` pixels.
inline float value_noise(float x, float y, float cell, quint32 s)
{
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
    const int w = img->width(), h = img->height();
    const float scale = float(h);
    // Luminance in five octaves from large shapes down to texture; colour in two.
    const float cells[5] = {scale / 2.5f, scale / 9.0f, scale / 35.0f, scale / 140.0f, 5.0f};
    const float amps[5] = {110.0f, 55.0f, 28.0f, 14.0f, 10.0f};
    std::minstd_rand grain(seed ^ quint32(y0 * 2654435761u));
    for (int y = y0; y < y1; ++y) {
        auto *line = reinterpret_cast<QRgb *>(img->scanLine(y));
        for (int x = 0; x < w; ++x) {
            float lum = 40.0f;
            for (int o = 0; o < 5; ++o)
                lum += amps[o] * (value_noise(float(x), float(y), cells[o], seed + quint32(o)) - 0.5f) + amps[o] * 0.5f;
            const float cr = (value_noise(float(x), float(y), scale / 3.0f, seed + 11) - 0.5f) * 120.0f;
            const float cb = (value_noise(float(x), float(y), scale / 12.0f, seed + 17) - 0.5f) * 90.0f;
            const quint32 g = grain();
            const float n0 = float(int(g & 15) - 8), n1 = float(int((g >> 4) & 15) - 8),
                        n2 = float(int((g >> 8) & 15) - 8);
            lum *= 0.75f;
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
    const int threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    const int step = (height + threads - 1) / threads;
    for (int t = 0; t < threads; ++t) {
        const int y0 = t * step, y1 = std::min(height, y0 + step);
        if (y0 < y1)
            pool.emplace_back(fill_rows, &img, y0, y1, seed);
    }
    for (auto &th : pool)
        th.join();
    return img;
}

QImage screenshot_like(int width, int height, quint32 seed)
{
    QImage img(width, height, QImage::Format_RGB32);
    if (img.isNull())
        return img;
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

bool write_jpeg(const QImage &image, const QString &path, int quality)
{
    const QImage src = image.convertToFormat(QImage::Format_RGB32);
    tjhandle tj = tjInitCompress();
    if (!tj)
        return false;
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, src.constBits(), src.width(), int(src.bytesPerLine()), src.height(), TJPF_BGRX, &buf,
                               &size, TJSAMP_420, quality, 0);
    bool ok = rc == 0;
    if (ok) {
        QFile f(path);
        ok = f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char *>(buf), qint64(size)) == qint64(size);
    }
    tjFree(buf);
    tjDestroy(tj);
    return ok;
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
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    const QByteArray base = QFile::encodeName(dir) + '/';
    for (int i : order) {
        const QByteArray name = base + "IMG_" + QByteArray::number(i).rightJustified(6, '0') + exts[i % 6];
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

} // namespace bench
