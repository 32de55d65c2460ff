#pragma once
#include <cstddef>
#include <cstdint>

// Undoing PNG's row filters (None, Sub, Up, Average, Paeth) in place, in
// plain code or with SSE2 or AVX2 where the processor has them.
namespace kepo::png {

enum class FilterCode { Plain, Sse2, Avx2 };
// The newest code the processor has.
FilterCode best_filter_code();
// `code`, or the best the processor has when it lacks it.
FilterCode usable_filter_code(FilterCode code);

// Unfilters `row` (`bytes` long, without its filter byte) against `prior`,
// the row above as already unfiltered (all zero for the first row), with
// `bpp` bytes a pixel (1 to 8), in `code` (one usable_filter_code() gave).
// False for a filter type PNG does not have.
bool unfilter_row(int type, std::uint8_t *row, const std::uint8_t *prior, std::size_t bytes, int bpp, FilterCode code);

} // namespace kepo::png
