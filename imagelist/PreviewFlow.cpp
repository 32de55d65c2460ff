#include "imagelist/PreviewFlow.h"

#include "imagelist/ListEntry.h"
#include "imagelist/ListKeyRelay.h"
#include "imagelist/ui.h"
#include "viewers/QImageViewer2.h"
#include "widgets/BoxWait.h"
#include "widgets/WindowFocus.h"

#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QScreen>
#include <QTimer>

namespace {
// How long the previous entry's picture may stand for an entry whose file is
// still being read.
constexpr int kReadingShownAfterMs = 1000;
} // namespace

qreal preview_dpr()
{
    const QPoint centre = QRect(434, 76, 800, 600).center();
    QScreen *screen = QGuiApplication::screenAt(centre);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

PreviewFlow::PreviewFlow(ui &holder, ListKeyRelay *keys, BoxWait *boxes, std::function<bool()> examining)
    : QObject(&holder), m_ui(holder), m_keys(keys), m_boxes(boxes), m_examining(std::move(examining))
{
    m_readingTimer = new QTimer(this);
    m_readingTimer->setSingleShot(true);
    m_readingTimer->setTimerType(Qt::PreciseTimer);
    m_readingTimer->setInterval(kReadingShownAfterMs);
    connect(m_readingTimer, &QTimer::timeout, this, [this] {
        // The empty window of an unreadable entry, until its pixels come.
        if (!m_examining() && !m_ownPictureShown && m_ui.previews.reading())
            show_for_entry(kepo::PreviewImage());
    });
}

PreviewFlow::~PreviewFlow() = default;

// A move asks for the entry's preview; its window is made and shown when the
// pixels are ready, which is at once when they were decoded ahead.
void PreviewFlow::preview(QListWidgetItem *item)
{
    QListWidget *listwidget = m_ui.listwidget;
    kepo::PreviewCache &previews = m_ui.previews;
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
    kepo::activate_for_user(m_ui.window());
}

void PreviewFlow::preview_ready(const kepo::PreviewImage &image)
{
    m_readingTimer->stop();
    show_for_entry(image);
}

void PreviewFlow::stand_in_ready(const kepo::PreviewImage &image)
{
    m_ownPictureShown = true;
    show_for_entry(image);
}

void PreviewFlow::show_for_entry(const kepo::PreviewImage &image)
{
    if (BoxWait::must_wait()) {
        m_deferred = std::make_unique<kepo::PreviewImage>(image);
        m_boxes->wait();
        return;
    }
    m_deferred.reset();
    show_preview(m_previewFile, image);
}

void PreviewFlow::show_deferred()
{
    // Taken out first: showing replaces or drops what is deferred.
    if (std::unique_ptr<kepo::PreviewImage> deferred = std::move(m_deferred))
        show_for_entry(*deferred);
}

void PreviewFlow::drop_deferred() { m_deferred.reset(); }

void PreviewFlow::stop_reading() { m_readingTimer->stop(); }

void PreviewFlow::start_over()
{
    m_previewRow = -1;
    m_direction = 1;
}

void PreviewFlow::show_preview(const QString &file, const kepo::PreviewImage &image)
{
    auto viewer = std::make_unique<QImageViewer2>();
    m_keys->watch(viewer.get());
    viewer->open(file, image);
    m_ui.close_preview();
    m_ui.view2 = std::move(viewer);
}
