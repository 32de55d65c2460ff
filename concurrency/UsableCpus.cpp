/*
 * Counts the CPUs in the calling thread's affinity mask, with larger masks if the standard one is
 * too small, and falls back to the hardware count.
 */
#include "concurrency/UsableCpus.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace kepo {

int usable_cpus()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // A machine with more CPUs than cpu_set_t holds.
    bool tooSmall = errno == EINVAL;
    // With glibc's CPU_SETSIZE of 1024 the tries are 2048, 4096 and so on up to 65536; an error
    // other than EINVAL ends them.
    for (int cpus = 2 * CPU_SETSIZE; tooSmall && cpus <= 64 * 1024; cpus *= 2) {
        cpu_set_t *big = CPU_ALLOC(cpus);
        if (!big)
            break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, big);
        const bool got = ::sched_getaffinity(0, size, big) == 0;
        // errno is read before CPU_FREE, which might change it.
        tooSmall = !got && errno == EINVAL;
        const int n = got ? CPU_COUNT_S(size, big) : 0;
        CPU_FREE(big);
        if (n > 0)
            return n;
    }
#endif
    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace kepo
