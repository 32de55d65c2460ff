/*
 * Takes a file's stamp with a single stat that follows links. A path that is empty, cannot be
 * examined or is not a regular file gives the default stamp, `ok` false; two of those compare
 * equal, so a missing file counts as unchanged while it stays missing.
 */
#include "imaging/FileStamp.h"

#include <atomic>
#include <sys/stat.h>

namespace kepo {

namespace {
std::atomic<FileStamp::Observer> g_observer{nullptr};
} // namespace

void FileStamp::set_observer(Observer observer) { g_observer.store(observer); }

FileStamp FileStamp::of(const QByteArray &nativePath)
{
    if (const Observer observer = g_observer.load())
        observer(nativePath);
    FileStamp s;
    struct stat st;
    if (nativePath.isEmpty() || ::stat(nativePath.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.ok = true;
    s.size = qint64(st.st_size);
    s.mtimeSec = qint64(st.st_mtim.tv_sec);
    s.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    return s;
}

} // namespace kepo
