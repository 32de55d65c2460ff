#pragma once
#include <QByteArray>
#include <QtGlobal>

struct stat;

namespace kepo {

// What a file looked like: bytes read from it are good only while the file
// still has the stamp it had before they were read. Size and modification
// time alone miss a rewrite that keeps both (`touch -r`, `exiftool -P`): the
// change time moves with every write and every time set, and a file put in
// the path's place has another inode.
struct FileStamp
{
    bool ok = false; // a regular file (links followed)
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    qint64 ctimeSec = 0;
    qint64 ctimeNsec = 0;
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const FileStamp &o) const
    {
        return ok == o.ok && size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec
               && ctimeSec == o.ctimeSec && ctimeNsec == o.ctimeNsec && device == o.device && inode == o.inode;
    }
    bool operator!=(const FileStamp &o) const { return !(*this == o); }

    // Never blocks: only stat(2), which a FIFO does not hold up.
    static FileStamp of(const QByteArray &nativePath);
    // From what stat(2) or fstat(2) gave.
    static FileStamp of(const struct stat &st);

    // Tests: called on the looking thread with every path `of` looks at.
    using Observer = void (*)(const QByteArray &nativePath);
    static void set_observer(Observer observer);
};

} // namespace kepo
