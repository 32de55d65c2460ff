#pragma once
#include "decode/ByteSource.h"

#include <QtGlobal>

#include <cstddef>

namespace kepo {

// Reads a file front to back through a ByteSource, a few kilobytes at a
// time (straight from memory when the file is there), for walking a
// format's markers or chunks. Big-endian, as both formats are; -1 at the end.
class ByteCursor
{
public:
    explicit ByteCursor(const ByteSource &in);
    int get();
    int get16();
    qint64 get32();
    void skip(qint64 n);
    qint64 pos() const { return m_base + qint64(m_at); }

private:
    const ByteSource *m_in;
    const unsigned char *m_mem = nullptr;
    qint64 m_base = 0; // file offset of the buffer's first byte
    size_t m_at = 0, m_end = 0;
    unsigned char m_buf[4096];
};

} // namespace kepo
