#pragma once
#include "common/ImageGeometry.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QMouseEvent;
class QScrollArea;
class QScrollBar;

// The frameless zoom viewer: one image opened 600 pixels high, zoomed in
// and out through its menu "   Vista   " or shortcuts. Holds the image at
// full resolution.
class QImageViewer1 : public QMainWindow
{
    Q_OBJECT
public:
    QImageViewer1();

    void open(const QString &fileName);
    // The same for a path given as the file system's own bytes.
    void open(const QByteArray &nativePath);
    void scaleImage(double factor);
    void adjustScrollBar(QScrollBar *scrollBar, double factor);

    QString fileName;
    // Tracked size of the shown image, changed by each zoom step.
    double hh = kepo::kZoomHeight;
    double ww = 0.0;
    double scaleFactor = 0.0;
    double perc = 0.0;
    QLabel *imageLabel = nullptr;
    QScrollArea *scrollArea = nullptr;
    QPoint oldPos;
    QSize imageSize; // the image's own (upright) size; empty when unreadable

    QAction *zoomInAct = nullptr;
    QAction *zoomOutAct = nullptr;
    QAction *normalSizeAct = nullptr;
    QMenuBar *bar = nullptr;
    QMenu *viewMenu = nullptr;

public slots:
    void zoomIn();
    void zoomOut();
    void normalSize();
    void updateActions();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void zoomStep(double factor);
};

inline constexpr const char *kZoomMenuBarStyle =
    "QMenuBar:item{padding:2px;background-color: rgb(0,255,0);font-weight: bold;color: rgb(0,0,180);"
    "border-radius: 10px;border : 1px solid black}";
