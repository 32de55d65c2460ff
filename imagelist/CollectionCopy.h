#pragma once
#include "files/FileOps.h"
#include "imagelist/ListWindowOptions.h"

#include <QByteArray>
#include <QString>

namespace kepo {

// Copies `source` over `target` with `copy` (copy_replacing) on a thread of its own: the
// windows keep painting while a slow medium is read, and user input waits
// until the copy is done, as the answer to the save question is complete only
// then. A copy that takes over half a second shows a bar naming `name`,
// modal, whose "Interrompi" gives the copy up at once: it fails with "copia
// interrotta" and `target` stays as it was.
CopyResult copy_into_collection(const QByteArray &source, const QByteArray &target, const QString &name,
                                const CopyFunction &copy);

// How long a copy runs before its bar is shown.
inline constexpr int kCopyBarAfterMs = 500;

} // namespace kepo
