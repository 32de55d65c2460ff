#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

// A zlib stream inflated piece by piece, as a PNG's image data comes:
// through ISA-L where the build has it (KEPO_ISAL), else zlib. Either checks
// the stream's header as libpng does and its Adler-32 at the end.
namespace kepo::png {

enum class InflateLibrary { IsaL, Zlib };

class PngInflater
{
public:
    // ISA-L is asked for in vain in a build without it: zlib inflates then.
    explicit PngInflater(InflateLibrary library = default_library());
    ~PngInflater();
    PngInflater(const PngInflater &) = delete;
    PngInflater &operator=(const PngInflater &) = delete;

    enum class Status {
        More,  // went as far as the input or the output allows
        End,   // the stream is complete, its checksum right
        Error, // broken data or a wrong checksum
    };
    // Inflates from `in` (advanced past what was taken) into `out` (advanced
    // past what was written). With no input left it still gives what it
    // has decoded already and not yet written.
    Status inflate(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out, std::size_t &outAvail);
    bool ended() const { return m_ended; }
    // What went wrong, in zlib's words, after an Error.
    const char *message() const { return m_message; }

    // The CRC-32 of PNG's chunks, from the default library.
    static std::uint32_t crc32(std::uint32_t crc, const std::uint8_t *data, std::size_t n);
    // ISA-L where the build has it, else zlib.
    static InflateLibrary default_library();
    static bool available(InflateLibrary library);
    // Which library the default is (for the benchmark's notes).
    static const char *library();

private:
    Status inflate_zlib(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out, std::size_t &outAvail);
    Status inflate_isal(const std::uint8_t *&in, std::size_t &inAvail, std::uint8_t *&out, std::size_t &outAvail);
    struct State;
    std::unique_ptr<State> m_state;
    bool m_ended = false;
    bool m_headerSeen = false;
    const char *m_message = "invalid compressed data";
};

} // namespace kepo::png
