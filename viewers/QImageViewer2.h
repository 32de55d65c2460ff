#pragma once
#include "decode/ImageDecode.h"

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>

class QLabel;
class QMouseEvent;
class QScrollArea;
class QScrollBar;

// The frameless preview window: one image shown 500 pixels high.
class QImageViewer2 : public QMainWindow
{
    Q_OBJECT
public:
    QImageViewer2();

    void open(const QString &fileName);
    // Shows an image already decoded for this preview (decode_preview).
    void open(const QString &fileName, const kepo::PreviewImage &decoded);
    void scaleImage(double factor);
    void adjustScrollBar(QScrollBar *scrollBar, double factor);

    QString fileName;
    double hh = kepo::kPreviewHeight;
    double scaleFactor = 0.0;
    double perc = 0.0;
    double ww = 0.0;
    QLabel *imageLabel = nullptr;
    QScrollArea *scrollArea = nullptr;
    QPoint oldPos;
    // Upright size of the image in the file, which every size is computed
    // from; the pixmap itself may be smaller. Empty when unreadable.
    QSize imageSize;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
};
