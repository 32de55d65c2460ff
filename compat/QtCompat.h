#pragma once
#include <QMouseEvent>
#include <QPoint>
#include <QString>
#include <QtGlobal>

// The few calls that differ between Qt 5.15 and Qt 6; every version check of
// the program lives here, so the rest of the code reads the same for both.
namespace kepo {

// Global cursor position of a mouse event, in whole pixels.
inline QPoint global_pos(const QMouseEvent *event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event->globalPosition().toPoint();
#else
    return event->globalPos();
#endif
}

// Whether QFile::decodeName reads file names as UTF-8 (the locale's
// encoding under Qt 5; always so under Qt 6 on Unix).
bool file_names_are_utf8();

// The folder of Qt's own translations (qtbase_*.qm).
QString qt_translations_path();

// Lets Qt's image readers allocate any image of up to `pixels` pixels (Qt 6
// refuses above its own limit, 128 MB by default; Qt 5 has none). Applied
// once per process, whatever later calls pass.
void allow_image_pixels(qint64 pixels);

// Whether Qt follows the display's scale without being asked (Qt 6).
bool scales_by_itself();

// Windows follow the display's scale, its factor unrounded (1.25 stays 1.25),
// as Qt 6 does by itself; on Qt 5 it must be asked for before the
// QApplication is made. The user's QT_SCALE_FACTOR and
// QT_ENABLE_HIGHDPI_SCALING=0 still win.
void follow_display_scale();

} // namespace kepo
