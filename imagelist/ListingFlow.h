#pragma once
#include "imagelist/ListWindowOptions.h"

#include <QObject>
#include <QString>

#include <memory>

namespace kepo {
class OffThread;
}
class ui;

// The listing of a folder into the list: its names are read off the GUI
// thread and come into the list from the event loop, a wait cursor shown
// meanwhile; a newer listing, Reset included, makes an older one's names
// unwanted.
class ListingFlow : public QObject
{
    Q_OBJECT
public:
    ListingFlow(ui &holder, kepo::FolderListing listFolder);
    ~ListingFlow() override;

    // As ui::image_dir_select.
    bool list(const QString &image_dir);

private:
    struct Read;
    // The names of `image_dir` are in: into the list, or a notice that they
    // could not be read (false).
    bool names_read(const QString &image_dir, const Read &read);
    void fill(const QString &image_dir, const kepo::ImageListing &listing);
    void end_wait_cursor();

    ui &m_ui;
    kepo::FolderListing m_listFolder;
    std::unique_ptr<kepo::OffThread> m_listing; // the listing under way
    bool m_waitCursor = false;
    bool m_quickResult = false; // of names_read, for a listing done at once
};
