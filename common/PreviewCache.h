#pragma once
#include "common/ImageDecode.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kepo {

// Previews decoded ahead of time, so that moving to the next entry shows it
// at once. Decodes run on a small pool of worker threads that only produce
// images; the GUI thread alone turns them into pixmaps. An entry is keyed by
// path, file size and modification time (and the decode's pixel ratio and
// height), so a file changed in place is decoded afresh.
class PreviewCache
{
public:
    explicit PreviewCache(int capacity = 4);
    // Never waits: running decodes finish on their own and are dropped.
    ~PreviewCache();
    PreviewCache(const PreviewCache &) = delete;
    PreviewCache &operator=(const PreviewCache &) = delete;

    // The preview of `path`, exactly as decode_preview would give it: from
    // the cache when it is current there, waiting for a decode of it that is
    // already running, or decoded here and now.
    PreviewImage take(const QString &path, qreal dpr, double shownHeight);
    // The same for a path given as the file system's own bytes.
    PreviewImage take(const QByteArray &nativePath, qreal dpr, double shownHeight);

    // Starts background decodes of those of `paths` not held yet, first
    // things first; older entries make room.
    void prefetch(const QStringList &paths, qreal dpr, double shownHeight);
    void prefetch(const QList<QByteArray> &nativePaths, qreal dpr, double shownHeight);

    // Off: every take decodes directly and nothing is kept.
    void set_enabled(bool on);
    void clear();
    // Waits until no decode of this cache is queued or running.
    void wait_idle();
    int size() const { return int(m_jobs.size()); }

    struct Counts
    {
        int hits = 0;    // taken ready from the cache
        int waited = 0;  // taken after waiting for a running decode
        int stolen = 0;  // a queued background decode done by take instead
        int direct = 0;  // decoded by take afresh
        int started = 0; // background decodes started
    };
    Counts counts;

    struct Job;

private:
    void drop_excess();
    std::vector<std::shared_ptr<Job>> m_jobs; // most recently wanted first
    int m_capacity;
    bool m_enabled = true;
};

} // namespace kepo
