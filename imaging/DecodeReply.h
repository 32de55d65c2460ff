#pragma once
#include <QByteArray>
#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

namespace kepo {

class DecodeMailbox;
struct DecodeJob;

// Decodes `nativePath` at full size, upright, on the decoding pipeline's
// workers, ahead of every preview decode and within the memory budget for
// decodes in flight. `done` runs on the GUI thread (in whatever event loop
// runs, a modal box's included) with the image, null when the file is not a
// readable image or above the pixel budget, and never once `receiver` is
// destroyed.
void decode_full_on_workers(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done);

// One such decode, owned by its receiver; it goes when the result is handed
// over, or with the receiver (stopping the decode).
class DecodeReply : public QObject
{
    Q_OBJECT
public:
    DecodeReply(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done);
    ~DecodeReply() override;

private slots:
    void deliver();

private:
    void start();

    QByteArray m_path;
    std::function<void(QImage)> m_done;
    std::shared_ptr<DecodeMailbox> m_mailbox;
    std::shared_ptr<DecodeJob> m_job;
    int m_attempts = 0;
};

} // namespace kepo
