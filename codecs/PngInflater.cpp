/*
 * Runs one zlib stream through ISA-L or zlib, as the constructor chose and State records.
 * inflate() lends the caller's input and output to the library and moves both on by what was taken
 * and written, so a caller repeats the call with fresh input or room while it gets More. Once
 * m_ended is set, calls no longer reach the library. crc32() needs no stream and follows the
 * build, not the instance.
 */
#include "codecs/PngInflater.h"

#include <algorithm>
#include <climits>

#ifdef KEPO_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif
#include <zlib.h>

namespace kepo::png {

struct PngInflater::State
{
    bool isal = false;
    bool zlibReady = false;
    // Zeroed, because inflateInit reads the allocator and input fields; null allocators select
    // zlib's own.
    z_stream z{};
#ifdef KEPO_ISAL
    inflate_state s;
#endif
};

PngInflater::PngInflater(InflateLibrary library) : m_state(std::make_unique<State>())
{
#ifdef KEPO_ISAL
    if (library == InflateLibrary::IsaL) {
        m_state->isal = true;
        isal_inflate_init(&m_state->s);
        // Set after the init, which clears it; this makes ISA-L read the zlib header and check the
        // Adler-32.
        m_state->s.crc_flag = ISAL_ZLIB;
        return;
    }
#else
    (void)library;
#endif
    m_state->zlibReady = inflateInit(&m_state->z) == Z_OK;
    if (!m_state->zlibReady)
        m_ended = true; // out of memory: the first call says so
}

PngInflater::~PngInflater()
{
    // Only a stream that inflateInit set up may be ended; the ISA-L state holds no memory of its
    // own.
    if (m_state->zlibReady)
        inflateEnd(&m_state->z);
}

InflateLibrary PngInflater::default_library()
{
#ifdef KEPO_ISAL
    return InflateLibrary::IsaL;
#else
    return InflateLibrary::Zlib;
#endif
}

bool PngInflater::available(InflateLibrary library)
{
#ifdef KEPO_ISAL
    (void)library;
    return true;
#else
    return library == InflateLibrary::Zlib;
#endif
}

const char *PngInflater::library() { return default_library() == InflateLibrary::IsaL ? "ISA-L" : "zlib"; }

PngInflater::Status PngInflater::inflate(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out,
                                         std::size_t &outAvail)
{
    return m_state->isal ? inflate_isal(in, inAvail, out, outAvail) : inflate_zlib(in, inAvail, out, outAvail);
}

PngInflater::Status PngInflater::inflate_zlib(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out,
                                              std::size_t &outAvail)
{
    // m_ended covers two cases here: a finished stream, and one that could not be set up, which
    // zlibReady tells apart.
    if (m_ended)
        return m_state->zlibReady ? Status::End : Status::Error;
    z_stream &z = m_state->z;
    // zlib counts in uInt, so a larger size goes in parts: of 5 GiB it is offered 4294967295
    // bytes, and More brings the caller back for the rest.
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
    // Z_BUF_ERROR only means that no progress was possible without more input or room; the stream
    // can go on.
    if (ret == Z_OK || ret == Z_BUF_ERROR)
        return Status::More;
    if (ret == Z_NEED_DICT)
        m_message = "missing LZ dictionary";
    else if (z.msg)
        m_message = z.msg;
    return Status::Error;
}

PngInflater::Status PngInflater::inflate_isal(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out,
                                              std::size_t &outAvail)
{
#ifdef KEPO_ISAL
    if (m_ended)
        return Status::End;
    // zlib refuses a window above 32 KB, and libpng looks before zlib does;
    // ISA-L reads the header without looking.
    if (!m_headerSeen && inAvail > 0) {
        // The high four bits give the window as a power of two above 256 bytes: 0x78 gives 7,
        // which is 32 KB, while 0x88 gives 8, 64 KB, and is refused.
        if ((in[0] >> 4) > 7) {
            m_message = "invalid window size";
            return Status::Error;
        }
        m_headerSeen = true;
    }
    inflate_state &s = m_state->s;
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
    if (ret < 0 || ret == ISAL_NEED_DICT) {
        m_message = ret == ISAL_INCORRECT_CHECKSUM ? "incorrect data check"
                    : ret == ISAL_NEED_DICT        ? "missing LZ dictionary"
                                                   : "invalid compressed data";
        return Status::Error;
    }
    // The end shows in the state, not in the return value.
    if (s.block_state == ISAL_BLOCK_FINISH) {
        m_ended = true;
        return Status::End;
    }
    return Status::More;
#else
    (void)in, (void)inAvail, (void)out, (void)outAvail;
    return Status::Error;
#endif
}

std::uint32_t PngInflater::crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t n)
{
#ifdef KEPO_ISAL
    return crc32_gzip_refl(crc, data, n);
#else
    // Fed in pieces that fit uInt, each starting from the last result. With n at 0 the CRC comes
    // back unchanged.
    while (n > 0) {
        const uInt piece = uInt(std::min<std::size_t>(n, 1u << 30));
        crc = std::uint32_t(::crc32(crc, data, piece));
        data += piece;
        n -= piece;
    }
    return crc;
#endif
}

} // namespace kepo::png
