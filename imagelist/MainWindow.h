/*
 * Declares the window that puts two menus above the list widget. The constructor fills in all the
 * pointers, and the slots behind the actions leave the work on entries to ui_widget.
 */
#pragma once
#include "imagelist/ListWindowOptions.h"

#include <QMainWindow>

class QAction;
class QMenu;
class QMenuBar;
class ui;

// The list window: menus "  File  " and "  Edit  " above the list.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The options are handed on to the list widget; the default ones use the program's own listing
    // and copy functions.
    explicit MainWindow(QWidget *parent = nullptr, kepo::ListWindowOptions options = {});

    ui *ui_widget = nullptr;
    QMenuBar *bar = nullptr;
    QMenu *file_menu = nullptr;
    QMenu *edit_menu = nullptr;
    QAction *images_dir = nullptr;
    QAction *temp_action = nullptr;
    QAction *cancel1_action = nullptr;
    QAction *esamina_action = nullptr;
    QAction *rename_action = nullptr;
    QAction *cancel_action = nullptr;
    QAction *color_action = nullptr;

public slots:
    // 0: choose a folder; 1: the root folder; 2: the collection folder.
    void set_images_dir(int mode);
    void temp_img();
    // Empties the list and shows the root folder, but only if an entry is current.
    void set_cancel();
    void esamina();
    void rename_item();
    void del_item();
    void color_item();
};

inline constexpr const char *kListMenuBarStyle =
    "QMenuBar:item{padding:4px;background-color: rgb(240,240,0);font-weight: bold;color: rgb(0,0,180);"
    "border-radius: 10px;border : 1px solid black}";
