#pragma once
#include <lcms2.h>

#include <cstddef>

// The lcms2 context the program's colour work runs in. Its memory comes
// from a handler that refuses a single allocation above kLcmsMaxAllocation
// and more than kLcmsMaxTotal held at once, so a profile whose tables claim
// gigabytes makes lcms2 fail cleanly instead of allocating them.
namespace kepo {

inline constexpr std::size_t kLcmsMaxAllocation = 64u * 1024 * 1024;
inline constexpr std::size_t kLcmsMaxTotal = 256u * 1024 * 1024;

// Made on first use, never freed.
cmsContext lcms_context();

} // namespace kepo
