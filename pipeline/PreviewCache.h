#pragma once
#include "decode/ImageDecode.h"
#include "files/FileStamp.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace kepo {

class DecodeMailbox;
struct DecodeJob;

// The previews of one list: the one asked for, decoded first on the
// pipeline's workers, and the look-ahead in the direction of movement
// decoded after it, kept ready for the next moves. The GUI thread never
// decodes nor stats a file. A ready preview is keyed by path (native
// bytes), pixel ratio and height, and is served only while its file has the
// stamp it had when decoded (stat'ed by the reading stage); a file that is
// no regular file is never decoded nor kept.
class PreviewCache : public QObject
{
    Q_OBJECT
public:
    // Previews kept ready, at most this many bytes of pixels together.
    static constexpr qint64 kReadyBudget = 128LL * 1024 * 1024;

    explicit PreviewCache(QObject *parent = nullptr);
    // Never waits: running decodes are told to stop and their results dropped.
    ~PreviewCache() override;

    // Asks for the preview of `current` (`ahead` nearest first, `behind`
    // likewise, decoded after it). True, with `out` filled, when it is ready
    // now (its file's stamp check answered within kCheckWaitMs); otherwise the ready
    // callback gets it later (a file that is no regular file: an empty
    // preview), unless another request or drop_request comes first.
    bool request(const QByteArray &current, const QList<QByteArray> &ahead, const QList<QByteArray> &behind, qreal dpr,
                 double shownHeight, PreviewImage *out);
    // Runs on the GUI thread with the preview last asked for, once it is decoded.
    void set_ready_callback(std::function<void(const QByteArray &path, const PreviewImage &image)> ready);
    // Runs on the GUI thread with a placeholder thumbnail for the preview
    // last asked for, while its file takes long to read (a slow medium).
    void set_stand_in_callback(std::function<void(const QByteArray &path, const PreviewImage &image)> standIn);
    // The preview last asked for is no longer wanted, nor its look-ahead.
    void drop_request();
    bool waiting() const { return m_waiting; }
    // Waiting, and the file of the preview asked for is not read yet (or
    // its stamp check not answered yet, for a ready preview).
    bool reading() const;

    // How long a move waits for the stamp check of the entry's file before going
    // on (on a local disk it comes in well under a millisecond, also on a
    // loaded machine); the answer comes later through the mailbox then.
    static constexpr int kCheckWaitMs = 50;

    // How many entries ahead are decoded: enough for a held key at 25 moves
    // a second to find each ready, from the decode times seen so far.
    int look_ahead() const;
    // How many entries each way a request for `current` may name (nearest
    // first): the look-ahead, and on a slow medium as many as the budget for
    // ready previews holds, decoded while the user stays.
    int reach(const QByteArray &current) const;

    // Off: nothing is decoded ahead and nothing kept; each request decodes.
    void set_enabled(bool on);
    // Forgets every ready preview and stops every decode of this list.
    void clear();
    // Processes events until no decode of this list is queued or running and
    // every result has come in; false after `timeoutMs`.
    bool wait_idle(int timeoutMs = 60000);
    int size() const { return int(m_ready.size()); }
    // Whether the preview of `path`, as last asked for, is ready and current.
    bool holds(const QByteArray &path) const;
    qint64 ready_bytes() const { return m_readyBytes; }

    struct Counts
    {
        int hits = 0;      // asked for and ready, its file as it was
        int waited = 0;    // asked for while already queued or running
        int fresh = 0;     // asked for with no decode of it under way
        int shown = 0;     // results handed to the ready callback
        int started = 0;   // decodes handed to the pipeline
        int discarded = 0; // results thrown away: stopped part way or the file changed
    };
    Counts counts;

private slots:
    void deliver();

private:
    struct Ready
    {
        QByteArray path;
        qreal dpr;
        double height;
        FileStamp stamp;
        PreviewImage image;
        qint64 bytes;
    };
    std::list<Ready>::iterator find_ready(const QByteArray &path, qreal dpr, double height);
    std::shared_ptr<DecodeJob> find_job(const QByteArray &path) const;
    // What a preview takes: those kept lately, else one of the window's size.
    qint64 preview_bytes() const;
    // Whether `path` is on a slow medium (a share: its read queue measured slower
    // than an SSD), where reading is what the user waits for.
    bool slow_medium(const QByteArray &path) const;
    bool in_window(const QByteArray &path) const;
    void keep(const DecodeJob &job);
    // Hands the wanted decodes to the pipeline.
    void schedule();
    // Stats the file asked for, on its read queue, and takes its ready preview
    // when the file is as it was; otherwise waits for the answer (or decodes
    // afresh). `count`: the request is counted (a move, not a preview taken).
    bool look_and_take(PreviewImage *out, bool count);
    // A stamp check of the file asked for, on its read queue; answered through the mailbox.
    std::shared_ptr<DecodeJob> ask_check();
    // The stamp check of the file asked for is no longer wanted.
    void give_up_check();
    // The answer of a stamp check of a ready preview's file: true, with `out`
    // filled, when the preview may be served.
    bool take_checked(const DecodeJob &check, PreviewImage *out, bool count);

    std::shared_ptr<DecodeMailbox> m_mailbox;
    std::vector<std::shared_ptr<DecodeJob>> m_jobs; // handed to the pipeline, result not in yet
    std::list<Ready> m_ready;                       // most recently wanted first
    qint64 m_readyBytes = 0;
    std::function<void(const QByteArray &, const PreviewImage &)> m_readyCallback;
    std::function<void(const QByteArray &, const PreviewImage &)> m_standInCallback;
    std::shared_ptr<DecodeJob> m_check; // the stamp check of the ready preview asked for, not answered yet
    bool m_countOnAnswer = false;       // that preview is counted once the answer comes
    bool m_enabled = true;

    // The last request and its window.
    bool m_waiting = false;
    QByteArray m_current;
    QList<QByteArray> m_ahead, m_behind;
    qreal m_dpr = 1.0;
    double m_height = kPreviewHeight;
};

} // namespace kepo
