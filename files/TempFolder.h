#pragma once
#include <QString>

// The collection folder KEPO_Temp on the user's Desktop.

// Set once by the start of a run: the Desktop folder + "/KEPO_Temp", without
// a trailing "/". Empty until the folder is ready.
extern QString name_folder;

namespace kepo {
QString desktop_dir();      // home directory + "/Desktop"
QString temp_folder_path(); // desktop_dir() + "/KEPO_Temp"
} // namespace kepo
