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

// One job of the pipeline's (a full decode or other image work) whose result
// goes to one callback, owned by its receiver; it goes when the result is
// handed over, or with the receiver (stopping the job).
class DecodeReply : public QObject
{
    Q_OBJECT
public:
    // The job is handed to the pipeline at `rank`, unless `runner` is given:
    // then the runner is called with it and must post it to the reply's
    // mailbox itself when done (a test's own decoder on a thread of its own).
    using Runner = std::function<void(std::shared_ptr<DecodeJob>)>;
    DecodeReply(std::shared_ptr<DecodeJob> job, int rank, QObject *receiver, std::function<void(QImage)> done,
                Runner runner = {});
    ~DecodeReply() override;

    // Ranked before the preview of the entry the user is on (rank 0).
    static constexpr int kFullRank = -1;

private slots:
    void deliver();

private:
    void start();

    std::shared_ptr<DecodeJob> m_request; // what each attempt starts from
    int m_rank;
    Runner m_runner;
    std::function<void(QImage)> m_done;
    std::shared_ptr<DecodeMailbox> m_mailbox;
    std::shared_ptr<DecodeJob> m_job;
    int m_attempts = 0;
};

} // namespace kepo
