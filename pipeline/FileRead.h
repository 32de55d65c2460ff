#pragma once
// A file's read for the per-device read queues, step by step, and the facts
// about a device they need. Each runs outside the pipeline's lock, on the
// read queue thread that holds the read.
#include "pipeline/DecodePipeline.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <sys/types.h>

namespace kepo {

// Above this a file is not held in memory: its decoder reads it as it goes.
constexpr qint64 kMaxFileInMemory = 256LL * 1024 * 1024;
// A read queue whose reads go faster than this (an SSD, the page cache) reads two
// files at once and in larger pieces: there reading is not what the user
// waits for, and two readers keep the decoders fed.
constexpr double kFastBytesPerMs = 200.0 * 1000;
// Between two pieces a more wanted read can take over the read queue; a slow
// medium's piece is small, so that the entry the user is on waits for at
// most one piece of another file.
constexpr qint64 kSlowPiece = 256 * 1024;
constexpr qint64 kFastPiece = 4 * 1024 * 1024;
// On a share past the head, pieces of the size of a FUSE share's request
// (128 KB), read from several reader threads at once: requests in flight
// keep the link busy where each takes a round trip. At most this many of a
// file at once (1 MB: 20 ms a call at 50 MB/s), at least two.
constexpr qint64 kSharePiece = 128 * 1024;
constexpr int kMostInFlight = 8;
// Files opened ahead on a share while a more wanted one has the link.
constexpr int kOpenAhead = 2;
// Files read ahead whose decode has not started: at most this much.
constexpr qint64 kReadAheadBytes = 128LL * 1024 * 1024;
// Threads a read queue may have besides those held by reads that hang; the most
// wanted read gets one in any case.
constexpr int kLaneThreads = 8;

constexpr qint64 kHeadBytes = DecodePipeline::kHeadBytes;
constexpr double kStandInAfterMs = DecodePipeline::kStandInAfterMs;

// What one step of a read came to.
enum class ReadStep { Piece, Done, Nothing, Large, Changed };

using ReadHook = DecodePipeline::ReadHook;
using StandInReader = DecodePipeline::StandInReader;

FileStamp fstamp(int fd);
bool is_png_file(int fd);

// One piece of a share's file, outside the lock, into its place in the
// file's bytes: pieces come back in any order.
bool read_piece(int fd, char *to, const QByteArray &path, qint64 at, qint64 n, const ReadHook &hook);

// A share's file whose head came in among its pieces in flight, outside the
// lock: its placeholder thumbnail posted where its read will take long. True when
// an embedded preview may serve whose bytes lie past the pieces in;
// `*parts` when they all lie in the head.
bool head_arrived(DecodeJob &job, double bytesPerMs, const StandInReader &standInReader, bool *parts);

void post_stand_in(const DecodeJob &job, const QImage &image, const QByteArray &head);

// One step of a read, outside the lock: the open (and the first piece,
// the head), or the next piece. Only the reader thread holding the read
// touches the job's descriptor and bytes meanwhile.
ReadStep read_step(DecodeJob &job, qint64 piece, bool ownReadAhead, bool share, double bytesPerMs, const ReadHook &hook,
                   const StandInReader &standInReader, QImage *standIn, QSize *standInSize);

// Reads the parts of a JPEG its embedded preview needs, past the head
// in `job.read.bytes`; each part once.
bool read_parts(DecodeJob &job, const ReadHook &hook);

} // namespace kepo
