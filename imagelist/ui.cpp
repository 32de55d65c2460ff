/*
 * Connects the list to the flows that list folders and preview, examine or rename entries. A click
 * or a move of the current entry asks for a preview, a double click starts an examine step;
 * decoded pixels come back through the callbacks of the preview cache and go to the flow that
 * wants the file. A listing whose names were read calls forget_list before the old entries go and
 * connect_list once the new ones are in.
 */
#include "imagelist/ui.h"

#include "imagelist/ExamineFlow.h"
#include "imagelist/ListKeyRelay.h"
#include "imagelist/ListingFlow.h"
#include "imagelist/PreviewFlow.h"
#include "imagelist/RenameFlow.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"
#include "widgets/BoxWait.h"
#include "widgets/Styles.h"

#include <QColor>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>

ui::ui(QWidget *parent, kepo::ListWindowOptions options) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    listwidget = new QListWidget(this);
    grid->addWidget(listwidget, 0, 0);
    m_keys = new ListKeyRelay(listwidget, this);
    m_boxes = new BoxWait(this);
    m_listing = new ListingFlow(*this, std::move(options.listFolder));
    m_examine = new ExamineFlow(*this, m_boxes, std::move(options.copy));
    m_preview = new PreviewFlow(*this, m_keys, m_boxes, [this] { return m_examine->pending(); });
    m_rename = new RenameFlow(*this);
    // An examine step that is pending when a menu or box closes goes before a deferred preview.
    connect(m_boxes, &BoxWait::closed, this, [this] {
        if (m_examine->pending())
            m_examine->examine_go_on();
        else
            m_preview->show_deferred();
    });
    // A file that both flows want goes to the examine step; pixels that neither wants are ignored.
    previews.set_ready_callback([this](const QByteArray &file, const kepo::PreviewImage &image) {
        if (m_examine->wants(file))
            m_examine->examine_ready(image);
        else if (m_preview->wants(file))
            m_preview->preview_ready(image);
    });
    // A small embedded image is shown as a placeholder thumbnail, stretched to the preview's size,
    // until the preview itself is ready.
    previews.set_stand_in_callback([this](const QByteArray &file, const kepo::PreviewImage &image) {
        if (m_examine->pending() || !m_preview->wants(file))
            return;
        m_preview->stand_in_ready(image);
    });
}

// The listing, preview and rename flows are child objects, deleted by QWidget's destructor after
// this class's own members are gone, so their destructors must not use those members.
ui::~ui() = default;

bool ui::image_dir_select(const QString &image_dir)
{
    setStyleSheet(QString::fromLatin1(kListStyle));
    return m_listing->list(image_dir);
}

void ui::forget_list()
{
    forget_request();
    m_preview->start_over();
}

void ui::connect_list()
{
    // Reached after each filled listing; connecting again would run each slot twice per signal.
    if (m_connected)
        return;
    m_connected = true;
    // itemClicked also covers a click on the entry that is already current, for which
    // currentItemChanged is not sent.
    connect(listwidget, &QListWidget::itemClicked, this, &ui::Clicked_);
    connect(listwidget, &QListWidget::currentItemChanged, this, &ui::Clicked_1);
    connect(listwidget, &QListWidget::itemDoubleClicked, this, &ui::Clicked);
    listwidget->installEventFilter(this);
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
    // Only the zoom window closes here; the old preview stays up until its successor has opened.
    close_zoom();
    drop_pending();
    m_preview->preview(item);
}

void ui::forget_request()
{
    previews.drop_request();
    m_preview->stop_reading();
    drop_pending();
}

// Forgets what is deferred or being examined; forget_request also withdraws the request from the
// cache and stops the reading timer.
void ui::drop_pending()
{
    m_preview->drop_deferred();
    m_examine->drop();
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
    else
        forget_request(); // the list was cleared
}

// Examine and save.
void ui::Clicked(QListWidgetItem *item)
{
    if (!item)
        return;
    drop_pending();
    m_examine->examine(item);
}

void ui::img_hide()
{
    forget_request();
    close_preview();
    close_zoom();
}

void ui::esamina()
{
    if (QListWidgetItem *item = listwidget->currentItem())
        Clicked(item);
}

// With this widget as parent, the dialog takes the list's style sheet.
void ui::rename_item() { rename_current(this); }

void ui::rename_current(QWidget *dialogParent) { m_rename->rename_current(dialogParent); }

void ui::del_item()
{
    // takeItem gives up ownership, so the entry is deleted here; its file is not touched. If other
    // entries are left, a neighbour becomes current and Clicked_1 asks for its preview.
    if (QListWidgetItem *current = listwidget->currentItem())
        delete listwidget->takeItem(listwidget->row(current));
}

void ui::color_item()
{
    // The item's own background yields to the style sheet's rule for selected entries.
    if (QListWidgetItem *current = listwidget->currentItem())
        current->setBackground(QColor(QStringLiteral("#ffff00")));
}

void ui::finish_layout()
{
    // While rows are still being laid out in batches the view knows only
    // those done so far, and End would stop at the last of them.
    QListWidgetItem *last = listwidget->item(listwidget->count() - 1);
    // An empty list has no last entry. With 1,200 entries and only the first batch of 500 laid
    // out, the last one has no valid rectangle yet, so the layout must be completed.
    if (!last || listwidget->visualItemRect(last).isValid())
        return;
    // In SinglePass mode doItemsLayout lays out all rows before it returns, which can block for a
    // while in a huge folder. Batched is then restored for the next listing.
    listwidget->setLayoutMode(QListView::SinglePass);
    listwidget->doItemsLayout();
    listwidget->setLayoutMode(QListView::Batched);
}

bool ui::eventFilter(QObject *watched, QEvent *event)
{
    // The key is not swallowed: once the layout is complete, the list handles End itself.
    if (watched == listwidget && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_End)
        finish_layout();
    if (watched == listwidget && event->type() == QEvent::ContextMenu) {
        QMenu menu; // no parent: it keeps only its own style
        menu.setStyleSheet(QString::fromLatin1(kepo::kMenuEntryStyle));
        connect(menu.addAction(QStringLiteral(" Esamina / Salva    ")), &QAction::triggered, this, &ui::esamina);
        connect(menu.addAction(QStringLiteral(" Rinomina")), &QAction::triggered, this, &ui::rename_item);
        connect(menu.addAction(QStringLiteral(" Rimuovi")), &QAction::triggered, this, &ui::del_item);
        connect(menu.addAction(QStringLiteral(" Evidenzia")), &QAction::triggered, this, &ui::color_item);
        // exec returns null when the menu is dismissed without a choice; the event then goes on to
        // the list.
        if (menu.exec(static_cast<QContextMenuEvent *>(event)->globalPos()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
