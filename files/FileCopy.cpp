#include "files/FileOps.h"

#include "files/ErrorText.h"
#include "files/FileStamp.h"
#include "files/RegularFile.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kepo {

namespace {

CopyResult failed(int err, const QString &what)
{
    return {CopyStatus::Failed, what + QStringLiteral(": ") + error_text(err)};
}

bool write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Copies every byte of `in` to `out`, unless `stop` is set first.
bool copy_data(int in, int out, int *err, bool *readFailed, std::atomic<qint64> *copied, const std::atomic<bool> *stop)
{
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stop && stop->load())
            return true; // the caller sees it too
        const ssize_t n = ::read(in, buffer.data(), size_t(buffer.size()));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *err = errno;
            *readFailed = true;
            return false;
        }
        if (!write_all(out, buffer.constData(), size_t(n))) {
            *err = errno;
            *readFailed = false;
            return false;
        }
        if (copied)
            copied->fetch_add(n, std::memory_order_relaxed);
    }
}

void sync_folder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The folder part of a path, as open() takes it.
QByteArray folder_of(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

CopyResult copy_replacing(const QString &source, const QString &target)
{
    return copy_replacing(QFile::encodeName(source), QFile::encodeName(target));
}

CopyResult copy_replacing(const QByteArray &source, const QByteArray &targetName)
{
    return copy_replacing(source, targetName, nullptr);
}

CopyResult copy_replacing(const QByteArray &source, const QByteArray &targetName, std::atomic<qint64> *copied,
                          std::atomic<bool> *stop)
{
    const QByteArray folder = folder_of(targetName);

    const int in = open_regular_file(source);
    if (in < 0)
        return failed(errno, QStringLiteral("lettura dell'originale"));
    struct stat src;
    if (::fstat(in, &src) != 0) {
        const int err = errno;
        ::close(in);
        return failed(err, QStringLiteral("lettura dell'originale"));
    }

    // The target may be the source itself, also through a link: replacing it
    // would gain nothing and risk the only copy.
    struct stat dst;
    if (::stat(targetName.constData(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
        ::close(in);
        return {CopyStatus::SameFile, QString()};
    }

    // The copy is complete in a temporary file of the same folder before it
    // takes the target's name, so the earlier file survives any failure.
    QByteArray tmpName = folder + "/.kepo-copy-XXXXXX";
    const int out = ::mkostemp(tmpName.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return failed(err, QStringLiteral("creazione della copia"));
    }

    int err = 0;
    bool readFailed = false;
    bool changed = false;
    bool stopped = false;
    QString what;
    struct stat after;
    if (!copy_data(in, out, &err, &readFailed, copied, stop))
        what = readFailed ? QStringLiteral("lettura dell'originale") : QStringLiteral("scrittura della copia");
    else if (stop && stop->load())
        stopped = true, what = QStringLiteral("copia interrotta");
    // A source written to meanwhile would be saved torn, half old and half new.
    else if (::fstat(in, &after) != 0)
        err = errno, what = QStringLiteral("lettura dell'originale");
    else if (FileStamp::of(after) != FileStamp::of(src))
        changed = true, what = QStringLiteral("lettura dell'originale");
    else if (::fchmod(out, src.st_mode & 0777) != 0)
        err = errno, what = QStringLiteral("permessi della copia");
    else if (::fsync(out) != 0)
        err = errno, what = QStringLiteral("scrittura della copia");
    ::close(in);
    if (::close(out) != 0 && what.isEmpty())
        err = errno, what = QStringLiteral("scrittura della copia");
    // Setting `stop` here tells a caller that would stop the copy now that it
    // is too late: the target is replaced.
    if (what.isEmpty() && stop && stop->exchange(true))
        stopped = true, what = QStringLiteral("copia interrotta");
    if (what.isEmpty() && ::rename(tmpName.constData(), targetName.constData()) != 0)
        err = errno, what = QStringLiteral("sostituzione del file");
    if (!what.isEmpty()) {
        ::unlink(tmpName.constData());
        if (stopped)
            return {CopyStatus::Failed, what};
        if (changed)
            return {CopyStatus::Failed, what + QStringLiteral(": il file è stato modificato durante la copia")};
        return failed(err, what);
    }
    sync_folder(folder);
    return {CopyStatus::Copied, QString()};
}

} // namespace kepo
