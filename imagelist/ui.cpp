#include "imagelist/ui.h"

#include "common/ImageNames.h"
#include "common/NoticeBox.h"

#include <QEvent>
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

// Preview of the clicked entry.
void ui::Clicked_(QListWidgetItem *item) { Q_UNUSED(item); }

// Preview of the new current entry.
void ui::Clicked_1(QListWidgetItem *item, QListWidgetItem *prev)
{
    Q_UNUSED(item);
    Q_UNUSED(prev);
}

// Examine and save.
void ui::Clicked(QListWidgetItem *item) { Q_UNUSED(item); }

void ui::img_hide() {}

void ui::esamina() {}

void ui::rename_item() {}

void ui::del_item() {}

void ui::color_item() {}

bool ui::eventFilter(QObject *watched, QEvent *event) { return QWidget::eventFilter(watched, event); }
