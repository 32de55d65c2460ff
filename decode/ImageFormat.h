#pragma once
#include "decode/ByteSource.h"

#include <QtGlobal>

// What a file's first bytes say about its format, its markers (JPEG) and
// chunks (PNG) walked by the codecs' walkers, as the decoders walk them.
namespace kepo {

// True when the file starts with the PNG signature.
bool is_png(const ByteSource &in);

// False when a chunk of the PNG claims more bytes than the file has left.
// libpng allocates a chunk's length before reading it, so a 300-byte file
// whose text chunk claims a gigabyte costs a gigabyte. Goes up to the image
// data when `toData` (what reading the header parses), else to the end.
// A PNG cut short is unreadable anyway.
bool png_chunks_fit(const ByteSource &in, bool toData);

// Bytes of a JPEG before its first scan: where its profile and EXIF are.
qint64 jpeg_head_length(const ByteSource &in);

// What a JPEG's frame header says about its coding, found by walking the
// markers as libjpeg does up to the first frame header.
struct JpegFrame
{
    bool found = false;
    bool arithmetic = false;
    bool progressive = false;
    int components = 0;
    int h1 = 1, v1 = 1, hmax = 1, vmax = 1; // sampling of the first component, and the largest
    double samples = 1;                     // samples per pixel, all components together
};
JpegFrame read_jpeg_frame(const ByteSource &in);

} // namespace kepo
