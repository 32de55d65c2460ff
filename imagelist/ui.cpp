#include "imagelist/ui.h"

#include "files/FileName.h"
#include "files/FileOps.h"
#include "files/ImageNames.h"
#include "files/OffThread.h"
#include "files/TempFolder.h"
#include "imagelist/CollectionCopy.h"
#include "imagelist/ImagePath.h"
#include "imagelist/ListKeyRelay.h"
#include "imaging/DecodePipeline.h"
#include "viewers/QImageViewer1.h"
#include "viewers/QImageViewer2.h"
#include "widgets/BoxWait.h"
#include "widgets/NoticeBox.h"
#include "widgets/Styles.h"
#include "widgets/WindowFocus.h"

#include <QApplication>
#include <QColor>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

namespace {
// Where a list entry keeps its name's own bytes, when its text does not encode to them.
constexpr int kNativeNameRole = Qt::UserRole;
// Rows laid out in one go: a folder of up to this many is laid out whole
// before it is first shown; each later batch takes a few milliseconds.
constexpr int kLayoutBatch = 500;
// How long the previous entry's picture may stand for an entry whose file is
// still being read.
constexpr int kReadingShownAfterMs = 1000;
} // namespace

ui::ui(QWidget *parent) : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    listwidget = new QListWidget(this);
    grid->addWidget(listwidget, 0, 0);
    m_keys = new ListKeyRelay(listwidget, this);
    m_boxes = new BoxWait(this);
    connect(m_boxes, &BoxWait::closed, this, [this] {
        if (m_examine) {
            examine_go_on();
            return;
        }
        // Taken out first: showing replaces or drops what is deferred.
        if (std::unique_ptr<kepo::PreviewImage> deferred = std::move(m_deferred))
            show_for_entry(*deferred);
    });
    previews.set_ready_callback([this](const QByteArray &file, const kepo::PreviewImage &image) {
        if (m_examine && file == m_examine->file)
            examine_ready(image);
        else if (file == m_previewPath)
            preview_ready(image);
    });
    // A small embedded image stands in, stretched to the preview's size,
    // until the preview itself is ready.
    previews.set_stand_in_callback([this](const QByteArray &file, const kepo::PreviewImage &image) {
        if (m_examine || file != m_previewPath)
            return;
        m_ownPictureShown = true;
        show_for_entry(image);
    });
    m_readingTimer = new QTimer(this);
    m_readingTimer->setSingleShot(true);
    m_readingTimer->setTimerType(Qt::PreciseTimer);
    m_readingTimer->setInterval(kReadingShownAfterMs);
    connect(m_readingTimer, &QTimer::timeout, this, [this] {
        // The empty window of an unreadable entry, until its pixels come.
        if (!m_examine && !m_ownPictureShown && previews.reading())
            show_for_entry(kepo::PreviewImage());
    });
}

ui::~ui() = default;

namespace {
kepo::FolderListing &listing_function()
{
    static kepo::FolderListing list;
    return list;
}
} // namespace

void ui::set_folder_listing(kepo::FolderListing list) { listing_function() = std::move(list); }

kepo::FolderListing ui::folder_listing()
{
    if (listing_function())
        return listing_function();
    return [](const QString &dir, kepo::ImageListing *out, QString *error) {
        return kepo::list_image_names(dir, out, error);
    };
}

bool ui::image_dir_select(const QString &image_dir)
{
    setStyleSheet(QString::fromLatin1(kListStyle));

    // The names are read off the GUI thread: on a slow share the windows stay
    // live (a wait cursor meanwhile), and a newer listing, Reset included,
    // makes this one's names unwanted.
    struct Read
    {
        kepo::ImageListing listing;
        QString error;
        bool ok = false;
    };
    auto read = std::make_shared<Read>();
    // Where its files are read from is found meanwhile (on a share a round trip or two).
    kepo::DecodePipeline::instance().find_lane(QFile::encodeName(image_dir));
    const kepo::FolderListing list = folder_listing();
    kepo::OffThread reading([read, list, image_dir] { read->ok = list(image_dir, &read->listing, &read->error); });
    if (m_listing)
        m_listing->cancel();
    m_listing = &reading;
    bool waitCursor = false;
    kepo::OffThread::Options options;
    options.slowAfterMs = 0;
    options.onSlow = [&waitCursor] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursor = true;
    };
    const bool done = reading.wait(options);
    if (waitCursor)
        QApplication::restoreOverrideCursor();
    if (m_listing == &reading)
        m_listing = nullptr;
    if (!done)
        return true; // the newer listing has the list
    const kepo::ImageListing &listing = read->listing;
    const QString &error = read->error;
    if (!read->ok) {
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("<center><p style='color:red;'>Impossibile leggere la cartella</p></center>")
                             + image_dir.toHtmlEscaped() + QStringLiteral("<br>") + error.toHtmlEscaped(),
                         QMessageBox::Ok);
        return false;
    }

    // The folder becomes the current one only with its names: until then
    // the old entries name the old folder's files.
    path = image_dir;
    // Whatever was asked of the old list is no longer wanted.
    forget_request();
    m_previewRow = -1;
    m_direction = 1;
    listwidget->clear();
    // Each row is as wide and as high as its own name, as in a list of
    // default settings, so a long name reads in full and scrolls sideways.
    // Measuring a name costs some 10 µs, which for a folder of 100,000
    // blocks for over a second; laid out in batches, the first screen is
    // there at once and the rest follows between events.
    listwidget->setLayoutMode(QListView::Batched);
    listwidget->setBatchSize(kLayoutBatch);
    listwidget->addItems(listing.names);
    for (const auto &[row, native] : listing.nativeNames)
        listwidget->item(row)->setData(kNativeNameRole, native);

    if (!m_connected) {
        m_connected = true;
        connect(listwidget, &QListWidget::itemClicked, this, &ui::Clicked_);
        connect(listwidget, &QListWidget::currentItemChanged, this, &ui::Clicked_1);
        connect(listwidget, &QListWidget::itemDoubleClicked, this, &ui::Clicked);
        listwidget->installEventFilter(this);
    }
    return true;
}

