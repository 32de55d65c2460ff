#pragma once
#include <QByteArray>
#include <QString>

namespace kepo {

// Opens `path` for reading without ever blocking (a FIFO would block a plain
// open for ever) and accepts only a regular file, links followed. Gives the
// descriptor (close-on-exec) or -1 with errno set; a folder, FIFO or device
// gives -1 with errno EINVAL (EISDIR for a folder).
int open_regular_file(const QString &path);
// The same for a path given as the file system's own bytes; `size`, when
// given, receives the file's size from the same stat.
int open_regular_file(const QByteArray &nativePath, qint64 *size = nullptr);

} // namespace kepo
