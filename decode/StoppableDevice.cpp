#include "decode/StoppableDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kepo {

namespace {
std::atomic<StoppableDevice::ReadObserver> g_readObserver{nullptr};
} // namespace

void StoppableDevice::set_read_observer(ReadObserver observer) { g_readObserver.store(observer); }

StoppableDevice::StoppableDevice(const QByteArray *data, const std::atomic<bool> *stop)
    : m_data(data), m_size(data->size()), m_stop(stop)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

StoppableDevice::StoppableDevice(const QByteArray *data, Fill fill, const std::atomic<bool> *stop)
    : m_data(data), m_fill(std::move(fill)), m_size(data->size()), m_stop(stop)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

StoppableDevice::StoppableDevice(int fd, qint64 size, const std::atomic<bool> *stop)
    : m_fd(fd), m_size(size), m_stop(stop)
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 StoppableDevice::read_at(qint64 offset, char *to, qint64 n) const
{
    if (stopped())
        return -1;
    n = std::min(n, m_size - offset);
    if (n <= 0)
        return 0;
    if (m_data) {
        if (m_fill && !m_fill(offset, n))
            return -1;
        std::memcpy(to, m_data->constData() + offset, size_t(n));
        return n;
    }
    ssize_t got;
    do {
        got = ::pread(m_fd, to, size_t(n), off_t(offset));
    } while (got < 0 && errno == EINTR);
    if (const ReadObserver observer = g_readObserver.load(std::memory_order_relaxed))
        observer(offset, got);
    return got;
}

QByteArray StoppableDevice::read_whole() const
{
    constexpr qint64 kPiece = 4 * 1024 * 1024;
    QByteArray data(int(m_size), Qt::Uninitialized);
    for (qint64 at = 0; at < m_size;) {
        const qint64 n = read_at(at, data.data() + at, std::min(kPiece, m_size - at));
        if (n <= 0)
            return {};
        at += n;
    }
    return data;
}

qint64 StoppableDevice::readData(char *data, qint64 maxSize) { return read_at(pos(), data, maxSize); }

} // namespace kepo
