#pragma once
#include <QScrollArea>

class QLabel;

// A scrollable panel showing one long word-wrapped rich text.
class ScrollLabel : public QScrollArea
{
    Q_OBJECT
public:
    explicit ScrollLabel(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;

    QLabel *label = nullptr;
};
