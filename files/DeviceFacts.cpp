/*
 * Asks Linux about storage through sysfs, statx and statfs. A question that fails is not reported
 * as an error but answered with a fallback: LLONG_MAX, an empty Mount or false.
 */
#include "files/DeviceFacts.h"

#include <QFile>

#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

namespace kepo {

qint64 read_ahead_kib(dev_t dev)
{
    QFile f(QStringLiteral("/sys/class/bdi/%1:%2/read_ahead_kb").arg(major(dev)).arg(minor(dev)));
    if (!f.open(QIODevice::ReadOnly))
        return LLONG_MAX;
    bool ok = false;
    const qint64 kib = f.readAll().trimmed().toLongLong(&ok);
    return ok ? kib : LLONG_MAX;
}

Mount mount_of(const QByteArray &folder)
{
#ifndef STATX_MNT_ID_UNIQUE
    // For system headers that do not define the flag yet; the kernel decides at run time whether
    // it answers it.
    constexpr unsigned STATX_MNT_ID_UNIQUE = 0x4000U;
#endif
    struct statx sx;
    if (::statx(AT_FDCWD, folder.constData(), 0, STATX_MNT_ID | STATX_MNT_ID_UNIQUE, &sx) != 0)
        return Mount();
    Mount m;
    m.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    // stx_mask tells which fields the kernel filled in, so without either bit stx_mnt_id means
    // nothing and m.id stays 0.
    if (sx.stx_mask & (STATX_MNT_ID | STATX_MNT_ID_UNIQUE))
        m.id = quint64(sx.stx_mnt_id);
    return m;
}

bool remote_file_system(const QByteArray &folder)
{
    struct statfs fs;
    if (::statfs(folder.constData(), &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case CEPH_SUPER_MAGIC: return true;
    default: return false;
    }
}

} // namespace kepo
