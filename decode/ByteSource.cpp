/*
 * Gives one way to read a file that lies in memory, behind a descriptor, or in a memory buffer
 * filled part by part. The factory functions set up the source, and read_at() picks the way for
 * each call; read_fully() and read_whole() loop over it. The stop flag is looked at before each
 * such read, so a long read ends between pieces.
 */
#include "decode/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kepo {

ByteSource ByteSource::memory(const QByteArray *file, const std::atomic<bool> *stop)
{
    ByteSource s;
    s.m_data = file;
    // Taken once: the array must outlive the source and not shrink while it is in use.
    s.m_size = file->size();
    s.m_stop = stop;
    return s;
}

ByteSource ByteSource::descriptor(int fd, qint64 size, const std::atomic<bool> *stop, ReadObserver observer)
{
    ByteSource s;
    s.m_fd = fd;
    s.m_size = size;
    s.m_stop = stop;
    s.m_observer = std::move(observer);
    return s;
}

ByteSource ByteSource::parts(const QByteArray *file, Fill fill, const std::atomic<bool> *stop)
{
    ByteSource s = memory(file, stop);
    s.m_fill = std::move(fill);
    return s;
}

ByteSource ByteSource::with_stop(const std::atomic<bool> *stop) const
{
    ByteSource s = *this;
    s.m_stop = stop;
    return s;
}

qint64 ByteSource::pread_at(int fd, void *to, qint64 n, qint64 offset)
{
    ssize_t got;
    do {
        got = ::pread(fd, to, size_t(n), off_t(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

qint64 ByteSource::read_at(qint64 offset, char *to, qint64 n) const
{
    if (stopped())
        return -1;
    // Cuts the request at the end of the file: with a size of 1000, 4096 bytes asked at 900 become
    // 100. At or past the end the result is 0, not an error.
    n = std::min(n, m_size - offset);
    if (n <= 0)
        return 0;
    if (m_data) {
        // The range must be filled before it is copied; a fill that fails counts as a read error.
        if (m_fill && !m_fill(offset, n))
            return -1;
        std::memcpy(to, m_data->constData() + offset, size_t(n));
        return n;
    }
    const qint64 got = pread_at(m_fd, to, n, offset);
    // The observer is told of failed reads too, with a negative count.
    if (m_observer)
        m_observer(offset, got);
    return got;
}

bool ByteSource::read_fully(qint64 offset, char *to, qint64 n) const
{
    for (qint64 done = 0; done < n;) {
        const qint64 got = read_at(offset + done, to + done, n - done);
        // A short read is continued, but an end of file before `n` bytes is a failure; `to` may
        // then be partly written.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

QByteArray ByteSource::read_whole() const
{
    // Reading in pieces of 4 MiB gives the stop flag a chance between them.
    constexpr qint64 kPiece = 4 * 1024 * 1024;
    QByteArray data(int(m_size), Qt::Uninitialized);
    for (qint64 at = 0; at < m_size;) {
        const qint64 n = read_at(at, data.data() + at, std::min(kPiece, m_size - at));
        // Part of a file is never returned. An empty file gives an empty array as well, so the
        // result alone does not tell it from a failure.
        if (n <= 0)
            return {};
        at += n;
    }
    return data;
}

} // namespace kepo
