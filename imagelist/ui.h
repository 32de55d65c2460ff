#pragma once
#include "files/ImageNames.h"
#include "pipeline/PreviewCache.h"

#include <QByteArray>
#include <QWidget>

#include <functional>
#include <memory>

namespace kepo {
class OffThread;
using FolderListing = std::function<bool(const QString &dir, ImageListing *out, QString *error)>;
} // namespace kepo
class ListKeyRelay;
class QImageViewer1;
class QImageViewer2;
class QListWidget;
class QListWidgetItem;
class QTimer;
class BoxWait;

// The list holder: the list of image names, its handlers and the image
// windows opened from it.
class ui : public QWidget
{
    Q_OBJECT
public:
    explicit ui(QWidget *parent = nullptr);
    ~ui() override;

    // Fills the list from `image_dir` (ending with "/"), read off the GUI
    // thread while the event loop goes on; it becomes the current folder
    // `path` as its names replace the old ones. When the folder cannot be
    // read a notice says so, the list and `path` stay as they were and false
    // is returned. A listing asked for meanwhile takes its place: this one
    // then returns true and leaves the list to it.
    bool image_dir_select(const QString &image_dir);
    // Replaces how a folder's names are read (tests: a medium that answers
    // when told); an empty function restores the plain listing.
    static void set_folder_listing(kepo::FolderListing list);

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
    // The file of a list entry as the file system names it: the folder
    // followed by the entry's own name bytes, which its shown text may have
    // lost (a name not valid in the system's encoding shows with U+FFFD).
    QByteArray entry_file(const QListWidgetItem *item) const;
    QByteArray entry_name(const QListWidgetItem *item) const;
    void preview(QListWidgetItem *item);
    void show_preview(const QString &file, const kepo::PreviewImage &image);
    void preview_ready(const kepo::PreviewImage &image);
    // Shows `image` for the entry asked for, once no popup or box is open.
    void show_for_entry(const kepo::PreviewImage &image);
    void forget_request();
    void drop_pending();
    void examine_ready(const kepo::PreviewImage &firstView);
    void examine_go_on();
    void ask_save();
    void finish_layout();
    void close_preview();
    void close_zoom();
    // Copies `file` into the collection under the same name bytes; `name`
    // is the name as shown.
    void save_to_collection(const QByteArray &file, const QString &name);

    static kepo::FolderListing folder_listing();

    kepo::OffThread *m_listing = nullptr; // the listing under way, while image_dir_select waits for it
    bool m_connected = false;             // the list's signals are connected once, at the first listing
    // The preview last asked for, shown once it is decoded.
    QString m_previewFile;
    QByteArray m_previewPath;
    int m_previewRow = -1;
    int m_direction = 1; // of the last move: +1 down the list, -1 up
    // A preview that came while a popup menu or a modal box was open, shown
    // once it has closed.
    std::unique_ptr<kepo::PreviewImage> m_deferred;
    BoxWait *m_boxes = nullptr; // tells when they have closed
    // While the entry's file is still being read a second after the move
    // (a share that stopped answering, a huge file on a slow link), the
    // previous entry's picture no longer stands for it.
    QTimer *m_readingTimer = nullptr;
    bool m_ownPictureShown = false; // the entry's stand-in is on screen (or deferred)
    // The list's keys, from the previews that the keyboard reaches anyway.
    ListKeyRelay *m_keys = nullptr;
    // An examine step under way: its zoom viewer is shown once the first
    // view is there (and no popup menu or modal box is open), then the save
    // question is asked; another request drops it.
    struct PendingExamine
    {
        QString fileName; // as the zoom viewer names it
        QString name;     // the entry's text
        QByteArray file;
        std::unique_ptr<kepo::PreviewImage> firstView; // once it has come
        bool shown = false;                            // the zoom viewer is in `view`
    };
    std::unique_ptr<PendingExamine> m_examine;
};

// Style of the list holder, set at every listing.
inline constexpr const char *kListStyle =
    "*{font-size: 15px;background-color: rgb(255, 255, 255);color: rgb(0, 0, 130);}"
    "QListWidget::item:selected{background: rgb(0,0,100);color: rgb(250, 250, 0);}";
