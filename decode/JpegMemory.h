#pragma once
#include <QtGlobal>

#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace kepo {

// Holds the whole-image coefficient arrays of a libjpeg decompressor (a
// progressive JPEG's: two bytes a sample of the whole image) in memory of its
// own, advised into huge pages. A stopped decode gives that memory back at
// once: 72 MB of a 24 MP photo in 4 KB pages take the kernel some fifteen
// milliseconds to free, in 2 MB pages well under one. Everything else stays
// with libjpeg's own manager.
class JpegMemory
{
public:
    static constexpr size_t kHuge = 2 * 1024 * 1024; // a huge page
    static constexpr size_t kHugeFrom = 4 * kHuge;   // arrays from this size get them, and one more

    JpegMemory() = default;
    ~JpegMemory();
    JpegMemory(const JpegMemory &) = delete;
    JpegMemory &operator=(const JpegMemory &) = delete;
    // Takes over the arrays of `cinfo` (just created; its client_data is
    // used); this must outlive it. Nothing is held once it is destroyed.
    void attach(j_decompress_ptr cinfo);

private:
    struct Array;
    static jvirt_barray_ptr request(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                    JDIMENSION rows, JDIMENSION maxAccess);
    static void realize(j_common_ptr cinfo);
    static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count,
                              boolean writable);
    static void free_pool(j_common_ptr cinfo, int pool);
    static void self_destruct(j_common_ptr cinfo);
    void release(int pool); // every pool when negative

    jpeg_memory_mgr m_libjpeg{}; // its own methods, called for the rest
    std::vector<Array *> m_arrays;
};

} // namespace kepo
