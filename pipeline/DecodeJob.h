#pragma once
#include "decode/ImageDecode.h"
#include "files/FileStamp.h"
#include "pipeline/ReadState.h"

#include <QByteArray>
#include <QImage>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>

namespace kepo {

class DecodeMailbox;

// One image to decode on the pipeline's workers.
struct DecodeJob
{
    // Task: other image work (a scaled copy, say) that makes a QImage; it
    // runs on the same workers and comes back through the same mailbox.
    // StandIn: a small embedded image shown until the preview is ready,
    // posted by the reading stage. Check: a stat of the file, compared with its stamp (a
    // ready preview is served only while its file is as it was).
    enum class Kind { Preview, Full, Task, StandIn, Check };
    using Work = std::function<QImage(const std::atomic<bool> *stop)>;

    // Set before the job is handed to the pipeline, then only read.
    Kind kind = Kind::Preview;
    Work work;            // Kind::Task
    qint64 workBytes = 0; // Kind::Task: what it will hold while it runs
    QByteArray path;      // native bytes
    qreal dpr = 1.0;
    double height = kPreviewHeight;
    // The file as its read began (set by the reading stage; a Check asks
    // whether the file still has it). Set beforehand, it must match.
    FileStamp stamp;
    std::shared_ptr<DecodeMailbox> mailbox;

    // Set by anyone to make a running decode give up (a stat not made yet
    // is not made at all).
    std::atomic<bool> stop{false};
    // Guarded by the pipeline's lock: the job was given to it once (a job
    // runs at most once).
    bool handed = false;

    // Written by the worker before it posts the job, read by the receiver
    // after taking it from the mailbox.
    PreviewImage preview; // Kind::Preview
    QImage full;          // Kind::Full and Kind::Task
    bool stopped = false; // gave up on `stop`: the pixels are incomplete
    bool changed = false; // the file was not the same after the decode
    double decodeMs = 0.0;
    FileStamp now; // Kind::Check: the file as its stat found it

    // Set by the reading stage once the file's bytes are all in memory (or
    // the file needs no reading: not a regular file, or no file at all);
    // any thread may read it.
    std::atomic<bool> bytesIn{false};

    // The reading stage's own, guarded by the pipeline's lock (the bytes are
    // written by the read queue's threads reading them, then read by the worker).
    ReadState read;
    bool checked = false;                                                   // Kind::Check: answered
    std::multiset<std::chrono::steady_clock::time_point>::iterator askedAt; // Kind::Check: while not answered

    bool same_request(const QByteArray &p, qreal d, double h) const { return path == p && dpr == d && height == h; }
};

} // namespace kepo
