#include "app/DisplayScale.h"
#include "app/PlatformChoice.h"
#include "app/ProcessEnd.h"
#include "app/Start.h"
#include "colour/ColourTransform.h"
#include "compat/DisplayProfile.h"
#include "widgets/Translations.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    kepo::apply_platform_choice(argc, argv);
    kepo::apply_display_scale(argc, argv);
    QApplication app(argc, argv);
    kepo::install_qt_translations(app);
    // Images are shown in the screen's colours; the workers convert to them.
    kepo::set_display_profile(kepo::x11_display_profile());
    Init init;
    const int status = app.exec();
    // Ended like the quit flow ends: a background preview decode may still be
    // running, and neither waiting for it nor tearing down what it uses is wanted.
    kepo::end_process(status);
    return status;
}
