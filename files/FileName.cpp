#include "files/FileName.h"

namespace kepo {

NameParts split_extension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    bool onlyDotsBefore = true;
    for (int i = 0; i < dot && onlyDotsBefore; ++i)
        onlyDotsBefore = name.at(i) == QLatin1Char('.');
    if (dot < 0 || onlyDotsBefore)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

QByteArray native_extension(const QByteArray &name)
{
    // A "." byte is a "." in every encoding a file name can have here, so
    // this cuts where split_extension cuts the decoded name.
    const int dot = name.lastIndexOf('.');
    bool onlyDotsBefore = true;
    for (int i = 0; i < dot && onlyDotsBefore; ++i)
        onlyDotsBefore = name.at(i) == '.';
    if (dot < 0 || onlyDotsBefore)
        return QByteArray();
    return name.mid(dot);
}

bool stays_in_folder(const QString &name) { return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)); }

} // namespace kepo
