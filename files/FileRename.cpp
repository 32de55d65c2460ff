/*
 * Renames a file without replacing an existing target. The QString forms encode their paths and
 * pass them to the byte forms, which do the work. The atomic renameat2 is tried first;
 * link-then-unlink takes over only for errors that can mean the call or its flag is unsupported.
 */
#include "files/FileRename.h"

#include "files/ErrorText.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kepo {

namespace {

FileOpResult failed(int err) { return {false, error_text(err)}; }

} // namespace

FileOpResult rename_by_link(const QString &from, const QString &to)
{
    return rename_by_link(QFile::encodeName(from), QFile::encodeName(to));
}

FileOpResult rename_by_link(const QByteArray &f, const QByteArray &t)
{
    if (::link(f.constData(), t.constData()) != 0)
        return failed(errno);
    if (::unlink(f.constData()) != 0) {
        // Saved first, because the unlink below may overwrite errno.
        const int err = errno;
        ::unlink(t.constData()); // take back the second name: the file keeps its old one
        return failed(err);
    }
    return {true, QString()};
}

FileOpResult rename_no_replace(const QString &from, const QString &to)
{
    return rename_no_replace(QFile::encodeName(from), QFile::encodeName(to));
}

FileOpResult rename_no_replace(const QByteArray &f, const QByteArray &t)
{
    if (f == t) {
        // Keeping the name replaces nothing; only the file must still be there.
        struct stat st;
        if (::lstat(f.constData(), &st) != 0)
            return failed(errno);
        return {true, QString()};
    }
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return {true, QString()};
    const int err = errno;
    // EEXIST is not among these, so a taken target is reported at once and not tried again by
    // link().
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP)
        return rename_by_link(f, t);
    return failed(err);
}

} // namespace kepo
