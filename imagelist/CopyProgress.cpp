#include "imagelist/CopyProgress.h"

#include "widgets/Styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

CopyProgress::CopyProgress(const QString &name, std::shared_ptr<const std::atomic<qint64>> copied,
                           std::shared_ptr<const std::atomic<qint64>> total)
    : QWidget(nullptr), m_copied(std::move(copied)), m_total(std::move(total))
{
    // Where the save question stood, which it follows.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The rest of the program waits for the copy; only the bar is for use.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QString());
    setGeometry(108, 684, 420, 90);
    setStyleSheet(QString::fromLatin1(kepo::kProgressBarStyle));

    auto *vbox = new QVBoxLayout(this);
    label = new QLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("Copia di <b>") + name.toHtmlEscaped()
                   + QStringLiteral("</b> nella Cartella Temporanea KEPO_Temp..."));
    label->setStyleSheet(QString::fromLatin1(kepo::kNoticeLabelStyle));
    vbox->addWidget(label);
    pbar = new QProgressBar(this);
    pbar->setRange(0, 0); // busy until the size is known
    auto *row = new QHBoxLayout;
    row->addWidget(pbar, 1);
    stopButton = new QPushButton(QStringLiteral("Interrompi"), this);
    stopButton->setFocusPolicy(Qt::NoFocus);
    connect(stopButton, &QPushButton::clicked, this, &CopyProgress::stopAsked);
    row->addWidget(stopButton);
    vbox->addLayout(row);

    // The copying thread only counts; the bar reads the count now and then.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CopyProgress::update_bar);
    m_timer->start(100);
    update_bar();
}

CopyProgress::~CopyProgress() = default;

void CopyProgress::update_bar()
{
    const qint64 total = m_total->load(std::memory_order_relaxed);
    if (total <= 0)
        return;
    const qint64 copied = std::min(total, m_copied->load(std::memory_order_relaxed));
    pbar->setRange(0, 1000);
    pbar->setValue(int(copied * 1000 / total));
}
