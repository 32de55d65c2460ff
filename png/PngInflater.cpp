/*
 * Inflates a zlib stream through ISA-L where KEPO_ISAL is defined, else through zlib, behind one
 * interface. The library's state lives in State between calls, so a stream can arrive in pieces of
 * whatever size. Each call lends the caller's buffers to the library, then moves the caller's
 * pointers and counts by what was used, also when it reports an error. Once m_ended is set, later
 * calls return without touching the buffers.
 */
#include "png/PngInflater.h"

#include <algorithm>
#include <climits>

#ifdef KEPO_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif
#include <zlib.h>

namespace kepo::png {

#ifdef KEPO_ISAL

struct PngInflater::State
{
    inflate_state s;
};

PngInflater::PngInflater() : m_state(std::make_unique<State>())
{
    isal_inflate_init(&m_state->s);
    // Set after isal_inflate_init, which resets this field.
    m_state->s.crc_flag = ISAL_ZLIB;
}

PngInflater::~PngInflater() = default;

PngInflater::Status PngInflater::inflate(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out,
                                         std::size_t &outAvail)
{
    if (m_ended)
        return Status::End;
    inflate_state &s = m_state->s;
    // The library counts in 32 bits. A larger buffer is offered in part, and the rest stays in the
    // caller's count for the next call.
    const std::uint32_t inTake = std::uint32_t(std::min<std::size_t>(inAvail, UINT_MAX));
    const std::uint32_t outTake = std::uint32_t(std::min<std::size_t>(outAvail, UINT_MAX));
    s.next_in = const_cast<std::uint8_t *>(in);
    s.avail_in = inTake;
    s.next_out = out;
    s.avail_out = outTake;
    const int ret = isal_inflate(&s);
    in += inTake - s.avail_in;
    inAvail -= inTake - s.avail_in;
    out += outTake - s.avail_out;
    outAvail -= outTake - s.avail_out;
    // ISAL_NEED_DICT is a positive code, so the test for negative ones would miss it.
    if (ret < 0 || ret == ISAL_NEED_DICT)
        return Status::Error;
    if (s.block_state == ISAL_BLOCK_FINISH) {
        m_ended = true;
        return Status::End;
    }
    return Status::More;
}

std::uint32_t PngInflater::crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t n)
{
    return crc32_gzip_refl(crc, data, n);
}

const char *PngInflater::library() { return "ISA-L"; }

#else

struct PngInflater::State
{
    z_stream z{};
};

PngInflater::PngInflater() : m_state(std::make_unique<State>())
{
    // A failed init leaves z.state null, which inflate() uses to tell this case from a finished
    // stream.
    if (inflateInit(&m_state->z) != Z_OK)
        m_ended = true; // out of memory: the first call says so
}

PngInflater::~PngInflater() { inflateEnd(&m_state->z); }

PngInflater::Status PngInflater::inflate(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out,
                                         std::size_t &outAvail)
{
    if (m_ended)
        return m_state->z.state ? Status::End : Status::Error;
    z_stream &z = m_state->z;
    const uInt inTake = uInt(std::min<std::size_t>(inAvail, UINT_MAX));
    const uInt outTake = uInt(std::min<std::size_t>(outAvail, UINT_MAX));
    z.next_in = const_cast<Bytef *>(in);
    z.avail_in = inTake;
    z.next_out = out;
    z.avail_out = outTake;
    const int ret = ::inflate(&z, Z_NO_FLUSH);
    in += inTake - z.avail_in;
    inAvail -= inTake - z.avail_in;
    out += outTake - z.avail_out;
    outAvail -= outTake - z.avail_out;
    if (ret == Z_STREAM_END) {
        m_ended = true;
        return Status::End;
    }
    // Z_BUF_ERROR only means that no progress was possible, for want of input or room; the stream
    // can go on. Z_NEED_DICT falls through to Error.
    if (ret == Z_OK || ret == Z_BUF_ERROR)
        return Status::More;
    return Status::Error;
}

std::uint32_t PngInflater::crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t n)
{
    while (n > 0) {
        // zlib takes the length as a uInt, so long data goes in pieces of at most 1 GiB, each
        // starting from the CRC of those before.
        const uInt piece = uInt(std::min<std::size_t>(n, 1u << 30));
        crc = std::uint32_t(::crc32(crc, data, piece));
        data += piece;
        n -= piece;
    }
    return crc;
}

const char *PngInflater::library() { return "zlib"; }

#endif

} // namespace kepo::png
