#pragma once
#include <QSize>

class QLabel;
class QMainWindow;
class QScrollArea;
class QScrollBar;

// The image area that both viewers share: a label stretching its pixmap,
// inside a scroll area that is the window's central widget.
namespace kepo {

struct ImageArea
{
    QLabel *imageLabel = nullptr;
    QScrollArea *scrollArea = nullptr;
};

// Builds the area in `window` (hidden until an image is opened), with the
// viewers' style sheet on the window. `label`, when given, is the label to
// use (a subclass that paints in its own way); otherwise a plain one is made.
ImageArea build_image_area(QMainWindow *window, QLabel *label = nullptr);

// One scale step: `scaleFactor` times `factor`, the label resized to the
// image's own size at that scale, the visible part kept centred.
void scale_image_area(const ImageArea &area, QSize imageSize, double &scaleFactor, double factor);

void adjust_scroll_bar(QScrollBar *scrollBar, double factor);

} // namespace kepo
