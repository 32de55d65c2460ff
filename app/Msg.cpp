/*
 * Builds the notice and the control window in one constructor, then leaves two independent timers
 * to run: a single shot that closes the notice, and a repeating one that fills the bar through
 * handleTimer.
 */
#include "app/Msg.h"

#include "control/Example.h"
#include "widgets/Styles.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

Msg::Msg() : QWidget(nullptr)
{
    // Counted from here, before the control window is built; precise, since a
    // coarse timer of this length may fire a little early.
    QTimer::singleShot(4000, Qt::PreciseTimer, this, &QWidget::close);

    example_1 = std::make_unique<Example>();
    example_1->show();

    auto *vbox = new QVBoxLayout;
    setLayout(vbox);
    setGeometry(90, 205, 300, 300);
    setWindowTitle(QString());

    label = new QLabel;
    label->setText(QString::fromLatin1(kMsgText));
    label->setStyleSheet(QString::fromLatin1(kepo::kNoticeLabelStyle));

    // Changing the window flags hides a widget, so this has to come before show().
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    vbox->addWidget(label);

    pbar = new QProgressBar(this);
    setStyleSheet(QString::fromLatin1(kMsgStyle));
    pbar->setGeometry(48, 240, 200, 16);
    pbar->setValue(0);

    timer = std::make_unique<QTimer>();
    connect(timer.get(), &QTimer::timeout, this, &Msg::handleTimer);
    // At 38 ms a step the bar is full after about 3.8 s, shortly before the notice closes.
    timer->start(38);

    show();
}

Msg::~Msg() = default;

void Msg::handleTimer()
{
    if (pbar->value() < 100)
        pbar->setValue(pbar->value() + 1);
    else
        timer->stop();
}
