#pragma once
#include "colour/EmbeddedColour.h"

#include <QImage>
#include <QImageIOHandler>
#include <QSize>

#include <atomic>

// JPEGs decoded through libjpeg directly where the colours need it:
// - CMYK JPEGs with their CMYK profile: Qt's reader turns CMYK into RGB
//   itself, naively, and the CMYK numbers are lost by then; here each row goes
//   from CMYK through the profile straight into the display's RGB (no CMYK
//   copy of the image is held). Adobe's inverted CMYK (an Adobe marker) is
//   read as such.
// - a full-size RGB JPEG to be converted: rows are converted on helper
//   threads while the decoder goes on with the next ones, so the conversion
//   of a large photo costs little more than its last rows.
namespace kepo {

class ByteSource;

// Decodes the JPEG read through `in` as the image reader would: reduced in libjpeg
// towards `scaled` (invalid: full size) and then scaled smoothly to it, then
// turned by `transformation`; in the display's colours. Null when this way
// does not apply (a CMYK JPEG without a usable CMYK profile; an RGB one
// reduced, without a conversion, or not of three components), when the file
// is broken, or once `*stop` is set: the caller then reads it as usual.
QImage decode_jpeg_in_colour(const ByteSource *in, const EmbeddedColour &colour, QSize scaled,
                             QImageIOHandler::Transformations transformation, const std::atomic<bool> *stop);

// `image` turned as an image reader turns it for `transformation`.
QImage apply_transformation(QImage image, QImageIOHandler::Transformations transformation);

} // namespace kepo
