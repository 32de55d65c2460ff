/*
 * Examines file names purely as text, without touching the disk.
 */
#include "common/FileName.h"

namespace kepo {

NameParts split_extension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // Leading dots belong to the name: ".profile" has no extension, while "a.tar.gz" gives "a.tar"
    // and ".gz".
    bool onlyDotsBefore = true;
    for (int i = 0; i < dot && onlyDotsBefore; ++i)
        onlyDotsBefore = name.at(i) == QLatin1Char('.');
    if (dot < 0 || onlyDotsBefore)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

bool stays_in_folder(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace kepo
