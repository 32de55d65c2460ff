/*
 * Turns stat results into stamps that can be compared. The path form calls the observer, if one is
 * set, then stats the file and hands the result to the struct form.
 */
#include "files/FileStamp.h"

#include <atomic>
#include <sys/stat.h>

namespace kepo {

namespace {
std::atomic<FileStamp::Observer> g_observer{nullptr};
} // namespace

void FileStamp::set_observer(Observer observer) { g_observer.store(observer); }

FileStamp FileStamp::of(const struct stat &st)
{
    FileStamp s;
    s.ok = S_ISREG(st.st_mode);
    s.size = qint64(st.st_size);
    s.mtimeSec = qint64(st.st_mtim.tv_sec);
    s.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    s.ctimeSec = qint64(st.st_ctim.tv_sec);
    s.ctimeNsec = qint64(st.st_ctim.tv_nsec);
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    return s;
}

FileStamp FileStamp::of(const QByteArray &nativePath)
{
    if (const Observer observer = g_observer.load())
        observer(nativePath);
    struct stat st;
    // A failed lookup gives the default stamp, and two of those compare equal, so equality alone
    // does not prove a readable file.
    if (nativePath.isEmpty() || ::stat(nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return FileStamp();
    return of(st);
}

} // namespace kepo
