#pragma once
#include "pipeline/PreviewCache.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class BoxWait;
class ListKeyRelay;
class QListWidgetItem;
class QTimer;
class ui;

// The preview of the list's current entry: asked for at each move, with the
// entries ahead in the direction of movement, and shown in a new preview
// viewer once its pixels are there and no popup menu or modal box is open.
class PreviewFlow : public QObject
{
    Q_OBJECT
public:
    // `boxes` tells when a popup menu or box has closed; `examining` whether
    // an examine step has the entry's pixels instead.
    PreviewFlow(ui &holder, ListKeyRelay *keys, BoxWait *boxes, std::function<bool()> examining);
    ~PreviewFlow() override;

    // A move to `item`.
    void preview(QListWidgetItem *item);
    // Whether the preview under way is that of `file`.
    bool wants(const QByteArray &file) const { return file == m_previewPath; }
    void preview_ready(const kepo::PreviewImage &image);
    // A small embedded image, stretched to the preview's size, until the preview itself is ready.
    void stand_in_ready(const kepo::PreviewImage &image);
    // Shows a preview that came while a popup menu or box was open.
    void show_deferred();
    void drop_deferred();
    // The request is no longer wanted.
    void stop_reading();
    // A new list: no move yet, so the look-ahead goes down.
    void start_over();

private:
    void show_for_entry(const kepo::PreviewImage &image);
    void show_preview(const QString &file, const kepo::PreviewImage &image);

    ui &m_ui;
    ListKeyRelay *m_keys;
    BoxWait *m_boxes;
    std::function<bool()> m_examining;
    // The preview last asked for, shown once it is decoded.
    QString m_previewFile;
    QByteArray m_previewPath;
    int m_previewRow = -1;
    int m_direction = 1; // of the last move: +1 down the list, -1 up
    // A preview that came while a popup menu or a modal box was open, shown
    // once it has closed.
    std::unique_ptr<kepo::PreviewImage> m_deferred;
    // While the entry's file is still being read a second after the move
    // (a share that stopped answering, a huge file on a slow link), the
    // previous entry's picture no longer stands for it.
    QTimer *m_readingTimer = nullptr;
    bool m_ownPictureShown = false; // the entry's placeholder is on screen (or deferred)
};

// The pixel ratio a preview will have: that of the screen at its place.
qreal preview_dpr();
