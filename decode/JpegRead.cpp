/*
 * Decodes one JPEG into a QImage through libjpeg, so that a stop or an error can leave it part
 * way. read_jpeg sets up the decompressor with its error handlers, input and memory, then calls
 * decode, which holds the setjmp point and writes the rows. error_exit and give_up both jump back
 * to that point, and decode then returns false to read_jpeg, which destroys the decompressor.
 * Scaling, colour space and orientation follow only when the decode succeeded and no stop is set.
 */
#include "decode/JpegRead.h"

#include "decode/ByteSource.h"
#include "decode/JpegMemory.h"
#include "decode/JpegSource.h"

#include <QColorSpace>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>

namespace kepo {

namespace {

struct Errors
{
    // First member, so that the cinfo->err pointer libjpeg hands back can be cast to Errors.
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool stopped = false;
    bool quiet = false;
};

// Real errors and warnings are printed, as Qt's reader prints them.
void output_message(j_common_ptr cinfo)
{
    const Errors *err = reinterpret_cast<Errors *>(cinfo->err);
    // libjpeg counts warnings in num_warnings itself, so silence here does not hide them from the
    // check in read_jpeg.
    if (err->stopped || err->quiet)
        return;
    char buffer[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, buffer);
    qWarning("%s", buffer);
}

// libjpeg's own error_exit ends the process; this one jumps back into decode instead. It must not
// return, as libjpeg does not expect to go on.
[[noreturn]] void error_exit(j_common_ptr cinfo)
{
    Errors *err = reinterpret_cast<Errors *>(cinfo->err);
    output_message(cinfo);
    std::longjmp(err->jump, 1);
}

// Also the onStop of JpegSource, so a stop seen during a read ends the same way as one seen
// between rows.
[[noreturn]] void give_up(j_decompress_ptr cinfo)
{
    Errors *err = reinterpret_cast<Errors *>(cinfo->err);
    err->stopped = true;
    std::longjmp(err->jump, 1);
}

// The part between setjmp and the end: nothing here has a destructor that a
// jump out of libjpeg would skip.
bool decode(jpeg_decompress_struct *cinfo, Errors *err, const ByteSource *in, QSize scaledSize, QImage *out,
            QByteArray *icc)
{
    // The jump needs this function's frame alive, so the calls that read the file stay inside it.
    if (setjmp(err->jump))
        return false;
    jpeg_read_header(cinfo, TRUE);
    JOCTET *profile = nullptr;
    unsigned int profileLength = 0;
    if (jpeg_read_icc_profile(cinfo, &profile, &profileLength)) {
        *icc = QByteArray(reinterpret_cast<const char *>(profile), int(profileLength));
        std::free(profile);
    }
    // libjpeg turns YCCK into CMYK but neither into RGB; the row loop does that.
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
        cinfo->out_color_space = JCS_CMYK;
    else if (cinfo->jpeg_color_space != JCS_GRAYSCALE)
        cinfo->out_color_space = JCS_EXT_BGRX; // Qt's RGB32 as it lies in memory
    // Qt's reader: a reduced decode at M/8 of the stored size, M from 1 to 8.
    if (!scaledSize.isEmpty() && cinfo->image_width && cinfo->image_height) {
        const double f = std::min(double(cinfo->image_width) / scaledSize.width(),
                                  double(cinfo->image_height) / scaledSize.height());
        // Rounded up, so that the decode is not smaller than asked: 6000 x 4000 for 900 x 600 has
        // f = 6.67 and 8 / f = 1.2, so M is 2 and the decode 1500 x 1000. A larger size than
        // stored stops at 8, without enlarging.
        cinfo->scale_num = std::clamp(qCeil(8 / f), 1, 8);
        cinfo->scale_denom = 8;
    }
    jpeg_calc_output_dimensions(cinfo);
    const int w = int(cinfo->output_width), h = int(cinfo->output_height);
    const bool grey = cinfo->output_components == 1;
    *out = QImage(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (out->isNull())
        return false;

    JSAMPARRAY cmyk = nullptr;
    // One row from libjpeg's image pool, which goes with the decompressor, so a jump needs no free
    // of its own.
    if (cinfo->out_color_space == JCS_CMYK)
        cmyk = (cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, JDIMENSION(w * 4), 1);
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        if (in->stopped())
            give_up(cinfo);
        const int y = int(cinfo->output_scanline);
        if (!cmyk) {
            JSAMPROW row = out->scanLine(y);
            jpeg_read_scanlines(cinfo, &row, 1);
            continue;
        }
        // Inverted CMYK, as Adobe writes it and Qt's reader takes it.
        jpeg_read_scanlines(cinfo, cmyk, 1);
        const uchar *p = cmyk[0];
        QRgb *q = reinterpret_cast<QRgb *>(out->scanLine(y));
        for (int x = 0; x < w; ++x, p += 4) {
            // Inverted, 255 means no ink, so black scales each colour down: k 128 and p[0] 200
            // give a red of 100.
            const int k = p[3];
            q[x] = qRgb(k * p[0] / 255, k * p[1] / 255, k * p[2] / 255);
        }
    }
    jpeg_finish_decompress(cinfo);
    // Unit 1 is dots per inch, 2 per centimetre, while Qt takes dots per metre: 72 per inch gives
    // 2834.
    if (cinfo->density_unit == 1) {
        out->setDotsPerMeterX(int(100. * cinfo->X_density / 2.54));
        out->setDotsPerMeterY(int(100. * cinfo->Y_density / 2.54));
    } else if (cinfo->density_unit == 2) {
        out->setDotsPerMeterX(int(100. * cinfo->X_density));
        out->setDotsPerMeterY(int(100. * cinfo->Y_density));
    }
    return true;
}

// What QImageReader does with the EXIF orientation.
QImage transformed(QImage image, QImageIOHandler::Transformations t)
{
    if (t == QImageIOHandler::TransformationNone)
        return image;
    // Rotate270 has the mirror, flip and rotate-90 bits all set; taken here it needs one turn
    // instead of both steps below.
    if (t == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    // Mirroring comes before the turn; the other order gives a different image when just one of
    // the two flags is set.
    image = image.mirrored(t & QImageIOHandler::TransformationMirror, t & QImageIOHandler::TransformationFlip);
    if (t & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

QImage read_jpeg(const ByteSource *in, const QSize &scaledSize, QImageIOHandler::Transformations transformation,
                 JpegDamage damage)
{
    jpeg_decompress_struct cinfo;
    Errors err;
    err.quiet = damage == JpegDamage::Refuse;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = error_exit;
    err.pub.output_message = output_message;
    jpeg_create_decompress(&cinfo);
    const auto src = std::make_unique<JpegSource>(in, give_up);
    src->attach(&cinfo);
    JpegMemory memory;
    memory.attach(&cinfo);
    // Must come before jpeg_read_header, or the APP2 markers are skipped and jpeg_read_icc_profile
    // finds nothing.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF); // the ICC profile

    QImage image;
    QByteArray icc;
    const bool ok = decode(&cinfo, &err, in, scaledSize, &image, &icc)
                    && (damage == JpegDamage::Print || err.pub.num_warnings == 0);
    jpeg_destroy_decompress(&cinfo);
    // Scaling and turning cannot be stopped part way: not started once stopped.
    if (!ok || in->stopped())
        return {};
    if (scaledSize.isValid() && scaledSize != image.size())
        image = image.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!icc.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(icc));
    // Turned last, since scaledSize is measured on the image as stored.
    return transformed(std::move(image), transformation);
}

} // namespace kepo
