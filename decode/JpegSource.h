#pragma once
#include <QtGlobal>

#include <cstdio>

#include <jpeglib.h>

namespace kepo {

class ByteSource;

// Hands libjpeg an image file a little at a time from `in` (straight from
// memory when the file was read whole), so that a stop is seen between any
// two pieces, also while jpeg_start_decompress reads every scan of a
// progressive JPEG in one go. Once `in` is stopped, `onStop` is called; it
// must not return (it jumps out of libjpeg as the caller's error handler does).
// A file cut short ends with a fake end marker, as libjpeg advises (and Qt's
// reader does): the rest decodes grey.
class JpegSource
{
public:
    using OnStop = void (*)(j_decompress_ptr);
    JpegSource(const ByteSource *in, OnStop onStop);
    JpegSource(const JpegSource &) = delete;
    JpegSource &operator=(const JpegSource &) = delete;
    // `cinfo` reads from here until it is destroyed; this must outlive it.
    void attach(j_decompress_ptr cinfo);

private:
    static constexpr qint64 kPiece = 16 * 1024;
    static boolean fill(j_decompress_ptr cinfo);
    static void skip(j_decompress_ptr cinfo, long count);
    static void nothing(j_decompress_ptr) {}

    jpeg_source_mgr m_pub; // first: libjpeg hands back a pointer to it
    const ByteSource *m_in;
    OnStop m_onStop;
    qint64 m_at = 0;
    JOCTET m_buffer[kPiece];
};

} // namespace kepo
