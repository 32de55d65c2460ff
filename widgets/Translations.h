#pragma once
#include <QLocale>

class QCoreApplication;

namespace kepo {

// Installs Qt's own translations (qtbase_<language>) for `locale` on `app`,
// so that the toolkit's standard buttons and dialogs speak the user's
// language. The program's own texts are not translated. Returns whether a
// translation was found; without one Qt keeps its English texts.
bool install_qt_translations(QCoreApplication &app, const QLocale &locale = QLocale::system());

} // namespace kepo
