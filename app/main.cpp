#include "app/Start.h"
#include "common/Translations.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    kepo::install_qt_translations(app);
    Init init;
    return app.exec();
}
