#pragma once
#include <QByteArray>
#include <QIODevice>

#include <atomic>
#include <functional>

namespace kepo {

// An image file's bytes for a decoder: from memory when the file was read
// whole, otherwise through its descriptor (without moving the descriptor's
// offset). Every read fails once `stop` is set, so that a decoder working
// through it gives up at its next read. Not a QBuffer on purpose: Qt's JPEG
// reader takes a QBuffer's data in one piece and would never read again.
class StoppableDevice : public QIODevice
{
public:
    StoppableDevice(const QByteArray *data, const std::atomic<bool> *stop);
    StoppableDevice(int fd, qint64 size, const std::atomic<bool> *stop);
    // A file only partly in memory (`data` has its size): before each read
    // `fill` is asked to bring in the bytes at an offset and length, and
    // the read fails where it could not.
    using Fill = std::function<bool(qint64 offset, qint64 length)>;
    StoppableDevice(const QByteArray *data, Fill fill, const std::atomic<bool> *stop);

    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    // The whole file when it is in memory, else null.
    const char *memory() const { return m_data ? m_data->constData() : nullptr; }
    // Up to `n` bytes at `offset` (0 at the end); -1 once stopped or on a read error.
    qint64 read_at(qint64 offset, char *to, qint64 n) const;
    // The whole file, read in pieces with a look at the stop between them;
    // empty when stopped or cut short.
    QByteArray read_whole() const;

    // For the tests: every read of a file through its descriptor is told to
    // `observer` (its offset and the bytes it got, -1 for an error),
    // on the thread reading. Null: none.
    using ReadObserver = void (*)(qint64 offset, qint64 got);
    static void set_read_observer(ReadObserver observer);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray *m_data = nullptr;
    Fill m_fill;
    int m_fd = -1;
    qint64 m_size = 0;
    const std::atomic<bool> *m_stop;
};

} // namespace kepo
