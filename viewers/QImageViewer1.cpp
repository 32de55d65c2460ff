#include "viewers/QImageViewer1.h"
#include "viewers/ImageGeometry.h"

#include "decode/ImageDecode.h"
#include "pipeline/FullDecode.h"
#include "viewers/ImageArea.h"
#include "viewers/ZoomLabel.h"
#include "widgets/Styles.h"
#include "widgets/WindowDrag.h"

#include <QAction>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

QImageViewer1::QImageViewer1() : QMainWindow(nullptr)
{
    m_label = new ZoomLabel;
    const kepo::ImageArea area = kepo::build_image_area(this, m_label);
    imageLabel = area.imageLabel;
    scrollArea = area.scrollArea;

    zoomInAct = new QAction(QStringLiteral(" ZOOM + "), this);
    zoomInAct->setShortcut(QKeySequence(QStringLiteral("Ctrl++")));
    zoomInAct->setEnabled(false);
    connect(zoomInAct, &QAction::triggered, this, &QImageViewer1::zoomIn);

    zoomOutAct = new QAction(QStringLiteral(" zoom - "), this);
    zoomOutAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+-")));
    zoomOutAct->setEnabled(false);
    connect(zoomOutAct, &QAction::triggered, this, &QImageViewer1::zoomOut);

    normalSizeAct = new QAction(QStringLiteral(" Img Originale "), this);
    normalSizeAct->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    normalSizeAct->setEnabled(false);
    connect(normalSizeAct, &QAction::triggered, this, &QImageViewer1::normalSize);

    // The window holds the actions too, so their shortcuts work while it is
    // active even with the menu closed.
    addAction(zoomInAct);
    addAction(zoomOutAct);
    addAction(normalSizeAct);

    bar = menuBar();
    bar->setNativeMenuBar(false);
    bar->setStyleSheet(QString::fromLatin1(kZoomMenuBarStyle));
    viewMenu = bar->addMenu(QStringLiteral("   Vista   "));
    viewMenu->setStyleSheet(QString::fromLatin1(kepo::kZoomMenuEntryStyle));
    viewMenu->addAction(zoomInAct);
    viewMenu->addAction(zoomOutAct);
    viewMenu->addSeparator();
    viewMenu->addAction(normalSizeAct);

    setWindowFlags(Qt::FramelessWindowHint);
    setGeometry(434, 76, 800, 600);
}

void QImageViewer1::open(const QString &name) { open(QFile::encodeName(name)); }

void QImageViewer1::open(const QByteArray &nativePath)
{
    if (nativePath.isEmpty()) {
        fileName.clear();
        return;
    }
    QImage image = kepo::decode_full(nativePath);
    open(QFile::decodeName(nativePath), kepo::PreviewImage{image.size(), QImage()});
    set_full_image(std::move(image));
}

void QImageViewer1::open(const QString &name, const kepo::PreviewImage &firstView)
{
    fileName = name;
    if (fileName.isEmpty())
        return;
    imageSize = firstView.fullSize;

    show();
    m_label->set_first_view(firstView.image);
    scaleFactor = 1.0;
    scrollArea->setVisible(true);

    const bool readable = imageSize.height() > 0;
    if (readable) {
        const kepo::FitGeometry fit = kepo::fit_to_height(imageSize, hh, kepo::kZoomMargin);
        perc = fit.perc;
        ww = fit.ww;
        resize(fit.window);
    }
    updateActions();
    if (readable) {
        imageLabel->resize(imageSize);
        scaleImage(perc);
    }
}

void QImageViewer1::examine(const QString &name, const QByteArray &nativePath, const kepo::PreviewImage &firstView)
{
    if (name.isEmpty()) {
        fileName = name;
        return;
    }
    // The first view is the decode a preview makes (500 pixels high), shown
    // stretched to this viewer's 600 until the full image replaces it: at 600
    // a large JPEG needs a finer reduced decode that costs half as much again,
    // and the preview just shown is mostly at hand already.
    // Refused at full size by the budget: shown as unreadable straight away
    // rather than for a moment as a first view.
    const QSize full = firstView.fullSize;
    const bool decodable = !firstView.image.isNull() && qint64(full.width()) * full.height() <= kepo::kPixelBudget;
    open(name, decodable ? firstView : kepo::PreviewImage());
    if (decodable)
        kepo::decode_full_async(nativePath, this, [this](QImage image) { set_full_image(std::move(image)); });
}

void QImageViewer1::set_full_image(QImage image)
{
    if (imageSize.isEmpty() || m_label->has_full())
        return;
    // A file moved or changed between the two decodes, or a full image that
    // could not be had, leaves the first view in the geometry already shown.
    if (image.isNull() || image.size() != imageSize)
        return;
    m_label->set_full(std::move(image));
}

bool QImageViewer1::has_full_image() const { return m_label->has_full(); }

void QImageViewer1::scaleImage(double factor)
{
    kepo::scale_image_area({imageLabel, scrollArea}, imageSize, scaleFactor, factor);
    zoomOutAct->setEnabled(kepo::zoom_out_enabled(scaleFactor));
}

void QImageViewer1::adjustScrollBar(QScrollBar *scrollBar, double factor)
{
    kepo::adjust_scroll_bar(scrollBar, factor);
}

void QImageViewer1::zoomStep(double factor)
{
    scaleImage(factor);
    ww *= factor;
    hh *= factor;
    resize(kepo::cut(ww), kepo::cut(hh));
    updateActions();
}

// An unreadable image has no tracked size to zoom, so the steps do nothing.
void QImageViewer1::zoomIn()
{
    if (!imageSize.isEmpty() && kepo::zoom_in_allowed(ww, hh))
        zoomStep(kepo::kZoomInStep);
}

void QImageViewer1::zoomOut()
{
    if (!imageSize.isEmpty() && kepo::zoom_out_allowed(ww, hh))
        zoomStep(kepo::kZoomOutStep);
}

// The image's own size is one image pixel per device pixel.
void QImageViewer1::normalSize()
{
    if (!imageSize.isEmpty())
        imageLabel->resize(kepo::scaled_size(imageSize, 1.0 / devicePixelRatioF()));
}

void QImageViewer1::updateActions()
{
    zoomInAct->setEnabled(true);
    zoomOutAct->setEnabled(true);
    normalSizeAct->setEnabled(true);
}

void QImageViewer1::mousePressEvent(QMouseEvent *event) { kepo::drag_press(this, oldPos, event); }

void QImageViewer1::mouseMoveEvent(QMouseEvent *event) { kepo::drag_move(this, oldPos, event); }

void QImageViewer1::showEvent(QShowEvent *event)
{
    // The window exists from the first show on, and is exposed only after it.
    if (QWindow *window = windowHandle())
        window->installEventFilter(this);
    QMainWindow::showEvent(event);
}

bool QImageViewer1::eventFilter(QObject *watched, QEvent *event)
{
    // The expose is handled, and the viewer drawn, after this filter: the
    // signal comes in a pass of its own.
    if (!m_drawn && event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        m_drawn = true;
        QMetaObject::invokeMethod(
            this, [this] { emit first_drawn(); }, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}
