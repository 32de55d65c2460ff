#pragma once
#include "decode/ImageDecode.h"
#include "viewers/ImageGeometry.h"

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
class ZoomLabel;

// The frameless zoom viewer: one image opened 600 pixels high, zoomed in
// and out through its menu "   Vista   " or shortcuts. Holds the image at
// full resolution once it is there. Every size follows from the image's own
// size, whatever pixels are drawn, so the first view (the preview-size decode
// shown until the full image arrives) and the full image share one geometry.
class QImageViewer1 : public QMainWindow
{
    Q_OBJECT
public:
    QImageViewer1();

    // Decodes the whole image here and now, then shows it.
    void open(const QString &fileName);
    // The same for a path given as the file system's own bytes.
    void open(const QByteArray &nativePath);
    // Shows `firstView` (decode_preview at this viewer's height) in the
    // geometry of its full size; the full image follows through set_full_image.
    void open(const QString &fileName, const kepo::PreviewImage &firstView);
    // Opens at once from `firstView`, the decode a preview makes
    // (decode_preview, `kFirstViewHeight` high, at this viewer's pixel
    // ratio), and decodes the full image in the background. `nativePath` is
    // `fileName` as the file system's bytes.
    void examine(const QString &fileName, const QByteArray &nativePath, const kepo::PreviewImage &firstView);
    static constexpr double kFirstViewHeight = kepo::kPreviewHeight;
    // Puts the full image in place of the first view; nothing moves or changes
    // size. A null image, or one of another size, leaves the first view.
    void set_full_image(QImage image);
    bool has_full_image() const;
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

signals:
    // Once, in an event-loop pass after the one in which the window system
    // first exposed the viewer and it was drawn.
    void first_drawn();

public slots:
    void zoomIn();
    void zoomOut();
    void normalSize();
    void updateActions();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void zoomStep(double factor);

    ZoomLabel *m_label = nullptr;
    bool m_drawn = false;
};

inline constexpr const char *kZoomMenuBarStyle =
    "QMenuBar:item{padding:2px;background-color: rgb(0,255,0);font-weight: bold;color: rgb(0,0,180);"
    "border-radius: 10px;border : 1px solid black}";
