#pragma once
#include <QByteArray>
#include <QtGlobal>

namespace kepo {

// What a file looked like: a decode is good only while its file still has
// the stamp it had when the decode was asked for.
struct FileStamp
{
    bool ok = false; // a regular file (links followed)
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;

    bool operator==(const FileStamp &o) const
    {
        return ok == o.ok && size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
    }
    bool operator!=(const FileStamp &o) const { return !(*this == o); }

    // Never blocks: only stat(2), which a FIFO does not hold up.
    static FileStamp of(const QByteArray &nativePath);

    // Tests: called on the looking thread with every path `of` looks at.
    using Observer = void (*)(const QByteArray &nativePath);
    static void set_observer(Observer observer);
};

} // namespace kepo
