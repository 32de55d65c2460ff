#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace kepo {

// The extension groups of the list, in the order they are shown. Matching is
// case-sensitive: "c.Jpg" is in no group.
inline const char *const kImageGroups[6] = {".JPG", ".jpg", ".JPEG", ".jpeg", ".PNG", ".png"};

// Index of the group `name` belongs to, or -1.
int image_group(const QString &name);

// Orders by Unicode code point (not by UTF-16 unit), so "Z" < "a" and a
// character beyond U+FFFF sorts after U+FFFD.
bool code_point_less(const QString &a, const QString &b);

// Sorts names into the six groups, each in code-point order, concatenated in
// group order. Names outside every group are dropped.
QStringList group_image_names(const QStringList &names);

// The image names of a folder in list order, as shown. A name that is not
// valid in the system's encoding shows with U+FFFD and does not encode back
// to the name it came from; for those few rows the listing keeps the name's own
// bytes, which reach the file.
struct ImageListing
{
    QStringList names;
    std::vector<std::pair<int, QByteArray>> nativeNames; // row, the name's own bytes; rows ascending
};

// Reads every entry name of `dir` (hidden ones and subfolders included, no
// stat per entry) and groups them. Names that show alike but are different
// files are all kept. On failure returns false and sets `error` to the
// system's reason.
bool list_image_names(const QString &dir, ImageListing *out, QString *error);
// The shown names only.
bool list_image_names(const QString &dir, QStringList *out, QString *error);

} // namespace kepo
