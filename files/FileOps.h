#pragma once
#include <QByteArray>
#include <QString>

#include <atomic>

// File operations that could lose data. Each does one job, and a failure part
// way leaves every file as it was. `error` is the system's reason, ready to be
// shown to the user.
namespace kepo {

struct FileOpResult
{
    bool ok = false;
    QString error;
};

enum class CopyStatus { Copied, SameFile, Failed };

struct CopyResult
{
    CopyStatus status = CopyStatus::Failed;
    QString error;
};

// Copies the regular file `source` to `target` (content and permission bits,
// not time stamps), replacing an existing `target` only once the copy is
// complete and `source` kept its FileStamp throughout (a source written to
// meanwhile fails); a link at `target` is replaced as a link. Same file:
// nothing done.
CopyResult copy_replacing(const QString &source, const QString &target);
// The same for paths given as the file system's own bytes (a name need not
// be valid in the system's encoding).
CopyResult copy_replacing(const QByteArray &nativeSource, const QByteArray &nativeTarget);
// The same, adding to `copied` the bytes copied so far, for a copy run on
// another thread while a bar shows how far it got. Once `stop` is set (from
// any thread) the copy fails with "copia interrotta" at its next piece, or
// when a read that hangs returns, and leaves `target` as it was. The copy sets
// `stop` itself just before it replaces `target`, so whoever sets it first
// wins: `stop->exchange(true)` giving true means the copy is past stopping
// and its result is coming.
CopyResult copy_replacing(const QByteArray &nativeSource, const QByteArray &nativeTarget, std::atomic<qint64> *copied,
                          std::atomic<bool> *stop = nullptr);

// Renames `from` to `to`, never replacing an existing `to`.
FileOpResult rename_no_replace(const QString &from, const QString &to);
FileOpResult rename_no_replace(const QByteArray &nativeFrom, const QByteArray &nativeTo);

// Removes `folder` and everything in it without following any link: a link
// (also `folder` itself) is removed as a link.
FileOpResult remove_tree(const QString &folder);

} // namespace kepo
