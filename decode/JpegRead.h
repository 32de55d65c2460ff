#pragma once
#include <QImage>
#include <QImageIOHandler>
#include <QSize>

namespace kepo {

class ByteSource;

// Decodes a JPEG as Qt's reader does (the same libjpeg settings, formats,
// colour space and reduced decode for `scaledSize`, then `transformation`
// applied), but checks the stop flag between rows and between reads, so that a
// stopped decode ends within a row instead of running on through grey rows;
// a stop prints nothing. Null when stopped or unreadable.
// With `damage` Refuse, damaged data (anything libjpeg warns about, a file
// cut short included) gives a null image too, and nothing is printed: for
// bytes that may lie and have a better source to fall back on.
enum class JpegDamage { Print, Refuse };
QImage read_jpeg(const ByteSource *in, const QSize &scaledSize, QImageIOHandler::Transformations transformation,
                 JpegDamage damage = JpegDamage::Print);

} // namespace kepo
