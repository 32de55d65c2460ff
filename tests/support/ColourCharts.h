#pragma once
// Charts of six flat patches in a colour space of their own, written as
// cameras and editors write them (the profile embedded), and what lcms2
// itself makes of each patch on a given display.
#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QVector>

#include <functional>

namespace kepotest {

// How a chart's numbers are to be read.
enum class ChartSpace {
    AdobeRgb,  // compatibleWithAdobeRGB1998.icc (matrix/curve, v2)
    ProPhoto,  // colord's ProPhotoRGB.icc (matrix/curve, v4)
    TableRgb,  // a table-based RGB profile (A2B0/B2A0 tables, v4) made here
    Grey,      // Gray.icc
    Cmyk,      // ghostscript's default_cmyk.icc, Adobe's inverted CMYK
    ExifAdobe, // Adobe RGB numbers, no profile, EXIF uncalibrated + "R03"
    Srgb,      // sRGB.icc embedded
    None,      // no profile at all: sRGB
    Broken,    // an Adobe RGB profile cut short, claiming its full size
};

QString chart_space_name(ChartSpace space);
// The profile a chart carries (or, for ExifAdobe and None, the one its
// numbers are meant in); empty when the profile file is missing.
QByteArray chart_profile(ChartSpace space);
// The file's bytes; format "jpg" or "png" (CMYK and EXIF: JPEG only).
QByteArray chart_file(ChartSpace space, const char *format);

// A PNG written sample by sample, as other programs write what Qt does not:
// colour type `colourType` (0 grey, 2 RGB, 4 grey and alpha, 6 RGBA) at
// `depth` bits (8 or 16), `sample` giving each channel of each pixel (the
// low byte only at 8 bits), `icc` in an iCCP chunk when not empty.
QByteArray png_file(int w, int h, int colourType, int depth,
                    const std::function<int(int x, int y, int channel)> &sample, const QByteArray &icc = {});

// The zlib stream of `data` at compression `level`, as a PNG's chunks hold it.
QByteArray deflated(const QByteArray &data, int level);

inline constexpr int kChartWidth = 960, kChartHeight = 640;
// Centre of patch `i` (0..5) as a fraction of the chart's size.
QPointF patch_centre(int i);

struct Lab
{
    double L, a, b;
};
// Each patch as lcms2 shows it on a display of profile `displayIcc` (empty:
// sRGB): its numbers through the chart's profile to the display, clipped to
// the display's gamut, as CIELAB.
QVector<Lab> expected_patches(ChartSpace space, const QByteArray &displayIcc);
// Each patch shown unconverted: the file's numbers taken as display numbers.
QVector<Lab> unconverted_patches(ChartSpace space, const QByteArray &displayIcc);
// The pixel `rgb` of a display of profile `displayIcc` as CIELAB.
Lab display_lab(QRgb rgb, const QByteArray &displayIcc);
double delta_e00(const Lab &x, const Lab &y);

// The worst CIEDE2000 difference over the six patch centres of `shown`
// against `expected`; `where` gets the worst patch's index.
double worst_delta_e(const QImage &shown, const QVector<Lab> &expected, const QByteArray &displayIcc,
                     int *where = nullptr);

} // namespace kepotest
