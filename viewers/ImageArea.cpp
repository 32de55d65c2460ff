/*
 * Builds a viewer's scrollable label and rescales it step by step. The window owns the scroll
 * area, which owns the label, so the returned pointers must not be deleted or outlive the window.
 */
#include "viewers/ImageArea.h"

#include "viewers/ImageGeometry.h"
#include "widgets/Styles.h"

#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>

namespace kepo {

ImageArea build_image_area(QMainWindow *window, QLabel *label)
{
    window->setStyleSheet(QString::fromLatin1(kViewerStyle));

    ImageArea area;
    area.imageLabel = label ? label : new QLabel;
    area.imageLabel->setBackgroundRole(QPalette::Base);
    // With Ignored policies the pixmap's own size puts no claim on the label, which keeps the size
    // given by resize().
    area.imageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    area.imageLabel->setScaledContents(true);

    area.scrollArea = new QScrollArea;
    area.scrollArea->setBackgroundRole(QPalette::Dark);
    area.scrollArea->setWidget(area.imageLabel);
    area.scrollArea->setVisible(false);
    window->setCentralWidget(area.scrollArea);
    return area;
}

void scale_image_area(const ImageArea &area, QSize imageSize, double &scaleFactor, double factor)
{
    // The scale accumulates, 1.0 to 1.1 to 0.99, while the size is taken afresh from imageSize.
    scaleFactor *= factor;
    area.imageLabel->resize(scaled_size(imageSize, scaleFactor));
    // Resizing comes first, so the bars clamp to the new range.
    adjust_scroll_bar(area.scrollArea->horizontalScrollBar(), factor);
    adjust_scroll_bar(area.scrollArea->verticalScrollBar(), factor);
}

void adjust_scroll_bar(QScrollBar *scrollBar, double factor)
{
    scrollBar->setValue(scroll_value_after_step(scrollBar->value(), scrollBar->pageStep(), factor));
}

} // namespace kepo
