#include "imaging/FileStamp.h"

#include <sys/stat.h>

namespace kepo {

FileStamp FileStamp::of(const QByteArray &nativePath)
{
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
