/*
 * Hands out a file's bytes one at a time, from the source's memory if it has the whole file,
 * otherwise from a buffer refilled through read_at().
 */
#include "decode/ByteCursor.h"

namespace kepo {

ByteCursor::ByteCursor(const ByteSource &in) : m_in(&in)
{
    if (const char *whole = in.whole()) {
        m_mem = reinterpret_cast<const unsigned char *>(whole);
        m_end = size_t(in.size());
    }
}

int ByteCursor::get()
{
    if (m_at == m_end) {
        if (m_mem)
            return -1;
        m_base += qint64(m_end);
        m_at = 0;
        const qint64 n = m_in->read_at(m_base, reinterpret_cast<char *>(m_buf), qint64(sizeof m_buf));
        m_end = n > 0 ? size_t(n) : 0;
        if (m_end == 0)
            return -1;
    }
    return m_mem ? m_mem[m_at++] : m_buf[m_at++];
}

int ByteCursor::get16()
{
    // Two statements fix the order of the reads, high byte first: 0x01 then 0x02 gives 0x0102.
    const int hi = get();
    const int lo = get();
    return hi < 0 || lo < 0 ? -1 : (hi << 8) | lo;
}

qint64 ByteCursor::get32()
{
    // 64 bits keep 0xFFFFFFFF, which is 4294967295, distinct from the -1 of the end.
    const int hi = get16();
    const int lo = get16();
    return hi < 0 || lo < 0 ? -1 : (qint64(hi) << 16) | lo;
}

void ByteCursor::skip(qint64 n)
{
    const qint64 inBuffer = qint64(m_end - m_at);
    if (n <= inBuffer) {
        m_at += size_t(n);
        return;
    }
    if (m_mem) {
        m_at = m_end;
        return;
    }
    // Nothing is read here; the next get() refills from the new offset. With 4096 bytes buffered
    // and m_at at 100, skipping 5000 leaves 3996 in the buffer behind and adds 4096 + 1004, giving
    // 5100. Past the end of the file pos() goes on growing, whereas in memory it stops at the end.
    m_base += qint64(m_end) + (n - inBuffer);
    m_at = m_end = 0;
}

} // namespace kepo
