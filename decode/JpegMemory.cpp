#include "decode/JpegMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <jerror.h>
#include <sys/mman.h>

namespace kepo {

struct JpegMemory::Array
{
    int pool = 0;
    JDIMENSION blocksPerRow = 0, rows = 0;
    void *block = nullptr; // zeroed, as libjpeg's "pre-zeroed" arrays are
    std::vector<JBLOCKROW> rowPointers;
};

namespace {

JpegMemory *of(j_common_ptr cinfo) { return static_cast<JpegMemory *>(cinfo->client_data); }

[[noreturn]] void fail(j_common_ptr cinfo, int code)
{
    cinfo->err->msg_code = code;
    (*cinfo->err->error_exit)(cinfo);
    std::abort(); // error_exit does not return
}

} // namespace

void JpegMemory::attach(j_decompress_ptr cinfo)
{
    m_libjpeg = *cinfo->mem;
    cinfo->client_data = this;
    cinfo->mem->request_virt_barray = request;
    cinfo->mem->realize_virt_arrays = realize;
    cinfo->mem->access_virt_barray = access;
    cinfo->mem->free_pool = free_pool;
    cinfo->mem->self_destruct = self_destruct;
}

JpegMemory::~JpegMemory() { release(-1); }

// No exception may cross libjpeg's frames: a failure is libjpeg's own error.
jvirt_barray_ptr JpegMemory::request(j_common_ptr cinfo, int pool, boolean, JDIMENSION blocksPerRow, JDIMENSION rows,
                                     JDIMENSION)
{
    JpegMemory *self = of(cinfo);
    auto *a = new (std::nothrow) Array;
    if (!a)
        fail(cinfo, JERR_OUT_OF_MEMORY);
    a->pool = pool;
    a->blocksPerRow = blocksPerRow;
    a->rows = rows;
    // fail() jumps out of libjpeg: never from inside a catch block, whose
    // exception would be left unfinished.
    bool kept = true;
    try {
        self->m_arrays.push_back(a);
    } catch (...) {
        kept = false;
    }
    if (!kept) {
        delete a;
        fail(cinfo, JERR_OUT_OF_MEMORY);
    }
    return reinterpret_cast<jvirt_barray_ptr>(a);
}

void JpegMemory::realize(j_common_ptr cinfo)
{
    JpegMemory *self = of(cinfo);
    (*self->m_libjpeg.realize_virt_arrays)(cinfo);
    for (Array *a : self->m_arrays) {
        if (a->block)
            continue;
        const size_t row = size_t(a->blocksPerRow) * sizeof(JBLOCK);
        const size_t bytes = row * a->rows;
        // calloc: fresh pages from the system need no zeroing, and the
        // allocation stays visible to whoever counts the process's memory.
        // A small array frees quickly anyway; a large one gets room for
        // whole huge pages, at most one more.
        const bool huge = bytes >= kHugeFrom;
        a->block = std::calloc(bytes + (huge ? kHuge : 0), 1);
        if (!a->block)
            fail(cinfo, JERR_OUT_OF_MEMORY);
        if (huge) {
            const auto at = reinterpret_cast<uintptr_t>(a->block);
            const uintptr_t first = (at + kHuge - 1) & ~(kHuge - 1), last = (at + bytes + kHuge) & ~(kHuge - 1);
            ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
        }
        bool rowsMade = true;
        try {
            a->rowPointers.resize(a->rows);
        } catch (...) {
            rowsMade = false;
        }
        if (!rowsMade)
            fail(cinfo, JERR_OUT_OF_MEMORY);
        for (JDIMENSION y = 0; y < a->rows; ++y)
            a->rowPointers[y] = reinterpret_cast<JBLOCKROW>(static_cast<char *>(a->block) + y * row);
    }
}

JBLOCKARRAY JpegMemory::access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean)
{
    Array *a = reinterpret_cast<Array *>(array);
    if (!a->block || first > a->rows || count > a->rows - first)
        fail(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return a->rowPointers.data() + first;
}

void JpegMemory::release(int pool)
{
    for (auto it = m_arrays.begin(); it != m_arrays.end();) {
        if (pool < 0 || (*it)->pool == pool) {
            std::free((*it)->block);
            delete *it;
            it = m_arrays.erase(it);
        } else {
            ++it;
        }
    }
}

void JpegMemory::free_pool(j_common_ptr cinfo, int pool)
{
    JpegMemory *self = of(cinfo);
    self->release(pool);
    (*self->m_libjpeg.free_pool)(cinfo, pool);
}

void JpegMemory::self_destruct(j_common_ptr cinfo)
{
    JpegMemory *self = of(cinfo);
    self->release(-1);
    (*self->m_libjpeg.self_destruct)(cinfo);
}

} // namespace kepo
