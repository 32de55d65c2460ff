#pragma once
#include "files/ImageNames.h"

#include <QByteArray>

class QListWidget;
class QListWidgetItem;

// The file of a list entry as the file system names it: the current folder
// followed by the entry's own name bytes, which its shown text may have lost
// (a name not valid in the system's encoding shows with U+FFFD).
QByteArray entry_name(const QListWidgetItem *item);
QByteArray entry_file(const QListWidgetItem *item);

// Appends the names of `listing` to `list`, each entry keeping its own bytes.
void add_entries(QListWidget *list, const kepo::ImageListing &listing);
