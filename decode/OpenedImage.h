#pragma once
#include "decode/ByteSource.h"
#include "decode/DecodePlan.h"
#include "decode/ImageInput.h"

#include <QImage>
#include <QSize>

#include <atomic>

namespace kepo {

// An image input opened for a decode: a path's file opened (a regular file
// alone) and stat'ed once, the bytes to read through, and the file's plan,
// made here unless the input brought one. Reads whose `stop` is set fail.
class OpenedImage
{
public:
    OpenedImage(const ImageInput &input, const std::atomic<bool> *stop);
    ~OpenedImage();
    OpenedImage(const OpenedImage &) = delete;
    OpenedImage &operator=(const OpenedImage &) = delete;

    bool ok() const { return m_plan.ok(); }
    const DecodePlan &plan() const { return m_plan; }
    const ByteSource &source() const { return m_source; }
    bool from_memory() const { return m_fd < 0; }

    // Largest file read whole into memory for its decode.
    static constexpr qint64 kMaxFileInMemory = 256LL * 1024 * 1024;

    // The pixels, decoded towards `target` (as stored; invalid: full size),
    // upright, in the display's colours; null when broken or stopped.
    QImage read(const QSize &target) const;

private:
    int m_fd = -1;
    ByteSource m_source;
    DecodePlan m_plan;
};

} // namespace kepo
