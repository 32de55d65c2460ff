/*
 * Shows one decoded image in a frameless window that the mouse can drag. Opening by name decodes
 * at preview size, then hands over to the overload taking a decoded image, which sizes window and
 * label.
 */
#include "viewers/QImageViewer2.h"
#include "viewers/ImageGeometry.h"

#include "viewers/ImageArea.h"
#include "widgets/WindowDrag.h"
#include "widgets/WindowFocus.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QScrollBar>

QImageViewer2::QImageViewer2() : QMainWindow(nullptr)
{
    const kepo::ImageArea area = kepo::build_image_area(this);
    imageLabel = area.imageLabel;
    scrollArea = area.scrollArea;

    setWindowFlags(Qt::FramelessWindowHint);
    // A preview is only viewed: the keyboard stays with the list.
    kepo::never_take_keyboard(this);
    setGeometry(434, 76, 800, 600);
}

void QImageViewer2::open(const QString &name)
{
    // An empty name is stored but nothing is decoded, and the window keeps what it showed before.
    if (name.isEmpty()) {
        fileName = name;
        return;
    }
    open(name, kepo::decode_preview(name, devicePixelRatioF(), hh));
}

void QImageViewer2::open(const QString &name, const kepo::PreviewImage &decoded)
{
    fileName = name;
    if (fileName.isEmpty())
        return;
    imageSize = decoded.fullSize;

    show();
    // The label's scaled contents stretch the pixmap to the label's size.
    imageLabel->setPixmap(QPixmap::fromImage(decoded.image));
    // Starts over for each image, as the label is set back to full size below before perc shrinks
    // it.
    scaleFactor = 1.0;
    scrollArea->setVisible(true);

    // With an unreadable image the window is still shown, but perc, ww and the window size stay as
    // they were.
    if (imageSize.height() > 0) {
        const kepo::FitGeometry fit = kepo::fit_to_height(imageSize, hh, kepo::kPreviewMargin);
        perc = fit.perc;
        ww = fit.ww;
        resize(fit.window);
        imageLabel->resize(imageSize);
        scaleImage(perc);
    }
}

void QImageViewer2::scaleImage(double factor)
{
    kepo::scale_image_area({imageLabel, scrollArea}, imageSize, scaleFactor, factor);
}

void QImageViewer2::adjustScrollBar(QScrollBar *scrollBar, double factor)
{
    kepo::adjust_scroll_bar(scrollBar, factor);
}

// The press sets oldPos, from which the next move measures its step.
void QImageViewer2::mousePressEvent(QMouseEvent *event) { kepo::drag_press(this, oldPos, event); }

void QImageViewer2::mouseMoveEvent(QMouseEvent *event) { kepo::drag_move(this, oldPos, event); }
