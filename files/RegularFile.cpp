/*
 * Opens a path and checks the result through the descriptor itself, so the type test and the size
 * describe the very file that was opened.
 */
#include "files/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kepo {

int open_regular_file(const QString &path) { return open_regular_file(QFile::encodeName(path)); }

int open_regular_file(const QByteArray &name, qint64 *size)
{
    if (name.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    do {
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the fstat error is kept across it.
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    // O_NONBLOCK lets a FIFO open at once, so it is turned away here.
    if (!S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    if (size)
        *size = qint64(st.st_size);
    return fd;
}

} // namespace kepo
