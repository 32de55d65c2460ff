#pragma once

namespace kepo {

// The CPUs this process may run on (its affinity, as taskset or a container's
// cpuset gives it), at least 1; the machine's count where that cannot be told.
int usable_cpus();

} // namespace kepo
