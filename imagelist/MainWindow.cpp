/*
 * Builds the list window: the list widget in the centre, a styled menu bar and the actions of its
 * two menus. The File actions end in set_images_dir, which passes a path ending in "/" to the list
 * widget; the Edit actions are passed to the same widget, which acts on the current entry. The
 * constructor itself lists no folder, so the list starts empty.
 */
#include "imagelist/MainWindow.h"

#include "files/TempFolder.h"
#include "imagelist/ui.h"
#include "widgets/Styles.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>

MainWindow::MainWindow(QWidget *parent, kepo::ListWindowOptions options) : QMainWindow(parent)
{
    ui_widget = new ui(this, std::move(options));
    setCentralWidget(ui_widget);

    bar = menuBar();
    // Keeps the bar inside the window on platforms with a global menu bar, where the style sheet
    // would not apply.
    bar->setNativeMenuBar(false);
    bar->setStyleSheet(QString::fromLatin1(kListMenuBarStyle));

    file_menu = bar->addMenu(QStringLiteral("  File  "));
    edit_menu = bar->addMenu(QStringLiteral("  Edit  "));
    file_menu->setStyleSheet(QString::fromLatin1(kepo::kMenuEntryStyle));
    edit_menu->setStyleSheet(QString::fromLatin1(kepo::kMenuEntryStyle));

    images_dir = new QAction(QStringLiteral(" Seleziona Directory    "), this);
    temp_action = new QAction(QStringLiteral(" Vedi Img Salvate"), this);
    cancel1_action = new QAction(QStringLiteral(" Reset"), this);
    esamina_action = new QAction(QStringLiteral(" Esamina / Salva    "), this);
    rename_action = new QAction(QStringLiteral(" Rinomina"), this);
    cancel_action = new QAction(QStringLiteral(" Rimuovi"), this);
    color_action = new QAction(QStringLiteral(" Evidenzia"), this);

    file_menu->addAction(images_dir);
    file_menu->addAction(temp_action);
    file_menu->addAction(cancel1_action);
    edit_menu->addAction(esamina_action);
    edit_menu->addAction(rename_action);
    edit_menu->addAction(cancel_action);
    edit_menu->addAction(color_action);

    // A lambda, as a direct connection would pass the signal's checked flag as the mode.
    connect(images_dir, &QAction::triggered, this, [this] { set_images_dir(0); });
    connect(temp_action, &QAction::triggered, this, &MainWindow::temp_img);
    connect(cancel1_action, &QAction::triggered, this, &MainWindow::set_cancel);
    connect(esamina_action, &QAction::triggered, this, &MainWindow::esamina);
    connect(rename_action, &QAction::triggered, this, &MainWindow::rename_item);
    connect(cancel_action, &QAction::triggered, this, &MainWindow::del_item);
    connect(color_action, &QAction::triggered, this, &MainWindow::color_item);
}

void MainWindow::set_images_dir(int mode)
{
    switch (mode) {
    case 0: {
        const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Directory"));
        // The dialog was cancelled: the list and its folder stay as they are.
        if (dir.isEmpty())
            return;
        // An entry's file is named by joining folder and name, so the folder must end with "/".
        ui_widget->image_dir_select(dir + QStringLiteral("/"));
        break;
    }
    case 1: ui_widget->image_dir_select(QStringLiteral("/")); break;
    case 2: ui_widget->image_dir_select(kepo::temp_folder_path() + QStringLiteral("/")); break;
    default: break;
    }
}

void MainWindow::temp_img() { set_images_dir(2); }

void MainWindow::set_cancel()
{
    // Reset does nothing without a current entry, so an empty list stays as it is.
    if (!ui_widget->listwidget->currentItem())
        return;
    // The viewers and any pending request go first. The list is then emptied at once, since the
    // names of the root folder may come only later, from the event loop.
    ui_widget->img_hide();
    ui_widget->listwidget->clear();
    set_images_dir(1);
}

void MainWindow::esamina()
{
    if (QListWidgetItem *item = ui_widget->listwidget->currentItem())
        ui_widget->Clicked(item);
}

// From the Edit menu the dialog belongs to the list window and keeps the plain look.
void MainWindow::rename_item() { ui_widget->rename_current(this); }

void MainWindow::del_item() { ui_widget->del_item(); }

void MainWindow::color_item() { ui_widget->color_item(); }
