#include "files/FileOps.h"

#include "files/ErrorText.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Every step works relative to an open directory descriptor and opens
// folders with O_NOFOLLOW, so a link swapped in during the removal cannot
// lead it outside the folder.

namespace kepo {

namespace {

constexpr int kMaxReported = 10;

struct Failures
{
    QStringList lines;
    int count = 0;

    void add(const QString &path, int err)
    {
        ++count;
        if (lines.size() < kMaxReported)
            lines << path + QStringLiteral(": ") + error_text(err);
    }

    QString text() const
    {
        QString t = lines.join(QLatin1Char('\n'));
        if (count > lines.size())
            t += QStringLiteral("\n(e altri %1)").arg(count - lines.size());
        return t;
    }
};

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

QString join(const QString &dir, const std::string &name)
{
    return dir + QLatin1Char('/') + QFile::decodeName(name.c_str());
}

// Reads every name of the open folder `dirfd` (without "." and "..").
// The descriptor stays open and usable by the caller.
bool read_names(int dirfd, std::vector<std::string> *names, int *err)
{
    const int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        *err = errno;
        return false;
    }
    DIR *d = ::fdopendir(copy);
    if (!d) {
        *err = errno;
        ::close(copy);
        return false;
    }
    ::rewinddir(d);
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(d);
        if (!e) {
            if (errno != 0) {
                *err = errno;
                ok = false;
            }
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names->emplace_back(e->d_name);
    }
    ::closedir(d);
    return ok;
}

// Empties the open folder `dirfd`, shown to the user as `dirpath`.
// Goes on past entries it cannot remove; returns whether it emptied it.
bool empty_folder(int dirfd, const QString &dirpath, Failures *fails)
{
    std::vector<std::string> names;
    int err = 0;
    if (!read_names(dirfd, &names, &err)) {
        fails->add(dirpath, err);
        return false;
    }
    bool all = true;
    for (const std::string &name : names) {
        const QString full = join(dirpath, name);
        struct stat st;
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone by itself
            fails->add(full, errno);
            all = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // Files, links (never their targets), sockets, fifos, devices.
            if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
                fails->add(full, errno);
                all = false;
            }
            continue;
        }
        Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) {
            fails->add(full, errno);
            all = false;
            continue;
        }
        if (!empty_folder(sub.get(), full, fails)) {
            all = false; // what stays inside is already reported
            continue;
        }
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            fails->add(full, errno);
            all = false;
        }
    }
    return all;
}

FileOpResult failure(const QString &path, int err)
{
    Failures f;
    f.add(path, err);
    return {false, f.text()};
}

} // namespace

FileOpResult remove_tree(const QString &folder)
{
    if (folder.isEmpty())
        return failure(folder, ENOENT);

    // Links in the path above the folder are the user's own business (a
    // Desktop may well be one); only the last part is never followed.
    const QFileInfo fi(folder);
    const QByteArray parent = QFile::encodeName(fi.path());
    const QByteArray base = QFile::encodeName(fi.fileName());
    if (base.isEmpty() || base == "." || base == "..")
        return failure(folder, EINVAL);

    Fd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0)
        return failure(folder, errno);

    struct stat st;
    if (::fstatat(parentFd.get(), base.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failure(folder, errno);

    if (S_ISLNK(st.st_mode)) {
        if (::unlinkat(parentFd.get(), base.constData(), 0) != 0)
            return failure(folder, errno);
        return {true, {}};
    }
    if (!S_ISDIR(st.st_mode))
        return failure(folder, ENOTDIR);

    Fd dirFd(::openat(parentFd.get(), base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirFd.get() < 0)
        return failure(folder, errno);

    Failures fails;
    if (!empty_folder(dirFd.get(), folder, &fails))
        return {false, fails.text()};
    ::close(dirFd.release());
    if (::unlinkat(parentFd.get(), base.constData(), AT_REMOVEDIR) != 0)
        return failure(folder, errno);
    return {true, {}};
}

} // namespace kepo
