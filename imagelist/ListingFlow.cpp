#include "imagelist/ListingFlow.h"

#include "concurrency/OffThread.h"
#include "imagelist/ImagePath.h"
#include "imagelist/ListEntry.h"
#include "imagelist/ui.h"
#include "pipeline/DecodePipeline.h"
#include "widgets/NoticeBox.h"

#include <QApplication>
#include <QFile>
#include <QListWidget>

#include <memory>

namespace {
// Rows laid out in one go: a folder of up to this many is laid out whole
// before it is first shown; each later batch takes a few milliseconds.
constexpr int kLayoutBatch = 500;
} // namespace

ListingFlow::ListingFlow(ui &holder, kepo::FolderListing listFolder)
    : QObject(&holder), m_ui(holder), m_listFolder(std::move(listFolder))
{}

struct ListingFlow::Read
{
    kepo::ImageListing listing;
    QString error;
    bool ok = false;
};

ListingFlow::~ListingFlow()
{
    m_listing.reset(); // its names are not wanted
    end_wait_cursor();
}

bool ListingFlow::list(const QString &image_dir)
{
    // The names are read off the GUI thread: on a slow share the windows stay
    // live, and a newer listing, Reset included, makes this one's names
    // unwanted.
    auto read = std::make_shared<Read>();
    // Where its files are read from is found meanwhile (on a share a round trip or two).
    kepo::DecodePipeline::instance().find_lane(QFile::encodeName(image_dir));
    const kepo::FolderListing list = m_listFolder;
    // The listing under way, if any, is given up.
    m_listing = std::make_unique<kepo::OffThread>(
        [read, list, image_dir] { read->ok = list(image_dir, &read->listing, &read->error); });
    if (m_listing->start([this, read, image_dir] { m_quickResult = names_read(image_dir, *read); }))
        return m_quickResult;
    if (!m_waitCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_waitCursor = true;
    }
    return true;
}

bool ListingFlow::names_read(const QString &image_dir, const Read &read)
{
    end_wait_cursor();
    if (!read.ok) {
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("<center><p style='color:red;'>Impossibile leggere la cartella</p></center>")
                             + image_dir.toHtmlEscaped() + QStringLiteral("<br>") + read.error.toHtmlEscaped(),
                         QMessageBox::Ok);
        return false;
    }
    fill(image_dir, read.listing);
    return true;
}

void ListingFlow::end_wait_cursor()
{
    if (m_waitCursor)
        QApplication::restoreOverrideCursor();
    m_waitCursor = false;
}

void ListingFlow::fill(const QString &image_dir, const kepo::ImageListing &listing)
{
    // The folder becomes the current one only with its names: until then
    // the old entries name the old folder's files.
    path = image_dir;
    // Whatever was asked of the old list is no longer wanted.
    m_ui.forget_list();
    QListWidget *listwidget = m_ui.listwidget;
    listwidget->clear();
    // Each row is as wide and as high as its own name, as in a list of
    // default settings, so a long name reads in full and scrolls sideways.
    // Measuring a name costs some 10 µs, which for a folder of 100,000
    // blocks for over a second; laid out in batches, the first screen is
    // there at once and the rest follows between events.
    listwidget->setLayoutMode(QListView::Batched);
    listwidget->setBatchSize(kLayoutBatch);
    add_entries(listwidget, listing);
    m_ui.connect_list();
}
