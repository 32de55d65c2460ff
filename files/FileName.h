#pragma once
#include <QByteArray>
#include <QString>

namespace kepo {

struct NameParts
{
    QString stem;
    QString extension; // from the last "." to the end, dot included; may be empty
};

// Splits a file name at its last dot. A name whose characters before that dot
// are all dots (".jpg", "..jpg") has no extension: the stem is the whole name.
NameParts split_extension(const QString &name);

// The extension of a name given as the file system's own bytes, by the same
// rule: the bytes from the last "." on, or none.
QByteArray native_extension(const QByteArray &name);

// True when `name` names an entry of the folder it is joined to: no "/" that
// would lead elsewhere and no NUL, which would cut the name short.
bool stays_in_folder(const QString &name);

} // namespace kepo
