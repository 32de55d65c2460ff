#pragma once
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// The web page window lives in a plugin of its own (kepo_browser), loaded
// the first time the window is asked for: the web engine's libraries cost
// every start a good part of its time otherwise.
namespace kepo {

// The plugin's file name.
QString web_window_plugin_file();

// The folders the plugin is looked for in, in this order, each once: the
// program's own folder (the build tree), the install folder taken relative
// to the program's folder (wherever the installed tree lies, the package
// included), then the install folder the program was built for.
QStringList web_window_plugin_dirs(const QString &appDir, const QString &relativeDir, const QString &installDir);

// The folders for this run. Tests put the build tree's plugin folder (or an
// empty one) in place of the default; an empty list restores it.
QStringList web_window_plugin_dirs();
void set_web_window_plugin_dirs(const QStringList &dirs);

// A new web page window, shown; loads the plugin on the first call, after
// giving the application the OpenGL context that the web engine shares its
// own with (which it would otherwise make when the application starts). Null
// when the plugin cannot be found or loaded; `why` then tells why, in
// Italian, as rich text for the program's box.
std::unique_ptr<QWidget> make_web_window(QString *why);

} // namespace kepo
