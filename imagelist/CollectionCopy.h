#pragma once
#include "files/FileOps.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace kepo {

using CopyFunction = std::function<CopyResult(const QByteArray &source, const QByteArray &target,
                                              std::atomic<qint64> *copied, std::atomic<bool> *stop)>;

// Copies `source` over `target` (copy_replacing) on a thread of its own: the
// windows keep painting while a slow medium is read, and user input waits
// until the copy is done, as the answer to the save question is complete only
// then. A copy that takes over half a second shows a bar naming `name`,
// modal, whose "Interrompi" gives the copy up at once: it fails with "copia
// interrotta" and `target` stays as it was.
CopyResult copy_into_collection(const QByteArray &source, const QByteArray &target, const QString &name);

// Replaces the copy (tests: a medium that answers when told); an empty
// function restores copy_replacing.
void set_collection_copy(CopyFunction copy);

// How long a copy runs before its bar is shown.
inline constexpr int kCopyBarAfterMs = 500;

} // namespace kepo
