#pragma once
// The base of a test object that drives a list window of its own on a
// folder of its own.
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class MainWindow;
class QListWidget;
class ui;

namespace kepotest {

class ListWindowTest : public QObject
{
    Q_OBJECT
protected:
    ListWindowTest();
    ~ListWindowTest() override;

    // A fresh list window in place of the last one, listing `listed` as
    // show_listing leaves it; `u` and `list` are its own.
    bool open_list_window(const QString &listed);

    // Declared in this order, so the window goes before the folder.
    QTemporaryDir dir;
    QString folder;
    std::unique_ptr<MainWindow> mw;
    ui *u = nullptr;
    QListWidget *list = nullptr;
};

} // namespace kepotest
