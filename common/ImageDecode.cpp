#include "common/ImageDecode.h"

#include "common/QtCompat.h"
#include "common/RegularFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unistd.h>

namespace kepo {

namespace {

// An in-memory file that reads as failed once `stop` is set, so that a
// decoder working through it gives up early.
class StoppableBuffer : public QBuffer
{
public:
    StoppableBuffer(QByteArray *data, const std::atomic<bool> *stop) : QBuffer(data), m_stop(stop) {}

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_stop && m_stop->load(std::memory_order_relaxed))
            return -1;
        return QBuffer::readData(data, maxSize);
    }

private:
    const std::atomic<bool> *m_stop;
};

// An opened image file with its header read.
struct OpenedImage
{
    QFile file;
    QImageReader reader;
    QSize raw;     // size as stored, before the EXIF rotation
    QSize upright; // size as shown
    bool turned = false;
    int fd = -1;

    explicit OpenedImage(const QByteArray &path)
    {
        allow_image_pixels(kPixelBudget);
        fd = open_regular_file(path);
        if (fd < 0)
            return;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            return;
        reader.setDevice(&file);
        reader.setAutoTransform(true);
        raw = reader.size();
        if (raw.width() <= 0 || raw.height() <= 0) {
            raw = QSize();
            return;
        }
        // The reader reports the stored size; a quarter turn swaps it.
        turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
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
    // itself; the whole file read in one go into memory avoids that.
    QImage read(const std::atomic<bool> *stop = nullptr)
    {
        const qint64 size = file.size();
        if (size > 0 && size <= kMaxFileInMemory && file.seek(0)) {
            QByteArray data = file.read(size);
            if (data.size() == size) {
                StoppableBuffer buffer(&data, stop);
                buffer.open(QIODevice::ReadOnly);
                reader.setDevice(&buffer);
                QImage image = reader.read();
                reader.setDevice(nullptr);
                return image;
            }
            if (!file.seek(0))
                return {};
            reader.setDevice(&file);
        }
        return reader.read();
    }
    static constexpr qint64 kMaxFileInMemory = 256LL * 1024 * 1024;
};

qint64 pixels(const QSize &s) { return qint64(s.width()) * qint64(s.height()); }

// Pixels the JPEG decoder allocates when asked for `target`: it decodes at
// M/8 of the stored size (M from 1 to 8) and scales the rest.
qint64 reduced_decode_pixels(const QSize &raw, const QSize &target)
{
    const double f = std::min(double(raw.width()) / target.width(), double(raw.height()) / target.height());
    const int num = std::clamp(int(std::ceil(8 / f)), 1, 8);
    const qint64 w = (qint64(raw.width()) * num + 7) / 8;
    const qint64 h = (qint64(raw.height()) * num + 7) / 8;
    return w * h + pixels(target);
}

// How a preview is decoded: the size asked of the decoder and the pixels it
// holds at its peak.
struct PreviewPlan
{
    QSize target;      // as stored (before the EXIF rotation); invalid for a full-size read
    qint64 peak = 0;   // pixels held at once
    bool over = false; // above the pixel budget: not decoded at all
};

PreviewPlan plan_preview(OpenedImage &img, qreal dpr, double shownHeight)
{
    PreviewPlan plan;
    const FitGeometry fit = fit_to_height(img.upright, shownHeight, QSize());
    const QSize shown = scaled_size(img.upright, fit.perc);
    QSize target(std::max(1, round_half_up(shown.width() * dpr)), std::max(1, round_half_up(shown.height() * dpr)));
    const bool reduce = target.width() < img.upright.width() && target.height() < img.upright.height();
    const QSize rawTarget = img.turned ? target.transposed() : target;

    // Qt's PNG reader takes a scaled size too, but only scales after a full
    // decode; JPEG alone decodes at a reduced size.
    if (reduce && img.reader.format() == "jpeg" && img.reader.supportsOption(QImageIOHandler::ScaledSize)) {
        plan.peak = reduced_decode_pixels(img.raw, rawTarget);
        plan.over = plan.peak > kPixelBudget;
        plan.target = rawTarget;
    } else {
        // Formats without a reduced decode (PNG) are read whole and scaled after.
        plan.peak = pixels(img.raw) + (reduce ? pixels(rawTarget) : 0);
        plan.over = pixels(img.raw) > kPixelBudget;
        if (reduce)
            plan.target = rawTarget;
    }
    return plan;
}

qint64 file_bytes(OpenedImage &img)
{
    const qint64 size = img.file.size();
    return size <= OpenedImage::kMaxFileInMemory ? std::max<qint64>(0, size) : 0;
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

PreviewImage decode_preview(const QByteArray &path, qreal dpr, double shownHeight, const std::atomic<bool> *stop)
{
    OpenedImage img(path);
    if (!img.ok())
        return {};
    const PreviewPlan plan = plan_preview(img, dpr, shownHeight);
    if (plan.over)
        return {};
    if (plan.target.isValid())
        img.reader.setScaledSize(plan.target);

    PreviewImage out;
    out.image = img.read(stop);
    // A decoder that was cut off may still give an image (JPEG: grey below).
    if (out.image.isNull() || (stop && stop->load()))
        return {};
    out.fullSize = img.upright;
    return out;
}

QImage decode_full(const QByteArray &path) { return decode_full(path, nullptr); }

QImage decode_full(const QByteArray &path, const std::atomic<bool> *stop)
{
    OpenedImage img(path);
    if (!img.ok() || pixels(img.raw) > kPixelBudget)
        return {};
    QImage image = img.read(stop);
    if (stop && stop->load())
        return {};
    return image;
}

qint64 preview_decode_bytes(const QByteArray &path, qreal dpr, double shownHeight)
{
    OpenedImage img(path);
    if (!img.ok())
        return -1;
    const PreviewPlan plan = plan_preview(img, dpr, shownHeight);
    if (plan.over)
        return -1;
    return plan.peak * 4 + file_bytes(img);
}

qint64 full_decode_bytes(const QByteArray &path)
{
    OpenedImage img(path);
    if (!img.ok() || pixels(img.raw) > kPixelBudget)
        return -1;
    return pixels(img.raw) * 4 + file_bytes(img);
}

} // namespace kepo
