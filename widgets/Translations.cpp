#include "widgets/Translations.h"

#include "compat/QtCompat.h"

#include <QCoreApplication>
#include <QTranslator>

namespace kepo {

bool install_qt_translations(QCoreApplication &app, const QLocale &locale)
{
    auto *translator = new QTranslator(&app);
    // The locale overload walks the user's UI languages (LANGUAGE, then the
    // locale itself), trying e.g. it_IT before it.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), qt_translations_path())) {
        delete translator;
        return false;
    }
    app.installTranslator(translator);
    return true;
}

} // namespace kepo
