#pragma once
#include "imaging/EmbeddedColour.h"

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>

#include <atomic>

// CMYK JPEGs with their CMYK profile. Qt's reader turns CMYK into RGB
// itself, naively, and the CMYK numbers are lost by then; so these files
// are decoded by libjpeg directly, each row going from CMYK through the
// profile straight into the display's RGB (no CMYK copy of the image is
// held). Adobe's inverted CMYK (an Adobe marker) is read as such.
namespace kepo {

// Whether `colour` is that of a CMYK JPEG with a CMYK profile.
bool is_cmyk_jpeg(const EmbeddedColour &colour);

// Decodes the JPEG `data` as the image reader would: reduced in libjpeg
// towards `scaled` (invalid: full size) and then scaled smoothly to it, then
// turned by `transformation`. Null when the file cannot be decoded this way
// (not CMYK, broken, a profile lcms2 cannot use) or once `*stop` is set.
QImage decode_cmyk_jpeg(const QByteArray &data, const EmbeddedColour &colour, QSize scaled,
                        QImageIOHandler::Transformations transformation, const std::atomic<bool> *stop);

// `image` turned as an image reader turns it for `transformation`.
QImage apply_transformation(QImage image, QImageIOHandler::Transformations transformation);

} // namespace kepo
