#include "app/Start.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Init init;
    return app.exec();
}
