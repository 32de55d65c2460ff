/*
 * Turns key presses that reach a watched window into key presses for the list. The event filter
 * tests each press with is_list_key, posts a copy to the list and swallows the original; other
 * events go their usual way.
 */
#include "imagelist/ListKeyRelay.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

bool is_list_key(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // These count with any modifier, Ctrl+Home too, since the modifier test comes after the
    // switch.
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: return true;
    default: break;
    }
    // Shift is not tested, so a capital letter still counts as type-ahead.
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return !text.isEmpty() && text.at(0).isPrint();
}

ListKeyRelay::ListKeyRelay(QAbstractItemView *list, QObject *parent) : QObject(parent), m_list(list) {}

void ListKeyRelay::watch(QWidget *window) { window->installEventFilter(this); }

bool ListKeyRelay::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (is_list_key(key->key(), key->modifiers(), key->text())) {
            // Posted: the move replaces the very window the key came to,
            // which must not go while it is still handling the key.
            QCoreApplication::postEvent(m_list,
                                        new QKeyEvent(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                                      key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                                      key->isAutoRepeat(), key->count()));
            // The window must not act on the key as well. postEvent owns the copy; the original
            // stays the caller's.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
