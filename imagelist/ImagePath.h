#pragma once
#include <QString>

// The current folder of the list: empty until the first listing, then always
// ending with "/", so that an entry's file is `path` + the entry's text.
extern QString path;

// The one way the rest of the program reads the current folder.
QString get_path();
