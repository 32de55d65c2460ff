#pragma once
#include "files/FileOps.h"

namespace kepo {

// The way rename_no_replace renames where the file system refuses an atomic
// no-replace rename: a second name by link(), then the old name removed.
// link() never replaces, and a failure leaves the old name alone.
FileOpResult rename_by_link(const QString &from, const QString &to);
FileOpResult rename_by_link(const QByteArray &nativeFrom, const QByteArray &nativeTo);

} // namespace kepo
