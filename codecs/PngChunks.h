#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// A PNG's chunks as the file has them, read ahead a piece at a time: each
// chunk's length and type checked as libpng checks them, its data read,
// passed over or streamed, its CRC held against what was read. Knows nothing
// of Qt: bytes come through a callback.
namespace kepo::png {

// Up to `n` bytes of the file at `offset` into `to`: how many (0 at the end),
// or -1 when the file cannot be read (a stop included).
using ReadAt = std::function<long long(std::uint64_t offset, std::uint8_t *to, std::size_t n)>;

constexpr std::uint32_t chunk_type(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
           | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}
inline constexpr std::uint32_t kIHDR = chunk_type("IHDR"), kPLTE = chunk_type("PLTE"), kIDAT = chunk_type("IDAT"),
                               kIEND = chunk_type("IEND"), kTRNS = chunk_type("tRNS"), kICCP = chunk_type("iCCP");

// The upper-case first letter marks a chunk a reader must understand.
inline bool critical(std::uint32_t type) { return !(type & 0x20000000u); }

class PngChunks
{
public:
    // `readAhead`: the bytes asked of `read` at a time.
    explicit PngChunks(ReadAt read, std::size_t readAhead = kReadAhead);
    static constexpr std::size_t kReadAhead = 256 * 1024;

    // The signature; false when the first eight bytes are not PNG's.
    bool signature();

    enum class Head {
        Ok,
        End,       // the bytes end (or cannot be read) before the chunk's length and type
        BadLength, // 2^31 or more
        BadType,   // not four letters
    };
    // Reads the next chunk's length and type, which are set also when bad.
    Head next(std::uint32_t *length, std::uint32_t *type);
    // What is wrong, in libpng's words.
    static const char *message(Head head);

    // The CRC of a chunk's type, which its CRC starts from.
    static std::uint32_t type_crc(std::uint32_t type);
    enum class Crc { Right, Wrong, End };
    // Reads the chunk's stored CRC and holds it against `crc`, that of its type and data.
    Crc finish(std::uint32_t crc);

    // `length` bytes of data into `data`, read as the bytes come, so that a
    // length the file cannot back costs no more than the file holds.
    bool read_data(std::uint32_t length, std::vector<std::uint8_t> *data);
    // Passes over `n` bytes, adding them to `*crc` when asked.
    bool skip(std::uint64_t n, std::uint32_t *crc);
    // Passes over `n` bytes without reading them.
    void pass(std::uint64_t n);

    // At least `n` (at most the read-ahead) bytes at data(); false at the end
    // or on a failed read.
    bool need(std::size_t n);
    const std::uint8_t *data() const { return m_buf.data() + m_at; }
    std::size_t available() const { return m_end - m_at; }
    void take(std::size_t n) { m_at += n; }
    // `n` bytes into `to`, or false.
    bool read(std::uint8_t *to, std::size_t n);
    // The file offset of the next byte.
    std::uint64_t offset() const { return m_pos - available(); }

private:
    ReadAt m_read;
    std::vector<std::uint8_t> m_buf;
    std::size_t m_at = 0, m_end = 0;
    std::uint64_t m_pos = 0; // file offset of the byte after the buffer's
    bool m_failed = false;
};

} // namespace kepo::png
