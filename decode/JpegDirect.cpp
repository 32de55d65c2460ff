#include "decode/JpegDirect.h"

#include "colour/ColourTransform.h"
#include "concurrency/HelperPool.h"
#include "decode/JpegMemory.h"
#include "decode/JpegSource.h"

#include <QTransform>

#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kepo {

namespace {

struct ErrorJump
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump *>(cinfo->err)->jump, 1); }
void no_message(j_common_ptr, int) {}

// The functions below that set a jump hold nothing with a destructor, so
// that libjpeg's longjmp on broken data skips nothing.

// The reduction libjpeg decodes at (M/8), as the memory plan counts it.
int scale_num(int width, int height, QSize scaled)
{
    if (!scaled.isValid() || scaled.width() <= 0 || scaled.height() <= 0)
        return 8;
    const double f = std::min(double(width) / scaled.width(), double(height) / scaled.height());
    return std::clamp(int(std::ceil(8 / f)), 1, 8);
}

bool read_header(jpeg_decompress_struct *cinfo, ErrorJump *err, QSize scaled, int components)
{
    if (setjmp(err->jump))
        return false;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || cinfo->num_components != components)
        return false;
        // RGB comes straight into QImage::Format_RGB32's memory order.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo->out_color_space = components == 4 ? JCS_CMYK : JCS_EXT_BGRX;
#else
    cinfo->out_color_space = components == 4 ? JCS_CMYK : JCS_EXT_XRGB;
#endif
    cinfo->scale_num = unsigned(scale_num(int(cinfo->image_width), int(cinfo->image_height), scaled));
    cinfo->scale_denom = 8;
    jpeg_calc_output_dimensions(cinfo);
    return cinfo->output_components == 4;
}

// Tells the converting threads how far the decoder has come.
struct Progress
{
    static constexpr int kBatch = 64; // rows a converting thread takes at a time
    std::mutex mutex;
    std::condition_variable moved;
    int decoded = 0;
    bool ended = false;
    // Wakes the waiting threads only when a batch is complete (or at the
    // end), not for every few rows.
    void set(int rows, bool end)
    {
        bool batch;
        {
            std::lock_guard<std::mutex> lock(mutex);
            batch = rows / kBatch != decoded / kBatch;
            decoded = rows;
            ended = end;
        }
        if (batch || end)
            moved.notify_all();
    }
};

// CMYK: through `cmyk` row by row from a small buffer. RGB: straight into
// the image, `progress` told after each batch of rows.
bool read_rows(jpeg_decompress_struct *cinfo, ErrorJump *err, uchar *out, qsizetype stride,
               const ColourTransform *inverted, const ColourTransform *plain, Progress *progress,
               const std::atomic<bool> *stop)
{
    if (setjmp(err->jump))
        return false;
    if (!jpeg_start_decompress(cinfo))
        return false;
    // Photoshop writes an Adobe marker with its inverted CMYK.
    const ColourTransform *cmyk = cinfo->saw_Adobe_marker ? inverted : plain;
    if (!progress && !cmyk)
        return false;
    constexpr int kRows = 16;
    JSAMPROW direct[kRows];
    JSAMPARRAY rows = progress ? direct
                               : (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                             cinfo->output_width * 4, kRows);
    while (cinfo->output_scanline < cinfo->output_height) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        const JDIMENSION first = cinfo->output_scanline;
        if (progress) {
            for (int i = 0; i < kRows; ++i)
                direct[i] = out + qsizetype(std::min(first + JDIMENSION(i), cinfo->output_height - 1)) * stride;
        }
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, kRows);
        if (got == 0)
            return false;
        if (progress)
            progress->set(int(first + got), false);
        else
            for (JDIMENSION i = 0; i < got; ++i)
                cmyk->apply(rows[i], out + qsizetype(first + i) * stride, int(cinfo->output_width));
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Converts the decoded rows in batches, several threads taking the next
// batch in turn, each waiting until the decoder has passed it. The rows are
// reached from the pixels' address, taken once by the image's owner.
class RowConverter
{
public:
    static constexpr int kHelpers = 3; // as many as keep up with the decoder

