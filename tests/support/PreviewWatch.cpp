/*
 * Notes previews through an event filter on the application, which sees the events of its
 * GUI-thread objects. It needs a running application, and a preview's file name must be set before
 * it is shown.
 */
#include "support/PreviewWatch.h"

#include "viewers/QImageViewer2.h"

#include <QApplication>
#include <QEvent>

namespace kepotest {

PreviewWatch::PreviewWatch(QObject *parent) : QObject(parent) { qApp->installEventFilter(this); }

PreviewWatch::~PreviewWatch() { qApp->removeEventFilter(this); }

bool PreviewWatch::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (auto *v = qobject_cast<QImageViewer2 *>(watched)) {
            shown << v->fileName;
            if (onShown)
                onShown(v->fileName);
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kepotest
