/*
 * Builds the Desktop and collection paths from the home directory, without creating either folder.
 */
#include "files/TempFolder.h"

#include <QDir>

QString name_folder;

namespace kepo {

QString desktop_dir() { return QDir::homePath() + QStringLiteral("/Desktop"); }

QString temp_folder_path() { return desktop_dir() + QStringLiteral("/KEPO_Temp"); }

} // namespace kepo
