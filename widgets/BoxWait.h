#pragma once
#include <QMetaObject>
#include <QObject>

// A new window would close an open popup menu (the list's own, say), and
// would be mapped over an open modal box where the window manager does not
// keep parentless boxes on top: it waits until they have closed. This tells
// when, from the closing window itself, so nothing is polled meanwhile.
class BoxWait : public QObject
{
    Q_OBJECT
public:
    explicit BoxWait(QObject *parent);

    // Whether a popup menu or a modal box is open now.
    static bool must_wait();

    // Emits `closed()` once the popup menu or box on top now has closed (or
    // at once, in a later pass, when none is open); the receiver asks
    // must_wait() again, since another may have opened meanwhile. A second
    // call before then changes nothing.
    void wait();

signals:
    void closed();

private:
    void window_gone();

    QMetaObject::Connection m_hidden;
    QMetaObject::Connection m_destroyed;
    bool m_waiting = false;
};
