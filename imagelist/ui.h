#pragma once
#include "imagelist/ListWindowOptions.h"
#include "pipeline/PreviewCache.h"

#include <QWidget>

#include <memory>

class BoxWait;
class ExamineFlow;
class ListKeyRelay;
class ListingFlow;
class PreviewFlow;
class QImageViewer1;
class QImageViewer2;
class QListWidget;
class QListWidgetItem;
class RenameFlow;

// The list holder: the list of image names, its handlers and the image
// windows opened from it. Each flow is an object of its own (the listing,
// the preview, examine and save, the rename); this connects them to the list.
class ui : public QWidget
{
    Q_OBJECT
public:
    explicit ui(QWidget *parent = nullptr, kepo::ListWindowOptions options = {});
    ~ui() override;

    // Fills the list from `image_dir` (ending with "/"), read off the GUI
    // thread: a quick medium's names are in the list when this returns, a
    // slow one's come from the event loop, under a wait cursor until then.
    // The folder becomes the current folder `path` as its names replace the
    // old ones. When it cannot be read a notice says so and the list and
    // `path` stay as they were (false when known at once). A listing asked
    // for meanwhile takes its place and leaves the list to it.
    bool image_dir_select(const QString &image_dir);

    // Renames the file of the current entry after asking for the new name in
    // a dialog whose parent is `dialogParent`, then lists the folder afresh.
    void rename_current(QWidget *dialogParent);

    QListWidget *listwidget = nullptr;
    // At most one zoom viewer and one preview; each image gets a new one.
    std::unique_ptr<QImageViewer1> view;
    std::unique_ptr<QImageViewer2> view2;
    // The previews, decoded off the GUI thread, with the look-ahead in the
    // direction of movement.
    kepo::PreviewCache previews;

public slots:
    void Clicked_(QListWidgetItem *item);
    void Clicked_1(QListWidgetItem *item, QListWidgetItem *prev);
    void Clicked(QListWidgetItem *item);
    void img_hide();

    // The popup menu's commands.
    void esamina();
    void rename_item();
    void del_item();
    void color_item();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ExamineFlow;
    friend class ListingFlow;
    friend class PreviewFlow;

    void preview(QListWidgetItem *item);
    void forget_request();
    void drop_pending();
    // A new list replaces the old: nothing asked of it is wanted any more.
    void forget_list();
    // The list's signals are connected once, at the first listing.
    void connect_list();
    void finish_layout();
    void close_preview();
    void close_zoom();

    bool m_connected = false;
    // The list's keys, from the previews that the keyboard reaches anyway.
    ListKeyRelay *m_keys = nullptr;
    // Tells when a popup menu or modal box has closed, for a preview or an
    // examine step that waits for it.
    BoxWait *m_boxes = nullptr;
    ListingFlow *m_listing = nullptr;
    PreviewFlow *m_preview = nullptr;
    ExamineFlow *m_examine = nullptr;
    RenameFlow *m_rename = nullptr;
};

// Style of the list holder, set at every listing.
inline constexpr const char *kListStyle =
    "*{font-size: 15px;background-color: rgb(255, 255, 255);color: rgb(0, 0, 130);}"
    "QListWidget::item:selected{background: rgb(0,0,100);color: rgb(250, 250, 0);}";
