#pragma once
#include "codecs/PngChunks.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

// PNG files through the program's own reader (png/): a preview is reduced
// as the rows come, so it never holds the whole image, and a stop ends the
// read at the next piece of the file or row without a word on the terminal.
namespace kepo {

struct PngFacts
{
    QSize size;           // as stored; empty when the file is no readable PNG
    bool grey = false;    // grey or grey + alpha, as the file's colour type says
    bool ownKind = false; // read by the program's own code (else by libpng)
    qint64 working = 0;   // bytes the reader holds besides its output, for `factor`
    int factor = 1;       // the box reduction used for the preview asked
    qint64 reducedPixels = 0;
    int bytesPerPixel = 4;
    bool scalingCopy = false; // smooth scaling first copies the decoded image (grey, or alpha not premultiplied)
};

class ByteSource;

// The PNG code's read callback over `in`, which must outlive it: every byte
// of a PNG, its chunks walked as its pixels, comes through the one source.
png::ReadAt png_read_from(const ByteSource &in);

// What the header of the PNG read through `in` says, for a decode to
// `target` (invalid: the whole image).
PngFacts png_facts(const ByteSource &in, const QSize &target);

// The PNG read through `in` whole, or reduced and smoothed to `target`, in
// the display's colours; null when it is broken (libpng's words for it on
// stderr) or stopped (nothing said).
QImage decode_png(const ByteSource &in, const QSize &target);

// The factor by which the rows are box-reduced for a preview of `target`:
// the largest that keeps at least twice the target's size, so that the
// smoothing after it still averages over every source pixel, as without the reduction.
int png_reduce_factor(const QSize &raw, const QSize &target);

} // namespace kepo
