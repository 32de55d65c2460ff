#pragma once
// JPEGs laid out as cameras and editors write them, for the tests' and the
// benchmark's files.
#include "codecs/JpegHead.h"

#include <QByteArray>

#include <vector>

namespace kepotest {

// A JPEG laid out as cameras write one: after SOI an APP1 EXIF block (IFD0
// with `orientation` when it is not 0, IFD1 with `thumbnail` when it is not
// empty), then an APP2 MPF index listing the primary and each of `extra`
// (whole JPEGs with their MP types), then the rest of `primary` (a whole
// JPEG), then the extra images in order.
struct MpImage
{
    QByteArray jpeg;
    quint32 type = kepo::kMpLargeThumbnailFullHd;
};
QByteArray camera_jpeg(const QByteArray &primary, int orientation, const QByteArray &thumbnail,
                       const std::vector<MpImage> &extra);

// The APP2 segments that carry `icc` in a JPEG, as writers split it.
QByteArray jpeg_icc_segments(const QByteArray &icc);

} // namespace kepotest
