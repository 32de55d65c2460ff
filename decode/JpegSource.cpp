/*
 * Feeds libjpeg from a ByteSource in pieces of up to 16 KiB, through the callbacks set in the
 * constructor. fill supplies the next piece and moves m_at past it; skip uses up what is buffered
 * and calls fill for more.
 */
#include "decode/JpegSource.h"

#include "decode/ByteSource.h"

#include <algorithm>

namespace kepo {

JpegSource::JpegSource(const ByteSource *in, OnStop onStop) : m_pub{}, m_in(in), m_onStop(onStop)
{
    m_pub.init_source = nothing;
    m_pub.fill_input_buffer = fill;
    m_pub.skip_input_data = skip;
    m_pub.resync_to_restart = jpeg_resync_to_restart;
    m_pub.term_source = nothing;
    m_pub.bytes_in_buffer = 0;
    m_pub.next_input_byte = nullptr;
}

void JpegSource::attach(j_decompress_ptr cinfo) { cinfo->src = &m_pub; }

boolean JpegSource::fill(j_decompress_ptr cinfo)
{
    JpegSource *src = reinterpret_cast<JpegSource *>(cinfo->src);
    const ByteSource *in = src->m_in;
    qint64 n = -1;
    if (const char *mem = in->whole()) {
        if (!in->stopped()) {
            n = std::min(kPiece, in->size() - src->m_at);
            src->m_pub.next_input_byte = reinterpret_cast<const JOCTET *>(mem + src->m_at);
        }
    } else {
        n = in->read_at(src->m_at, reinterpret_cast<char *>(src->m_buffer), kPiece);
        src->m_pub.next_input_byte = src->m_buffer;
    }
    if (in->stopped())
        src->m_onStop(cinfo);
    // End of data and a failed read both come here. m_at stays put, so a further call asks for the
    // same offset again.
    if (n <= 0) {
        src->m_buffer[0] = JOCTET(0xFF);
        src->m_buffer[1] = JOCTET(JPEG_EOI);
        src->m_pub.next_input_byte = src->m_buffer;
        n = 2;
    } else {
        src->m_at += n;
    }
    src->m_pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

void JpegSource::skip(j_decompress_ptr cinfo, long count)
{
    JpegSource *src = reinterpret_cast<JpegSource *>(cinfo->src);
    // With 100 bytes left and 20000 to skip, 19900 remain after the first turn and 3516 after a
    // full piece; those are then stepped over inside the next one.
    while (count > long(src->m_pub.bytes_in_buffer)) {
        count -= long(src->m_pub.bytes_in_buffer);
        fill(cinfo);
    }
    if (count > 0) {
        src->m_pub.next_input_byte += count;
        src->m_pub.bytes_in_buffer -= size_t(count);
    }
}

} // namespace kepo
