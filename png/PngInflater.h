#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// A zlib stream inflated piece by piece, as a PNG's image data comes: through
// ISA-L where the build has it (KEPO_ISAL), else zlib. Either checks the
// stream's header and its Adler-32 at the end.
namespace kepo::png {

class PngInflater
{
public:
    PngInflater();
    ~PngInflater();
    PngInflater(const PngInflater &) = delete;
    PngInflater &operator=(const PngInflater &) = delete;

    enum class Status {
        More,  // went as far as the input or the output allows
        End,   // the stream is complete, its checksum right
        Error, // broken data or a wrong checksum
    };
    // Inflates from `in` (advanced past what was taken) into `out` (advanced
    // past what was written).
    Status inflate(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out, std::size_t &outAvail);
    bool ended() const { return m_ended; }

    // The CRC-32 of PNG's chunks, from the same library.
    static std::uint32_t crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t n);
    // Which library this build inflates with.
    static const char *library();

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_ended = false;
};

} // namespace kepo::png
