#pragma once
#include "imagelist/ListWindowOptions.h"

#include <QObject>
#include <QString>

namespace kepo {
class OffThread;
}
class ui;

// The listing of a folder into the list: its names are read off the GUI
// thread while the event loop goes on, and a newer listing, Reset included,
// makes an older one's names unwanted.
class ListingFlow : public QObject
{
    Q_OBJECT
public:
    ListingFlow(ui &holder, kepo::FolderListing listFolder);
    ~ListingFlow() override;

    // As ui::image_dir_select.
    bool list(const QString &image_dir);

private:
    void fill(const QString &image_dir, const kepo::ImageListing &listing);

    ui &m_ui;
    kepo::FolderListing m_listFolder;
    kepo::OffThread *m_listing = nullptr; // the listing under way, while list() waits for it
};
