#pragma once
#include "codecs/PngReader.h"

// The kinds the program's own reader leaves to libpng (16 bits a sample,
// 1, 2 and 4 bits, interlaced), read with the same results: libpng's own
// read loop over the same bytes, its errors and warnings kept to ourselves
// and the stop flag checked between rows.
namespace kepo::png {

// `palette` holds the 256 words a palette image's indices stand for.
bool libpng_decode(const ReadAt &read, const std::atomic<bool> *stop, const PngHeader &header,
                   const std::uint32_t *palette, Layout layout, std::uint8_t *out, std::ptrdiff_t stride, int factor,
                   std::string *error, std::vector<std::string> *warnings);

// What libpng's interlaced reading holds besides the output.
std::uint64_t libpng_working_bytes(const PngHeader &header, Layout layout, int factor);

} // namespace kepo::png
