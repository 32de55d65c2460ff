#pragma once
#include <QObject>
#include <QString>
#include <Qt>

class QAbstractItemView;
class QWidget;

// Whether a key moves the list's current entry: the arrows, Home, End,
// PageUp, PageDown, and a printable character without Ctrl, Alt or Meta
// (type-ahead).
bool is_list_key(int key, Qt::KeyboardModifiers modifiers, const QString &text);

// Hands the keys that move the list on to it from windows that never take
// the keyboard but may be given it all the same: a Wayland compositor
// focuses every new window, a preview too.
class ListKeyRelay : public QObject
{
    Q_OBJECT
public:
    ListKeyRelay(QAbstractItemView *list, QObject *parent);
    void watch(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractItemView *m_list;
};
