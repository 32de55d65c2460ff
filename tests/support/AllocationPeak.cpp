/*
 * Replaces the C allocation functions with wrappers that pass the work to glibc and keep
 * process-wide totals of the live bytes and their highest value. Blocks are counted by their
 * usable size, so free can find the amount to subtract without a header of its own. A measurement
 * sets the peak to the current live total, runs the code and returns the difference. Under a
 * sanitizer the wrappers are left out and the totals stay at zero.
 */
#include "support/AllocationPeak.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEPO_OWN_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KEPO_OWN_MALLOC 0
#endif
#endif
#ifndef KEPO_OWN_MALLOC
#define KEPO_OWN_MALLOC 1
#endif

namespace {

// Constant-initialised: the first calls come before any constructor runs.
std::atomic<qint64> g_live{0};
std::atomic<qint64> g_peak{0};
std::atomic<qint64> g_calls{0};

void grew(qint64 bytes)
{
    const qint64 now = g_live.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    qint64 peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once another thread has stored a higher
    // value.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

} // namespace

#if KEPO_OWN_MALLOC
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);

static void *counted(void *p)
{
    if (p) {
        g_calls.fetch_add(1, std::memory_order_relaxed);
        grew(qint64(malloc_usable_size(p)));
    }
    return p;
}

void *malloc(size_t n) noexcept { return counted(__libc_malloc(n)); }
void *calloc(size_t n, size_t size) noexcept { return counted(__libc_calloc(n, size)); }
void *memalign(size_t alignment, size_t n) noexcept { return counted(__libc_memalign(alignment, n)); }
void *aligned_alloc(size_t alignment, size_t n) noexcept { return counted(__libc_memalign(alignment, n)); }
void *valloc(size_t n) noexcept { return counted(__libc_memalign(4096, n)); }
int posix_memalign(void **out, size_t alignment, size_t n) noexcept
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    void *p = counted(__libc_memalign(alignment, n));
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void free(void *p) noexcept
{
    // The size has to be read before the block is given back.
    if (p)
        g_live.fetch_sub(qint64(malloc_usable_size(p)), std::memory_order_relaxed);
    __libc_free(p);
}
void *realloc(void *p, size_t n) noexcept
{
    const qint64 before = p ? qint64(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, n);
    if (q) {
        g_calls.fetch_add(1, std::memory_order_relaxed);
        grew(qint64(malloc_usable_size(q)) - before);
    } else if (p && n == 0) {
        // A realloc to zero bytes has freed the block; a failure with n above zero keeps it, so
        // the totals stay.
        g_live.fetch_sub(before, std::memory_order_relaxed);
    }
    return q;
}
}
#endif

namespace kepotest {

bool counting_allocations()
{
    const qint64 before = g_calls.load();
    // volatile keeps the compiler from dropping the otherwise unused malloc and free.
    void *volatile p = std::malloc(64);
    std::free(p);
    return g_calls.load() != before;
}

// The totals cover all threads, and calls must not overlap, since each resets the peak. Taking 300
// bytes, freeing them and then taking 200 gives 300.
qint64 peak_allocation_during(const std::function<void()> &run)
{
    const qint64 before = g_live.load();
    g_peak.store(before);
    run();
    return g_peak.load() - before;
}

} // namespace kepotest
