/*
 * Builds test images of six flat patches and works out in CIELAB how each should look on a given
 * display. chart_file encodes the patch numbers as JPEG or PNG and splices the profile or EXIF
 * data into the finished bytes. expected_patches takes the same colours through lcms2 with the
 * profile they are meant in, while unconverted_patches leaves that profile out. worst_delta_e
 * samples a shown image at the patch centres and compares it with such a list. The patch index
 * ties these together: colour tables, layout and result lists share its order.
 */
#include "support/ColourCharts.h"

#include "colour/EmbeddedColour.h"
#include "support/JpegFiles.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>

#include <lcms2.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace kepotest {

namespace {

const int kRgb[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {224, 172, 138}, {110, 165, 220}, {128, 128, 128}};
const int kGrey[6] = {20, 60, 100, 128, 180, 235};
// Ink in percent: red, green, blue, skin, sky, half black.
const double kInk[6][4] = {{0, 100, 100, 0}, {100, 0, 100, 0}, {100, 100, 0, 0},
                           {5, 30, 40, 0},   {55, 20, 0, 0},   {0, 0, 0, 50}};

const char *kIcc = "/usr/share/color/icc/";

QByteArray read_profile(const QString &name)
{
    // An unreadable profile gives an empty array, not an error, and open takes an empty profile
    // for sRGB.
    QFile f(QString::fromLatin1(kIcc) + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Patches run left to right, then down. Each is 320 by 320, so patch 4 starts at x 320, y 320.
// cmyk_jpeg works out the same layout by itself and has to change along with this.
QRect patch_rect(int i)
{
    const int w = kChartWidth / 3, h = kChartHeight / 2;
    return QRect((i % 3) * w, (i / 3) * h, w, h);
}

// The file's numbers of patch `i` as 8-bit values (CMYK: as stored, inverted).
QVector<int> stored(ChartSpace space, int i)
{
    if (space == ChartSpace::Grey)
        return {kGrey[i]};
    if (space == ChartSpace::Cmyk) {
        QVector<int> v;
        // No ink is stored as 255 and full ink as 0; 40 percent gives 255 - 102 = 153.
        for (double ink : kInk[i])
            v << 255 - qRound(ink * 2.55);
        return v;
    }
    return {kRgb[i][0], kRgb[i][1], kRgb[i][2]};
}

// lcms2 calls this for each node of the table, with the transform as its cargo; returning TRUE
// lets the sampling go on.
cmsInt32Number sample_through(const cmsUInt16Number in[], cmsUInt16Number out[], void *transform)
{
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), in, out, 1);
    return TRUE;
}

// Samples t at 17 nodes a side, 4913 in all, with three 16-bit outputs each. The transform is
// needed only during the sampling. The pipeline owns the stages inserted into it, so
// cmsPipelineFree releases them as well.
cmsPipeline *table(cmsHTRANSFORM t)
{
    cmsPipeline *p = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage *clut = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(clut, sample_through, t, 0);
    // lutAtoBType / lutBtoAType need curves on both sides of the table.
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(p, cmsAT_END, clut);
    cmsPipelineInsertStage(p, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    return p;
}

// An RGB profile made of tables only (v4 lutAtoB/lutBtoA with Lab as PCS),
// sampled from the Adobe-compatible profile.
QByteArray table_profile()
{
    const QByteArray base = read_profile("compatibleWithAdobeRGB1998.icc");
    cmsHPROFILE rgb = cmsOpenProfileFromMem(base.constData(), cmsUInt32Number(base.size()));
    if (!rgb)
        return {};
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Both transforms use 16-bit formats because sample_through hands the table's 16-bit node
    // values to them unchanged.
    cmsHTRANSFORM toLab = cmsCreateTransform(rgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM fromLab = cmsCreateTransform(lab, TYPE_Lab_16, rgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigDisplayClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline *a2b = table(toLab), *b2a = table(fromLab);
    cmsWriteTag(p, cmsSigAToB0Tag, a2b);
    cmsWriteTag(p, cmsSigBToA0Tag, b2a);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU *desc = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(desc, "en", "US", "Table RGB");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
    cmsUInt32Number n = 0;
    QByteArray out;
    // The first save has no buffer and only reports the size; the second fills the array made to
    // that size.
    if (cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
        out.resize(int(n));
        cmsSaveProfileToMem(p, out.data(), &n);
    }
    cmsMLUfree(desc);
    cmsPipelineFree(a2b);
    cmsPipelineFree(b2a);
    cmsCloseProfile(p);
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(fromLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(rgb);
    return out;
}

void put16(QByteArray &b, int v)
{
    b += char(v >> 8);
    b += char(v & 0xFF);
}

// Inserts `segments` after SOI and a JFIF APP0, where writers put them.
QByteArray with_segments(QByteArray jpeg, const QByteArray &segments)
{
    // Without an APP0 the segments go right after the two SOI bytes. The length field of APP0
    // counts itself but not the marker, so a length of 16 puts them at 4 + 16 = 20.
    int at = 2;
    if (jpeg.size() > 6 && uchar(jpeg[2]) == 0xFF && uchar(jpeg[3]) == 0xE0)
        at = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));
    return jpeg.insert(at, segments);
}

// EXIF (little-endian TIFF) saying ColorSpace uncalibrated, interoperability "R03".
QByteArray exif_adobe_segment()
{
    // Offsets count from the start of this TIFF header. A directory takes 2 bytes, 12 per entry
    // and 4 more, hence 8 + 18 = 26 and 26 + 30 = 56; an added entry moves every directory after
    // it.
    QByteArray t("II*\0", 4);
    auto u16 = [&t](int v) { t += char(v & 0xFF), t += char(v >> 8); };
    auto u32 = [&](quint32 v) { u16(int(v & 0xFFFF)), u16(int(v >> 16)); };
    auto entry = [&](int tag, int type, quint32 count, quint32 value) { u16(tag), u16(type), u32(count), u32(value); };
    u32(8);
    u16(1), entry(0x8769, 4, 1, 26), u32(0);                              // IFD0 at 8: the EXIF directory
    u16(2), entry(0xA001, 3, 1, 0xFFFF), entry(0xA005, 4, 1, 56), u32(0); // EXIF at 26
    u16(1), u16(0x0001), u16(2), u32(4);                                  // interoperability at 56
    t += QByteArray("R03\0", 4);
    u32(0);
    QByteArray seg("\xFF\xE1");
    // The JPEG length is big-endian even though the TIFF inside is little-endian, and it counts
    // its own two bytes: 2 + 6 + 74 = 82.
    put16(seg, 2 + 6 + t.size());
    return seg + QByteArray("Exif\0\0", 6) + t;
}

QByteArray png_chunk(const char *type, const QByteArray &data)
{
    QByteArray c;
    const quint32 n = quint32(data.size());
    c += char(n >> 24), c += char(n >> 16), c += char(n >> 8), c += char(n);
    const QByteArray body = QByteArray(type, 4) + data;
    c += body;
    // The CRC covers the type and the data, but not the length before them.
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    c += char(crc >> 24), c += char(crc >> 16), c += char(crc >> 8), c += char(crc);
    return c;
}

QByteArray iccp_chunk(const QByteArray &icc)
{
    // The 13 bytes are the profile's name, its closing zero and the compression method, 0 for
    // deflate.
    return png_chunk("iCCP", QByteArray("ICC Profile\0\0", 13) + deflated(icc, 9));
}

QByteArray cmyk_jpeg()
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    // The library allocates this buffer, and mem and size are final only after
    // jpeg_finish_compress. jpeg_destroy_compress does not free it, so it is copied and then freed
    // here.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = kChartWidth;
    c.image_height = kChartHeight;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_CMYK); // with an Adobe marker
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(kChartWidth * 4);
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < kChartWidth; ++x) {
            // The lower half adds 3 to the column: scanline 400 at x 700 gives 3 + 2 = patch 5.
            const int i = (int(c.next_scanline) >= kChartHeight / 2 ? 3 : 0) + x / (kChartWidth / 3);
            const QVector<int> v = stored(ChartSpace::Cmyk, i);
            for (int k = 0; k < 4; ++k)
                row[size_t(x) * 4 + size_t(k)] = uchar(v[k]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray out(reinterpret_cast<const char *>(mem), int(size));
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

// Paints the stored numbers as they are, without colour conversion; what they mean is left to the
// profile added afterwards. CMYK charts do not pass through here, as chart_file returns before.
QImage chart_image(ChartSpace space)
{
    QImage img(kChartWidth, kChartHeight, space == ChartSpace::Grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    QPainter p(&img);
    for (int i = 0; i < 6; ++i) {
        const QVector<int> v = stored(space, i);
        p.fillRect(patch_rect(i), v.size() == 1 ? QColor(v[0], v[0], v[0]) : QColor(v[0], v[1], v[2]));
    }
    return img;
}

// lcms2 profiles: the chart's own, the display's (empty: sRGB), CIELAB.
cmsHPROFILE open(const QByteArray &icc)
{
    return icc.isEmpty() ? cmsCreate_sRGBProfile()
                         : cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
}

} // namespace

QString chart_space_name(ChartSpace space)
{
    // Indexed by the enum's value, so the names must stay in the order of ChartSpace.
    static const char *names[] = {"adobe_rgb",  "prophoto_v4", "table_rgb", "grey",  "cmyk",
                                  "exif_adobe", "srgb",        "none",      "broken"};
    return QString::fromLatin1(names[int(space)]);
}

QByteArray chart_profile(ChartSpace space)
{
    switch (space) {
    case ChartSpace::AdobeRgb:
    case ChartSpace::ExifAdobe: return read_profile("compatibleWithAdobeRGB1998.icc");
    case ChartSpace::ProPhoto: return read_profile("colord/ProPhotoRGB.icc");
    case ChartSpace::TableRgb: return table_profile();
    case ChartSpace::Grey: return read_profile("Gray.icc");
    case ChartSpace::Cmyk: return read_profile("ghostscript/default_cmyk.icc");
    case ChartSpace::Srgb: return read_profile("sRGB.icc");
    case ChartSpace::None: return {};
    case ChartSpace::Broken: return read_profile("compatibleWithAdobeRGB1998.icc");
    }
    return {};
}

QByteArray chart_file(ChartSpace space, const char *format)
{
    QByteArray icc = chart_profile(space);
    if (space == ChartSpace::Broken)
        icc.truncate(icc.size() / 2); // its header still claims the whole
    // chart_profile returns a profile for ExifAdobe too, but the file must not carry it: the EXIF
    // segment is to be the only hint.
    const bool embed = space != ChartSpace::None && space != ChartSpace::ExifAdobe;
    if (space == ChartSpace::Cmyk)
        return with_segments(cmyk_jpeg(), jpeg_icc_segments(icc));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const bool jpeg = qstrcmp(format, "jpg") == 0;
    chart_image(space).save(&buffer, jpeg ? "JPG" : "PNG", jpeg ? 95 : -1);
    if (jpeg) {
        const QByteArray extra = space == ChartSpace::ExifAdobe ? exif_adobe_segment() : QByteArray();
        return with_segments(bytes, extra + (embed ? jpeg_icc_segments(icc) : QByteArray()));
    }
    // The signature takes 8 bytes and the IHDR chunk 4 + 4 + 13 + 4 = 25, which makes 33. IHDR has
    // to come first, and iCCP has to stand before the image data.
    return embed ? bytes.insert(33, iccp_chunk(icc)) : bytes; // after the IHDR chunk
}

QByteArray deflated(const QByteArray &data, int level)
{
    // n goes in as the room available and comes back as the bytes written, so the array is cut to
    // it afterwards. compressBound gives the room needed in the worst case.
    uLongf n = compressBound(uLong(data.size()));
    QByteArray z(int(n), '\0');
    compress2(reinterpret_cast<Bytef *>(z.data()), &n, reinterpret_cast<const Bytef *>(data.constData()),
              uLong(data.size()), level);
    z.resize(int(n));
    return z;
}

QByteArray png_file(int w, int h, int colourType, int depth,
                    const std::function<int(int x, int y, int channel)> &sample, const QByteArray &icc)
{
    const int channels = colourType == 0 ? 1 : colourType == 4 ? 2 : colourType == 2 ? 3 : 4;
    const int bytes = depth / 8;
    QByteArray raw;
    // A row is its filter byte and its samples: 10 RGB pixels at 16 bits take 1 + 10 * 3 * 2 = 61
    // bytes.
    raw.reserve(h * (1 + w * channels * bytes));
    for (int y = 0; y < h; ++y) {
        raw += char(0); // no filter
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int v = sample(x, y, c);
                // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
                if (bytes == 2)
                    raw += char(v >> 8);
                raw += char(v);
            }
        }
    }
    const QByteArray z = deflated(raw, 1);
    QByteArray ihdr;
    for (int v : {w, h})
        ihdr += char(v >> 24), ihdr += char(v >> 16), ihdr += char(v >> 8), ihdr += char(v);
    ihdr += char(depth), ihdr += char(colourType), ihdr += QByteArray(3, '\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr)
           + (icc.isEmpty() ? QByteArray() : iccp_chunk(icc)) + png_chunk("IDAT", z) + png_chunk("IEND", {});
}

// Patch 1 gives (480 / 960, 160 / 640) = (0.5, 0.25).
QPointF patch_centre(int i)
{
    const QRect r = patch_rect(i);
    return QPointF((r.left() + r.width() / 2.0) / kChartWidth, (r.top() + r.height() / 2.0) / kChartHeight);
}

Lab display_lab(QRgb rgb, const QByteArray &displayIcc)
{
    cmsHPROFILE d = open(displayIcc), lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(d, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const unsigned char in[3] = {uchar(qRed(rgb)), uchar(qGreen(rgb)), uchar(qBlue(rgb))};
    cmsCIELab out{};
    cmsDoTransform(t, in, &out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(d);
    return {out.L, out.a, out.b};
}

QVector<Lab> expected_patches(ChartSpace space, const QByteArray &displayIcc)
{
    // None and Broken leave the profile empty, which open turns into sRGB: a profile cut short is
    // expected to count as none.
    const QByteArray icc =
        space == ChartSpace::None || space == ChartSpace::Broken ? QByteArray() : chart_profile(space);
    cmsHPROFILE src = open(icc), d = open(displayIcc), lab = cmsCreateLab4Profile(nullptr);
    const bool grey = space == ChartSpace::Grey, cmyk = space == ChartSpace::Cmyk;
    const cmsUInt32Number inFormat = grey ? TYPE_GRAY_DBL : cmyk ? TYPE_CMYK_DBL : TYPE_RGB_DBL;
    // The first transform is the conversion a viewer is expected to make, with perceptual intent;
    // the second only measures what the display then shows, as display_lab does.
    cmsHTRANSFORM toDisplay = cmsCreateTransform(src, inFormat, d, TYPE_RGB_DBL, INTENT_PERCEPTUAL, 0);
    cmsHTRANSFORM toLab = cmsCreateTransform(d, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    QVector<Lab> out;
    for (int i = 0; i < 6; ++i) {
        double in[4] = {0, 0, 0, 0};
        const QVector<int> v = stored(space, i);
        // lcms2 takes CMYK doubles as percent of ink, 0 to 100, but RGB and grey doubles as 0 to
        // 1. Ink therefore comes straight from kInk, while a stored 255 becomes 1.0.
        for (int k = 0; k < v.size(); ++k)
            in[k] = cmyk ? kInk[i][k] : v[k] / 255.0;
        double rgb[3];
        cmsDoTransform(toDisplay, in, rgb, 1);
        for (double &c : rgb)
            c = qBound(0.0, c, 1.0); // the display shows no more than its gamut
        cmsCIELab l{};
        cmsDoTransform(toLab, rgb, &l, 1);
        out << Lab{l.L, l.a, l.b};
    }
    cmsDeleteTransform(toDisplay);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(src);
    cmsCloseProfile(d);
    cmsCloseProfile(lab);
    return out;
}

QVector<Lab> unconverted_patches(ChartSpace space, const QByteArray &displayIcc)
{
    QVector<Lab> out;
    for (int i = 0; i < 6; ++i) {
        const QVector<int> v = stored(space, i);
        QRgb shown;
        // The number of values tells the kind: 1 is grey, 4 is CMYK, otherwise RGB. The red patch
        // in CMYK is stored as 255, 0, 0, 255 and comes out as (255, 0, 0).
        if (v.size() == 1) {
            shown = qRgb(v[0], v[0], v[0]);
        } else if (v.size() == 4) {
            // Qt's own reading of inverted CMYK: each of C, M, Y times K.
            shown = qRgb(v[0] * v[3] / 255, v[1] * v[3] / 255, v[2] * v[3] / 255);
        } else {
            shown = qRgb(v[0], v[1], v[2]);
        }
        out << display_lab(shown, displayIcc);
    }
    return out;
}

double delta_e00(const Lab &x, const Lab &y)
{
    const cmsCIELab a{x.L, x.a, x.b}, b{y.L, y.a, y.b};
    // Weights of 1 for lightness, chroma and hue leave the CIEDE2000 difference unscaled.
    return cmsCIE2000DeltaE(&a, &b, 1, 1, 1);
}

double worst_delta_e(const QImage &shown, const QVector<Lab> &expected, const QByteArray &displayIcc, int *where)
{
    double worst = 0;
    for (int i = 0; i < 6; ++i) {
        const QPointF c = patch_centre(i);
        // Centres are fractions, so the shown image may be scaled: in one of 480 by 320, patch 1
        // is read at (240, 80).
        const QRgb px = shown.pixel(int(c.x() * shown.width()), int(c.y() * shown.height()));
        const double d = delta_e00(display_lab(px, displayIcc), expected[i]);
        // With >= the index is set even when no patch differs at all; on a tie the later patch is
        // reported.
        if (d >= worst) {
            worst = d;
            if (where)
                *where = i;
        }
    }
    return worst;
}

} // namespace kepotest
