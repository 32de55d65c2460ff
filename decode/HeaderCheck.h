#pragma once
#include "decode/ByteSource.h"
#include "decode/ImageFormat.h"

#include <QSize>
#include <QtGlobal>

namespace kepo {

// False when a file of `fileSize` bytes is too small to hold the pixels its
// header claims (`raw`, as stored), by a bound taken from the format itself:
// - every 8 x 8 block of a Huffman-coded JPEG's first component costs at
//   least one bit; arithmetic coding has no such floor, so those JPEGs keep
//   only the pixel budget;
// - deflate packs at most 258 bytes into two bits (1032 : 1), so a PNG holds
//   at least its filtered rows / 1032 bytes.
// A header that lies otherwise costs the full allocation before the decoder
// finds out that the data is missing. `head` holds the file's first bytes
// (its header at least), `frame` what its JPEG frame header says.
bool file_can_hold(const ByteSource &head, qint64 fileSize, const QSize &raw, const JpegFrame &frame);

// Bytes of filtered rows that a PNG of `size` inflates to: one filter byte
// per row, and an interlaced image's seven passes each in rows of their own.
double png_raw_bytes(const QSize &size, int bitsPerPixel, bool interlaced);

} // namespace kepo
