/*
 * Decodes four-component JPEGs to RGB32 in two libjpeg steps, the header and then the rows, which
 * share one decompress struct and one jump buffer. The header step fixes the reduced size, from
 * which the caller allocates the image that the row step fills through a colour transform. Either
 * step reports a libjpeg error as false; the caller then drops the image and still destroys the
 * struct.
 */
#include "imaging/CmykJpeg.h"

#include "imaging/ColourTransform.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace kepo {

namespace {

struct ErrorJump
{
    // Has to stay the first member: cinfo->err points at it, and error_exit casts that pointer
    // back to the whole ErrorJump.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg does not expect this to return. The jump lands in whichever of read_header and read_rows
// set it last, which must still be running.
void error_exit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump *>(cinfo->err)->jump, 1); }
void no_message(j_common_ptr, int) {}

// The functions below that set a jump hold nothing with a destructor, so
// that libjpeg's longjmp on broken data skips nothing.

// The reduction libjpeg decodes at (M/8), as the memory plan counts it.
int scale_num(int width, int height, QSize scaled)
{
    if (!scaled.isValid() || scaled.width() <= 0 || scaled.height() <= 0)
        return 8;
    // The smaller reduction of the two sides, rounded up, keeps both at or above the target: 4000
    // x 3000 towards 900 x 675 gives f = 4.44 and 8 / f = 1.8, so 2/8 and 1000 x 750. An
    // enlargement is clamped to 8/8.
    const double f = std::min(double(width) / scaled.width(), double(height) / scaled.height());
    return std::clamp(int(std::ceil(8 / f)), 1, 8);
}

bool read_header(jpeg_decompress_struct *cinfo, ErrorJump *err, const QByteArray &data, QSize scaled)
{
    if (setjmp(err->jump))
        return false;
    // libjpeg keeps only the pointer, so `data` has to live until the last row is read.
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(data.constData()), (unsigned long)data.size());
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || cinfo->num_components != 4)
        return false;
    // Set after the header is read, which fills in a default, and before decompression starts.
    cinfo->out_color_space = JCS_CMYK;
    cinfo->scale_num = unsigned(scale_num(int(cinfo->image_width), int(cinfo->image_height), scaled));
    cinfo->scale_denom = 8;
    jpeg_calc_output_dimensions(cinfo);
    return cinfo->output_components == 4;
}

bool read_rows(jpeg_decompress_struct *cinfo, ErrorJump *err, uchar *out, qsizetype stride,
               const ColourTransform *inverted, const ColourTransform *plain, const std::atomic<bool> *stop)
{
    // Set anew, since the jump made in read_header ended with that call.
    if (setjmp(err->jump))
        return false;
    if (!jpeg_start_decompress(cinfo))
        return false;
    // Photoshop writes an Adobe marker with its inverted CMYK.
    const ColourTransform *t = cinfo->saw_Adobe_marker ? inverted : plain;
    if (!t)
        return false;
    constexpr int kRows = 16;
    // The strip belongs to libjpeg's image pool and goes with it, so the early returns below need
    // not free it.
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                  cinfo->output_width * 4, kRows);
    while (cinfo->output_scanline < cinfo->output_height) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, kRows);
        if (got == 0)
            return false;
        for (JDIMENSION i = 0; i < got; ++i)
            t->apply(rows[i], out + qsizetype(first + i) * stride, int(cinfo->output_width));
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

bool is_cmyk_jpeg(const EmbeddedColour &colour)
{
    return colour.source == EmbeddedColour::Source::Profile && colour.jpegComponents == 4
           && profile_colour_space(colour.profile) == 0x434D594B; // 'CMYK'
}

QImage decode_cmyk_jpeg(const QByteArray &data, const EmbeddedColour &colour, QSize scaled,
                        QImageIOHandler::Transformations transformation, const std::atomic<bool> *stop)
{
    if (!is_cmyk_jpeg(colour))
        return {};
    // Both are made because the marker that chooses between them is known only once the header is
    // read.
    const std::shared_ptr<const ColourTransform> inverted = transform_to_display(colour, PixelKind::Cmyk8Inverted);
    const std::shared_ptr<const ColourTransform> plain = transform_to_display(colour, PixelKind::Cmyk8);
    if (!inverted && !plain)
        return {};

    jpeg_decompress_struct cinfo{};
    ErrorJump err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.emit_message = no_message;
    jpeg_create_decompress(&cinfo);
    QImage image;
    if (read_header(&cinfo, &err, data, scaled)) {
        image = QImage(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB32);
        if (image.isNull()
            || !read_rows(&cinfo, &err, image.bits(), image.bytesPerLine(), inverted.get(), plain.get(), stop))
            image = QImage();
    }
    jpeg_destroy_decompress(&cinfo);
    if (image.isNull())
        return {};
    // Eighths rarely hit the size exactly. `scaled` is meant before the turn, so a quarter turn
    // swaps its sides in the result.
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
    // This value has the mirror, flip and quarter turn bits all set, so it is compared whole
    // before the bits are tested singly.
    if (transformation == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image = image.mirrored(transformation & QImageIOHandler::TransformationMirror,
                           transformation & QImageIOHandler::TransformationFlip);
    if (transformation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace kepo
