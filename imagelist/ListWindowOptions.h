#pragma once
#include "files/FileOps.h"
#include "files/ImageNames.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

namespace kepo {

using FolderListing = std::function<bool(const QString &dir, ImageListing *out, QString *error)>;
using CopyFunction = std::function<CopyResult(const QByteArray &source, const QByteArray &target,
                                              std::atomic<qint64> *copied, std::atomic<bool> *stop)>;

// How the list window reaches the file system for the listing and the copy
// into the collection; a test puts a medium of its own in between. Both run
// off the GUI thread.
struct ListWindowOptions
{
    FolderListing listFolder = [](const QString &dir, ImageListing *out, QString *error) {
        return list_image_names(dir, out, error);
    };
    CopyFunction copy = [](const QByteArray &source, const QByteArray &target, std::atomic<qint64> *copied,
                           std::atomic<bool> *stop) { return copy_replacing(source, target, copied, stop); };
};

} // namespace kepo
