/*
 * Opens a list window for derived tests and keeps pointers into it.
 */
#include "support/ListWindowTest.h"

#include "imagelist/MainWindow.h"
#include "imagelist/ui.h"
#include "support/KepoTest.h"

#include <QListWidget>

namespace kepotest {

ListWindowTest::ListWindowTest() = default;

// Defined here because unique_ptr needs the complete MainWindow to delete it.
ListWindowTest::~ListWindowTest() = default;

bool ListWindowTest::open_list_window(const QString &listed)
{
    mw = std::make_unique<MainWindow>();
    // Taken anew each time, as the last window is gone.
    u = mw->ui_widget;
    list = u->listwidget;
    return show_listing(*mw, listed);
}

} // namespace kepotest