    RowConverter(uchar *pixels, qsizetype stride, int width, int height, const ColourTransform &t, Progress &progress)
        : m_pixels(pixels), m_stride(stride), m_width(width), m_height(height), m_t(t), m_p(progress)
    {}
    void run()
    {
        constexpr int kBatch = Progress::kBatch;
        for (;;) {
            const int first = m_next.fetch_add(kBatch);
            if (first >= m_height)
                return;
            const int last = std::min(m_height, first + kBatch);
            {
                std::unique_lock<std::mutex> lock(m_p.mutex);
                m_p.moved.wait(lock, [&] { return m_p.decoded >= last || m_p.ended; });
                if (m_p.decoded < last)
                    return; // the decode gave up; the image is thrown away
            }
            for (int y = first; y < last; ++y) {
                uchar *row = m_pixels + y * m_stride;
                m_t.apply(row, row, m_width);
            }
        }
    }

private:
    uchar *const m_pixels;
    const qsizetype m_stride;
    const int m_width, m_height;
    const ColourTransform &m_t;
    Progress &m_p;
    std::atomic<int> m_next{0};
};

} // namespace

QImage decode_jpeg_in_colour(const ByteSource *in, const EmbeddedColour &colour, QSize scaled,
                             QImageIOHandler::Transformations transformation, const std::atomic<bool> *stop)
{
    const bool cmyk = colour.source == EmbeddedColour::Source::Profile && colour.jpegComponents == 4
                      && profile_colour_space(colour.profile) == 0x434D594B; // 'CMYK'
    std::shared_ptr<const ColourTransform> inverted, plain, rgb;
    if (cmyk) {
        inverted = transform_to_display(colour, PixelKind::Cmyk8Inverted);
        plain = transform_to_display(colour, PixelKind::Cmyk8);
        if (!inverted && !plain)
            return {};
    } else {
        // A preview is small: Qt's reduced decode and a conversion after it.
        if (colour.jpegComponents != 3 || (scaled.isValid() && !scaled.isEmpty()))
            return {};
        rgb = transform_to_display(colour, PixelKind::Rgb32);
        if (!rgb)
            return {};
    }

    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.emit_message = no_message;
    jpeg_create_decompress(&cinfo);
    // Read in pieces, so that a stop is seen also while the scans of a
    // progressive JPEG are read, before the first row comes out.
    JpegSource source(in, [](j_decompress_ptr c) { error_exit(reinterpret_cast<j_common_ptr>(c)); });
    source.attach(&cinfo);
    JpegMemory memory;
    memory.attach(&cinfo);
    QImage image;
    if (read_header(&cinfo, &err, scaled, cmyk ? 4 : 3)) {
        image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
        bool ok = !image.isNull();
        uchar *const pixels = ok ? image.bits() : nullptr;
        const qsizetype stride = image.bytesPerLine();
        if (ok && cmyk) {
            ok = read_rows(&cinfo, &err, pixels, stride, inverted.get(), plain.get(), nullptr, stop);
        } else if (ok) {
            // The decoding thread, its rows read, helps with what is left.
            Progress progress;
            RowConverter converter(pixels, stride, image.width(), image.height(), *rgb, progress);
            HelperPool::instance().run(
                RowConverter::kHelpers, [&converter] { converter.run(); },
                [&] {
                    ok = read_rows(&cinfo, &err, pixels, stride, nullptr, nullptr, &progress, stop);
                    progress.set(ok ? image.height() : 0, true);
                });
        }
        if (!ok)
            image = QImage();
    }
    jpeg_destroy_decompress(&cinfo);
    if (image.isNull())
        return {};
    if (scaled.isValid() && !scaled.isEmpty() && image.size() != scaled)
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return apply_transformation(std::move(image), transformation);
}

QImage apply_transformation(QImage image, QImageIOHandler::Transformations transformation)
{
    // As Qt's reader does it: a turn by 270 degrees, or the mirrorings first
    // and then a quarter turn clockwise.
    if (transformation == QImageIOHandler::TransformationNone)
        return image;
    if (transformation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = image.mirrored(transformation & QImageIOHandler::TransformationMirror,
                           transformation & QImageIOHandler::TransformationFlip);
    if (transformation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace kepo
