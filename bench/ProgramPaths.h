#pragma once
// The program's own code driven the way a user drives it, for the benchmark.
#include <QSize>
#include <QString>

class MainWindow;
class ui;

namespace bench {

// ui::image_dir_select of `dir`, up to its names in the list (the listing's
// wait cursor gone); false when it could not be read.
bool list_folder(ui *u, const QString &dir);

// `mw` at 10,10 400 x 600, shown, its first events handled: the list window
// of the runs made in a child process.
void show_list_window(MainWindow &mw);

// What the label was given, for the check that no repaint rescales a large pixmap.
struct PixmapSeen
{
    QSize pixmap, label;
    qreal dpr = 1.0;
    bool at_shown_size() const;
};

// A new preview viewer opened on `file` (QImageViewer2::open), up to the
// pixmap in its label; the viewer is destroyed afterwards, untimed. With a
// `dpr`, its pixels are decoded for that pixel ratio instead of the screen's,
// as on a display of that scale.
double program_preview(const QString &file, PixmapSeen *seen, qreal dpr = 0);

// ui::image_dir_select of `dir` in a fresh, shown list window, up to the
// filled list painted once. `count` receives the number of entries.
double program_listing(const QString &dir, int *count);

// The naive listing in the same kind of window, painted once.
double naive_listing_shown(const QString &dir, int *count);

// A listed folder whose first entry is shown; one down-arrow press on the
// list, timed until the new preview shows its image. With `warm` the
// neighbour was decoded in the background first, without it the move decodes
// as it would with no prefetch at all.
class Browser
{
public:
    explicit Browser(const QString &dir);
    ~Browser();
    double move_down(bool warm);
    bool ok() const { return m_ok; }

private:
    struct Impl;
    Impl *d;
    bool m_ok = true;
};

// Resident memory of this process, in bytes.
qint64 resident_bytes();

// Runs in a child process: resident growth, in bytes, from showing the
// preview of `file` ("preview") or from holding its full decode ("full").
qint64 probe_memory(const QString &what, const QString &file, const QString &warmup);

} // namespace bench
