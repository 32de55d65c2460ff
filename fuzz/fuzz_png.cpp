// The bytes as a PNG file through the program's own reader, inflated by
// ISA-L and by zlib, in full and reduced as a preview is: both refuse it,
// or both give the same pixels.
#include "FuzzSupport.h"

#include "codecs/PngReader.h"

#include <cstdint>
#include <cstring>
#include <vector>

using kepo::png::InflateLibrary;
using kepo::png::PngReader;
using kepofuzz::check;

namespace {

struct Outcome
{
    bool read = false;
    std::vector<std::uint8_t> pixels;
};

// False when the header is refused, or claims more than the input could
// hold (the program refuses that before it decodes) or than is worth a run.
bool decode(const uint8_t *data, size_t size, InflateLibrary library, int factor, Outcome *outcome)
{
    PngReader reader(
        [data, size](std::uint64_t at, std::uint8_t *to, std::size_t n) -> long long {
            if (at >= size)
                return 0;
            const std::size_t piece = std::min<std::size_t>(n, size - std::size_t(at));
            std::memcpy(to, data + at, piece);
            return static_cast<long long>(piece);
        },
        nullptr, library);
    if (!reader.read_header())
        return false;
    const kepo::png::PngHeader &h = reader.header();
    const std::uint64_t w = PngReader::reduced(h.width, factor), rows = PngReader::reduced(h.height, factor);
    const std::uint64_t stride = w * std::uint64_t(PngReader::bytes_per_pixel(reader.layout(factor)));
    const std::uint64_t filtered = std::uint64_t(h.height) * (1 + (std::uint64_t(h.width) * 4 * h.depth + 7) / 8);
    if (stride * rows > (64u << 20) || filtered / 1032 > size)
        return false;
    outcome->pixels.assign(std::size_t(stride * rows), 0);
    outcome->read = reader.decode(outcome->pixels.data(), std::ptrdiff_t(stride), factor);
    return reader.own_kind();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (int factor : {1, 3}) {
        Outcome isal, zlib;
        if (!decode(data, size, InflateLibrary::IsaL, factor, &isal))
            return 0;
        decode(data, size, InflateLibrary::Zlib, factor, &zlib);
        check(isal.read == zlib.read);
        if (isal.read)
            check(isal.pixels == zlib.pixels);
    }
    return 0;
}
