#pragma once
// The reference paths the program is measured against, written plainly.
#include <QImage>
#include <QString>

class QListWidget;

namespace bench {

// Full decode, then a smooth scale to 500 pixels high.
QImage naive_preview(const QString &path);

// libjpeg-turbo on the whole file read into memory, with the smallest DCT
// scale that still gives at least `minHeight` rows; no further scaling.
QImage jpeg_limit(const QString &path, int minHeight);

// libpng's own full decode (simplified API) into 8-bit BGRA.
QImage png_limit(const QString &path);

// Reads every entry name of `dir` once; returns the number of entries.
long readdir_loop(const QString &dir);

// Six QDir::entryList passes with name filters, one per extension, each
// name added to `list` one by one.
void naive_listing(const QString &dir, QListWidget *list);

} // namespace bench
