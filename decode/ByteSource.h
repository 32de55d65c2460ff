#pragma once
#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <functional>

namespace kepo {

// An image file's bytes for a decoder, from one of three places: memory
// holding the whole file (the reading stage read it), its descriptor (read
// without moving the descriptor's offset, which others share), or memory
// holding only some parts of it, each brought in on demand. Every read fails
// once `stop` is set, so that a decoder working through it gives up at its
// next read. Cheap to copy: it holds no bytes of its own.
class ByteSource
{
public:
    // Told every read of a file through its descriptor (its offset and the
    // bytes it got, -1 for an error), on the thread reading; for measuring
    // what a decode reads.
    using ReadObserver = std::function<void(qint64 offset, qint64 got)>;
    // Asked to bring in the bytes at an offset and length of a file only
    // partly in memory; false where it could not.
    using Fill = std::function<bool(qint64 offset, qint64 length)>;

    ByteSource() = default;
    static ByteSource memory(const QByteArray *file, const std::atomic<bool> *stop = nullptr);
    static ByteSource descriptor(int fd, qint64 size, const std::atomic<bool> *stop = nullptr,
                                 ReadObserver observer = nullptr);
    // `file` has the file's size; only what `fill` brought in is read.
    static ByteSource parts(const QByteArray *file, Fill fill, const std::atomic<bool> *stop = nullptr);

    // The same bytes, read under another stop.
    ByteSource with_stop(const std::atomic<bool> *stop) const;

    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }
    const std::atomic<bool> *stop() const { return m_stop; }
    qint64 size() const { return m_size; }
    // The whole file when it is in memory, else null.
    const char *whole() const { return m_data && !m_fill ? m_data->constData() : nullptr; }
    const QByteArray *whole_bytes() const { return m_data && !m_fill ? m_data : nullptr; }
    int fd() const { return m_fd; }

    // Up to `n` bytes at `offset` (0 at the end); -1 once stopped or on a read error.
    qint64 read_at(qint64 offset, char *to, qint64 n) const;
    // Exactly `n` bytes at `offset`, in as many reads as it takes; false
    // when stopped, cut short or on a read error.
    bool read_fully(qint64 offset, char *to, qint64 n) const;
    // The whole file, read in pieces, checking the stop flag between them;
    // empty when stopped or cut short.
    QByteArray read_whole() const;

    // pread(2) of up to `n` bytes, again while a signal interrupts it: every
    // read of a file by offset goes through here.
    static qint64 pread_at(int fd, void *to, qint64 n, qint64 offset);

private:
    const QByteArray *m_data = nullptr;
    Fill m_fill;
    int m_fd = -1;
    qint64 m_size = 0;
    const std::atomic<bool> *m_stop = nullptr;
    ReadObserver m_observer;
};

} // namespace kepo