QByteArray ui::entry_name(const QListWidgetItem *item) const
{
    const QVariant native = item->data(kNativeNameRole);
    return native.isValid() ? native.toByteArray() : QFile::encodeName(item->text());
}

QByteArray ui::entry_file(const QListWidgetItem *item) const
{
    return QFile::encodeName(get_path()) + entry_name(item);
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

namespace {

// The pixel ratio a preview will have: that of the screen at its place.
qreal preview_dpr()
{
    const QPoint centre = QRect(434, 76, 800, 600).center();
    QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

} // namespace

// A move asks for the entry's preview; its window is made and shown when the
// pixels are ready, which is at once when they were decoded ahead.
void ui::preview(QListWidgetItem *item)
{
    close_zoom();
    drop_pending();
    const int row = listwidget->row(item);
    if (m_previewRow >= 0 && row != m_previewRow)
        m_direction = row > m_previewRow ? 1 : -1;
    m_previewRow = row;
    m_previewPath = entry_file(item);
    m_previewFile = QFile::decodeName(m_previewPath);

    // The previews cache takes from these as far as the medium calls for.
    QList<QByteArray> ahead, behind;
    const int n = previews.reach(m_previewPath);
    for (int k = 1; k <= n; ++k) {
        if (QListWidgetItem *it = listwidget->item(row + m_direction * k))
            ahead << entry_file(it);
    }
    for (int k = 1; k <= n; ++k) {
        if (QListWidgetItem *it = listwidget->item(row - m_direction * k))
            behind << entry_file(it);
    }
    kepo::PreviewImage image;
    m_ownPictureShown = false;
    m_readingTimer->stop();
    if (previews.request(m_previewPath, ahead, behind, preview_dpr(), kepo::kPreviewHeight, &image))
        preview_ready(image);
    else
        m_readingTimer->start();
    // The keyboard belongs to the list at the user's move; a preview that
    // comes later, maybe while another program is in use, takes nothing.
    kepo::activate_for_user(window());
}

void ui::preview_ready(const kepo::PreviewImage &image)
{
    m_readingTimer->stop();
    show_for_entry(image);
}

void ui::show_for_entry(const kepo::PreviewImage &image)
{
    if (BoxWait::must_wait()) {
        m_deferred = std::make_unique<kepo::PreviewImage>(image);
        m_boxes->wait();
        return;
    }
    m_deferred.reset();
    show_preview(m_previewFile, image);
}

void ui::forget_request()
{
    previews.drop_request();
    m_readingTimer->stop();
    drop_pending();
}

void ui::drop_pending()
{
    m_deferred.reset();
    m_examine.reset();
}

void ui::show_preview(const QString &file, const kepo::PreviewImage &image)
{
    auto viewer = std::make_unique<QImageViewer2>();
    m_keys->watch(viewer.get());
    viewer->open(file, image);
    close_preview();
    view2 = std::move(viewer);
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

// Examine and save. The first view is the preview's own decode: ready when
// the entry was just previewed, otherwise decoded on the pipeline (joining a
// decode of the preview under way) while the program goes on, the preview on
// screen staying until the zoom viewer takes its place.
void ui::Clicked(QListWidgetItem *item)
{
    if (!item)
        return;
    drop_pending();
    const QString name = item->text();
    const QByteArray file = entry_file(item);
    m_examine.reset(new PendingExamine{get_path() + name, name, file, nullptr});
    kepo::PreviewImage firstView;
    if (previews.request(file, {}, {}, preview_dpr(), QImageViewer1::kFirstViewHeight, &firstView)) {
        m_examine->firstView = std::make_unique<kepo::PreviewImage>(firstView);
        examine_go_on();
    }
}

void ui::examine_ready(const kepo::PreviewImage &firstView)
{
    if (!m_examine->firstView)
        m_examine->firstView = std::make_unique<kepo::PreviewImage>(firstView);
    examine_go_on();
}

void ui::examine_go_on()
{
    if (!m_examine || !m_examine->firstView || m_examine->shown)
        return;
    if (BoxWait::must_wait()) {
        m_boxes->wait();
        return;
    }
    previews.drop_request();
    m_examine->shown = true;
    close_preview();
    auto viewer = std::make_unique<QImageViewer1>();
    // The question comes once the viewer has been drawn, in a pass of the
    // event loop of its own: built and drawn together with the viewer it
    // would hold the program for more than a frame.
    connect(viewer.get(), &QImageViewer1::first_drawn, this, &ui::ask_save);
    // The full image arrives later, also while the question is open.
    viewer->examine(m_examine->fileName, m_examine->file, *m_examine->firstView);
    close_zoom();
    view = std::move(viewer);
}

// The save question, while the zoom viewer shown for it is still there.
void ui::ask_save()
{
    if (!m_examine || !m_examine->shown || !view)
        return;
    const std::unique_ptr<PendingExamine> examine = std::move(m_examine);
    const QString &name = examine->name;
    const QByteArray &file = examine->file;

    const QMessageBox::StandardButton answer = kepo::notice_box(
        QMessageBox::Warning,
        QStringLiteral("vuoi salvare ") + name.toHtmlEscaped()
            + QStringLiteral(" nella Cartella Temporanea KEPO_Temp creata sul Desktop?<br>") + kepo::open_hint(),
        QMessageBox::Open | QMessageBox::No | QMessageBox::Yes, QPoint(108, 684));

    if (answer == QMessageBox::Open) {
        // Its menu and shortcuts are for use now.
        if (view)
            view->activateWindow();
        return;
    }
    if (answer == QMessageBox::Yes) {
        save_to_collection(file, name);
        return;
    }
    if (view)
        view->hide();
}

void ui::save_to_collection(const QByteArray &file, const QString &name)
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

    // The copy takes the original's name bytes, whatever its text shows.
    const QByteArray nameBytes = file.mid(file.lastIndexOf('/') + 1);
    const kepo::CopyResult result =
        kepo::copy_into_collection(file, QFile::encodeName(name_folder) + '/' + nameBytes, name);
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
                             + QStringLiteral(" nella Cartella Temporanea KEPO_Temp<br>")
                             + result.error.toHtmlEscaped(),
                         QMessageBox::Ok);
    }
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

void ui::rename_item() { rename_current(this); }

void ui::rename_current(QWidget *dialogParent)
{
    if (!listwidget->currentItem())
        return;
    const QString folder = get_path();
    const QString oldName = listwidget->currentItem()->text();
    const QByteArray oldNative = entry_name(listwidget->currentItem());
    const kepo::NameParts parts = kepo::split_extension(oldName);

    bool ok = false;
    const QString text = QInputDialog::getText(dialogParent, QStringLiteral("New name"), QStringLiteral("New name:"),
                                               QLineEdit::Normal, parts.stem, &ok);
    if (!ok || text.isEmpty())
        return;

    const QString newName = text + parts.extension;
    if (!kepo::stays_in_folder(newName)) {
        QString shown = newName;
        shown.replace(QChar(0), QChar(0xFFFD));
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Il nome <b>%1</b> non è valido: non può contenere \"/\" "
                                        "né caratteri nulli.<br>Il file <b>%2</b> non è stato rinominato.")
                             .arg(shown.toHtmlEscaped(), oldName.toHtmlEscaped()),
                         QMessageBox::Ok);
        return;
    }

    // The typed name is encoded as the system encodes names; the extension
    // keeps the file's own bytes. A stem left as shown keeps its own bytes
    // too: confirming the dialog unchanged must not turn an undecodable name
    // into its U+FFFD text.
    const QByteArray newNative =
        text == parts.stem ? oldNative : QFile::encodeName(text) + kepo::native_extension(oldNative);
    const QByteArray nativeFolder = QFile::encodeName(folder);
    const kepo::FileOpResult result = kepo::rename_no_replace(nativeFolder + oldNative, nativeFolder + newNative);
    if (!result.ok) {
        kepo::notice_box(QMessageBox::Warning,
                         QStringLiteral("Impossibile rinominare <b>%1</b> in <b>%2</b>:<br>%3.<br>"
                                        "I file sono rimasti come erano.")
                             .arg(oldName.toHtmlEscaped(), newName.toHtmlEscaped(), result.error.toHtmlEscaped()),
                         QMessageBox::Ok);
    }

    // Whatever happened, the list shows the folder as it now is.
    if (QListWidgetItem *current = listwidget->currentItem())
        delete listwidget->takeItem(listwidget->row(current));
    image_dir_select(folder);
}

void ui::del_item()
{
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
    if (!last || listwidget->visualItemRect(last).isValid())
        return;
    listwidget->setLayoutMode(QListView::SinglePass);
    listwidget->doItemsLayout();
    listwidget->setLayoutMode(QListView::Batched);
}

bool ui::eventFilter(QObject *watched, QEvent *event)
{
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
        if (menu.exec(static_cast<QContextMenuEvent *>(event)->globalPos()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
