#include "imagelist/ui.h"

#include "common/FileOps.h"
#include "common/ImageNames.h"
#include "common/NoticeBox.h"
#include "common/TempFolder.h"
#include "imagelist/ImagePath.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QListWidget>

ui::ui(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    listwidget = new QListWidget(this);
    grid->addWidget(listwidget, 0, 0);
}

ui::~ui() = default;

bool ui::image_dir_select(const QString &image_dir)
{
    setStyleSheet(QString::fromLatin1(kListStyle));

    QStringList names;
    QString error;
    if (!kepo::list_image_names(image_dir, &names, &error)) {
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("<center><p style='color:red;'>Impossibile leggere la cartella</p></center>")
                             + image_dir.toHtmlEscaped() + QStringLiteral("<br>") + error.toHtmlEscaped(),
                         QMessageBox::Ok);
        return false;
    }

    listwidget->clear();
    // Uniform sizes let the view skip measuring every entry of a huge folder.
    listwidget->setUniformItemSizes(true);
    listwidget->addItems(names);

    if (!m_connected) {
        m_connected = true;
        connect(listwidget, &QListWidget::itemClicked, this, &ui::Clicked_);
        connect(listwidget, &QListWidget::currentItemChanged, this, &ui::Clicked_1);
        connect(listwidget, &QListWidget::itemDoubleClicked, this, &ui::Clicked);
        listwidget->installEventFilter(this);
    }
    return true;
}

void ui::close_preview()
{
    if (view2) {
        view2->close();
        view2.reset();
    }
}

void ui::close_zoom()
{
    if (view) {
        view->close();
        view.reset();
    }
}

void ui::preview(QListWidgetItem *item)
{
    const QString file = get_path() + item->text();
    close_zoom();
    auto viewer = std::make_unique<QImageViewer2>();
    viewer->open(file);
    close_preview();
    view2 = std::move(viewer);
    // The new window took the focus; give it back to the list.
    window()->activateWindow();
}

// Preview of the clicked entry.
void ui::Clicked_(QListWidgetItem *item)
{
    if (item)
        preview(item);
}

// Preview of the new current entry; none when the list is being cleared.
void ui::Clicked_1(QListWidgetItem *item, QListWidgetItem *prev)
{
    Q_UNUSED(prev);
    if (item)
        preview(item);
}

// Examine and save.
void ui::Clicked(QListWidgetItem *item)
{
    if (!item)
        return;
    close_preview();
    const QString name = item->text();
    const QString file = get_path() + name;
    auto viewer = std::make_unique<QImageViewer1>();
    viewer->open(file);
    close_zoom();
    view = std::move(viewer);

    const QMessageBox::StandardButton answer = kepo::notice_box(
        QMessageBox::Warning,
        QStringLiteral("vuoi salvare ") + name.toHtmlEscaped()
            + QStringLiteral(" nella Cartella Temporanea KEPO_Temp creata sul Desktop?<br>"
                             "<p style='color:red;'>Open per accedere a Menu Vista</p>"),
        QMessageBox::Open | QMessageBox::No | QMessageBox::Yes, QPoint(108, 684));

    if (answer == QMessageBox::Open)
        return;
    if (answer == QMessageBox::Yes) {
        save_to_collection(file, name);
        return;
    }
    if (view)
        view->hide();
}

void ui::save_to_collection(const QString &file, const QString &name)
{
    const QString shownName = name.toHtmlEscaped();
    // A collection folder removed during the run is not silently made again.
    if (name_folder.isEmpty() || !QFileInfo(name_folder).isDir()) {
        if (view)
            view->hide();
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Impossibile salvare ") + shownName
                             + QStringLiteral(": la cartella temporanea KEPO_Temp non esiste più<br>")
                             + name_folder.toHtmlEscaped(),
                         QMessageBox::Ok);
        return;
    }

    const kepo::CopyResult result = kepo::copy_replacing(file, name_folder + QStringLiteral("/") + name);
    if (view)
        view->hide();
    if (result.status == kepo::CopyStatus::SameFile) {
        kepo::notice_box(QMessageBox::Information,
                         QStringLiteral("L'immagine ") + shownName
                             + QStringLiteral(" è già nella Cartella Temporanea KEPO_Temp: nessuna copia necessaria"),
                         QMessageBox::Ok);
    } else if (result.status == kepo::CopyStatus::Failed) {
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Impossibile salvare ") + shownName
                             + QStringLiteral(" nella Cartella Temporanea KEPO_Temp<br>") + result.error.toHtmlEscaped(),
                         QMessageBox::Ok);
    }
}

void ui::img_hide()
{
    close_preview();
    close_zoom();
}

void ui::esamina()
{
    if (QListWidgetItem *item = listwidget->currentItem())
        Clicked(item);
}

void ui::rename_item() {}

void ui::del_item() {}

void ui::color_item() {}

bool ui::eventFilter(QObject *watched, QEvent *event) { return QWidget::eventFilter(watched, event); }
