#pragma once
#include <QWidget>

#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The bar of a copy into the collection that takes a while (a slow medium):
// which file, how far the copy has got, and "Interrompi" to give it up. It is
// application modal: while it shows, the program's other windows take no
// input.
class CopyProgress : public QWidget
{
    Q_OBJECT
public:
    // `copied` and `total` are updated by the copying thread; a total of -1
    // is not known yet.
    CopyProgress(const QString &name, std::shared_ptr<const std::atomic<qint64>> copied,
                 std::shared_ptr<const std::atomic<qint64>> total);
    ~CopyProgress() override;

    QLabel *label = nullptr;
    QProgressBar *pbar = nullptr;
    QPushButton *stopButton = nullptr;

signals:
    // "Interrompi" was pressed.
    void stopAsked();

private:
    void update_bar();

    std::shared_ptr<const std::atomic<qint64>> m_copied;
    std::shared_ptr<const std::atomic<qint64>> m_total;
    QTimer *m_timer = nullptr;
};
