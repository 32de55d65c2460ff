#pragma once
#include <QByteArray>
#include <QImage>
#include <QObject>

#include <functional>
#include <memory>

// Images made off the GUI thread and handed back to it. Every job runs on
// the decoding pipeline's workers, within its budget for decodes in flight,
// and comes back through a mailbox (DecodeReply): `done` runs on the GUI
// thread, from whatever event loop is running there (a modal box's
// included), and never once `receiver` is gone.
namespace kepo {

struct DecodeJob;

// Decodes `nativePath` at full size, upright (decode_full), on the decoding
// pipeline's workers; `done` gets a null image when the file cannot be read
// or is above the pixel budget.
void decode_full_async(const QByteArray &nativePath, QObject *receiver, std::function<void(QImage)> done);

// Runs `work` on a worker, ahead of the previews, then `done` with its image
// as above; `bytes` is what it holds while it runs. `work` must touch no
// widget and nothing the GUI thread changes meanwhile.
void run_image_job(std::function<QImage()> work, qint64 bytes, QObject *receiver, std::function<void(QImage)> done);

// Blocks until no job on the pipeline's workers is running; the results are
// delivered by the next pass of the event loop. For tests and the benchmark: the program itself
// never waits for a decode.
void wait_image_jobs();

// Where decode_full_async's job runs: on the pipeline's workers, unless a
// runner is given (tests hold full decodes until they say so with one). A
// runner fills `job->full` from `job->path` and posts the job to its
// mailbox, on whatever thread; `done` then runs as above. Empty restores
// the workers.
using FullRunner = std::function<void(std::shared_ptr<DecodeJob> job)>;
void set_full_runner(FullRunner runner);

} // namespace kepo
