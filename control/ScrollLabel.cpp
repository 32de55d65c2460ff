/*
 * Puts a word-wrapped label into a scroll area and passes the text through to it.
 */
#include "control/ScrollLabel.h"

#include <QLabel>
#include <QVBoxLayout>

ScrollLabel::ScrollLabel(QWidget *parent) : QScrollArea(parent)
{
    // Makes the content follow the width of the viewport, so that the label wraps there and long
    // text grows downwards.
    setWidgetResizable(true);
    auto *content = new QWidget(this);
    setWidget(content);
    auto *lay = new QVBoxLayout(content);
    label = new QLabel(content);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    lay->addWidget(label);
}

void ScrollLabel::setText(const QString &text) { label->setText(text); }

QString ScrollLabel::text() const { return label->text(); }
