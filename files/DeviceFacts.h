#pragma once
#include <QByteArray>
#include <QtGlobal>

#include <sys/types.h>

// What the system says of the storage a folder is on, which decides how the
// program reads from it.
namespace kepo {

// What the kernel reads ahead on the device, in KiB; large when unknown.
qint64 read_ahead_kib(dev_t dev);

// The mount `folder` is on: its device and the kernel's id of the mount (0
// where the kernel tells none). Ids that are never given again where the
// kernel has them (Linux 6.8), else those of the mounts there are now.
struct Mount
{
    dev_t dev = 0;
    quint64 id = 0;
};
Mount mount_of(const QByteArray &folder);

// A network or FUSE file system (a share, sshfs, a desktop's mounts), where
// a stat of a file may take a round trip; a local one answers from memory.
bool remote_file_system(const QByteArray &folder);

} // namespace kepo
