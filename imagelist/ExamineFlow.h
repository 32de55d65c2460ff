#pragma once
#include "imagelist/ListWindowOptions.h"
#include "pipeline/PreviewCache.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class BoxWait;
class QListWidgetItem;
class ui;

// Examine and save: an entry's image in a new zoom viewer, then the question
// whether a copy of it goes into the collection, and the copy.
class ExamineFlow : public QObject
{
    Q_OBJECT
public:
    // `boxes` tells when a popup menu or box has closed; `copy` copies a
    // file into the collection.
    ExamineFlow(ui &holder, BoxWait *boxes, kepo::CopyFunction copy);
    ~ExamineFlow() override;

    // The examine step of `item`. The first view is the preview's own
    // decode: ready when the entry was just previewed, otherwise decoded on
    // the pipeline (joining a decode of the preview under way) while the
    // program goes on, the preview on screen staying until the zoom viewer
    // takes its place.
    void examine(QListWidgetItem *item);
    // Whether an examine step is under way, and whether for `file`.
    bool pending() const { return bool(m_examine); }
    bool wants(const QByteArray &file) const { return m_examine && file == m_examine->file; }
    void examine_ready(const kepo::PreviewImage &firstView);
    // Shows the zoom viewer once the first view is there and no popup menu
    // or modal box is open.
    void examine_go_on();
    // Another request drops the step.
    void drop();

private:
    void ask_save();
    // Copies `file` into the collection under the same name bytes; `name`
    // is the name as shown.
    void save_to_collection(const QByteArray &file, const QString &name);

    ui &m_ui;
    BoxWait *m_boxes;
    kepo::CopyFunction m_copy;
    // The step under way: its zoom viewer is shown once the first view is
    // there, then the save question is asked.
    struct PendingExamine
    {
        QString fileName; // as the zoom viewer names it
        QString name;     // the entry's text
        QByteArray file;
        std::unique_ptr<kepo::PreviewImage> firstView; // once it has come
        bool shown = false;                            // the zoom viewer is in `view`
    };
    std::unique_ptr<PendingExamine> m_examine;
};
