#include "colour/LcmsContext.h"

#include <lcms2_plugin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace kepo {

namespace {

// Each block carries its size in front, so that freeing it can count it off.
constexpr std::size_t kHeader = 16;
std::atomic<std::size_t> g_held{0};

void *bounded_malloc(cmsContext, cmsUInt32Number size)
{
    if (size > kLcmsMaxAllocation)
        return nullptr;
    if (g_held.fetch_add(size) + size > kLcmsMaxTotal) {
        g_held.fetch_sub(size);
        return nullptr;
    }
    auto *block = static_cast<unsigned char *>(std::malloc(kHeader + size));
    if (!block) {
        g_held.fetch_sub(size);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
}

void bounded_free(cmsContext, void *ptr)
{
    if (!ptr)
        return;
    auto *block = static_cast<unsigned char *>(ptr) - kHeader;
    cmsUInt32Number size;
    std::memcpy(&size, block, sizeof size);
    g_held.fetch_sub(size);
    std::free(block);
}

void *bounded_realloc(cmsContext ctx, void *ptr, cmsUInt32Number size)
{
    void *fresh = bounded_malloc(ctx, size);
    if (!fresh || !ptr)
        return fresh;
    cmsUInt32Number old;
    std::memcpy(&old, static_cast<unsigned char *>(ptr) - kHeader, sizeof old);
    std::memcpy(fresh, ptr, old < size ? old : size);
    bounded_free(ctx, ptr);
    return fresh;
}

// lcms2 reports broken profiles through here; the image is then simply
// shown unconverted, so there is nothing to say.
void quiet(cmsContext, cmsUInt32Number, const char *) {}

} // namespace

cmsContext lcms_context()
{
    static cmsContext ctx = [] {
        static cmsPluginMemHandler memory{};
        memory.base.Magic = cmsPluginMagicNumber;
        memory.base.ExpectedVersion = 2060; // the memory plugin's interface since 2.6
        memory.base.Type = cmsPluginMemHandlerSig;
        memory.base.Next = nullptr;
        memory.MallocPtr = bounded_malloc;
        memory.FreePtr = bounded_free;
        memory.ReallocPtr = bounded_realloc;
        cmsContext c = cmsCreateContext(&memory, nullptr);
        cmsSetLogErrorHandlerTHR(c, quiet);
        return c;
    }();
    return ctx;
}

} // namespace kepo
