#pragma once
#include <cstddef>
#include <cstdint>

// Undoing PNG's row filters (None, Sub, Up, Average, Paeth) in place. The
// SSE2 and AVX2 versions are picked once from what the processor has; the
// plain one can be forced, so that the tests can hold them against each other.
namespace kepo::png {

// Unfilters `row` (`bytes` long, without its filter byte) against `prior`,
// the row above as already unfiltered (all zero for the first row), with
// `bpp` bytes a pixel (1 to 8). False for a filter type PNG does not have.
bool unfilter_row(int type, std::uint8_t *row, const std::uint8_t *prior, std::size_t bytes, int bpp);

// Which code unfilter_row runs.
enum class FilterCode { Plain, Sse2, Avx2 };
FilterCode filter_code();
// Forces `code` (one the processor has; a newer one falls back to the best
// it has); returns the code now in force.
FilterCode set_filter_code(FilterCode code);

} // namespace kepo::png
