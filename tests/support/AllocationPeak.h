#pragma once
// The memory a piece of code really holds at its peak, counted at every
// malloc and free of the process (this test program's own malloc, which wraps
// glibc's), not from the resident size, which the system hands back late.
#include <QtGlobal>

#include <functional>

namespace kepotest {

// False where the allocator is not this one (the sanitizers bring theirs).
bool counting_allocations();

// The most bytes held at once while `run` ran, above what was held before it.
qint64 peak_allocation_during(const std::function<void()> &run);

} // namespace kepotest
