#include "common/PreviewCache.h"

#include <QFile>
#include <QMutex>
#include <QRunnable>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <sys/stat.h>

namespace kepo {

namespace {

struct Stamp
{
    bool ok = false;
    qint64 size = 0;
    qint64 mtimeSec = 0;
    qint64 mtimeNsec = 0;
    bool operator==(const Stamp &o) const
    {
        return ok == o.ok && size == o.size && mtimeSec == o.mtimeSec && mtimeNsec == o.mtimeNsec;
    }
};

Stamp stamp_of(const QByteArray &path)
{
    struct stat st;
    Stamp s;
    if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return s;
    s.ok = true;
    s.size = qint64(st.st_size);
    s.mtimeSec = qint64(st.st_mtim.tv_sec);
    s.mtimeNsec = qint64(st.st_mtim.tv_nsec);
    return s;
}

// Never destroyed: a pool's destructor waits for its running decodes, and
// quitting must not. Two threads serve the next and the previous entry.
QThreadPool *pool()
{
    static QThreadPool *p = [] {
        auto *tp = new QThreadPool;
        tp->setMaxThreadCount(2);
        return tp;
    }();
    return p;
}

} // namespace

struct PreviewCache::Job
{
    enum State { Queued, Running, Done, Cancelled };
    QByteArray path; // as the file system has it
    qreal dpr = 1.0;
    double height = 0.0;
    Stamp stamp;

    QMutex mutex;
    QWaitCondition finished;
    State state = Queued;
    PreviewImage result;
    bool stale = false; // the file changed while it was being read

    bool matches(const QByteArray &p, qreal d, double h) const { return path == p && dpr == d && height == h; }

    // Decodes unless someone else already does or did; true when it ran.
    bool run()
    {
        {
            QMutexLocker lock(&mutex);
            if (state != Queued)
                return false;
            state = Running;
        }
        PreviewImage img = decode_preview(path, dpr, height);
        const bool changed = !(stamp_of(path) == stamp);
        QMutexLocker lock(&mutex);
        result = std::move(img);
        stale = changed;
        state = Done;
        finished.wakeAll();
        return true;
    }

    // Waits while another thread decodes; true when it had to wait.
    bool wait_done()
    {
        QMutexLocker lock(&mutex);
        const bool waited = state == Running;
        while (state == Running)
            finished.wait(&mutex);
        return waited;
    }

    void cancel()
    {
        QMutexLocker lock(&mutex);
        if (state == Queued)
            state = Cancelled;
    }
};

PreviewCache::PreviewCache(int capacity) : m_capacity(std::max(1, capacity)) {}

PreviewCache::~PreviewCache() { clear(); }

void PreviewCache::clear()
{
    for (auto &j : m_jobs)
        j->cancel();
    m_jobs.clear();
}

void PreviewCache::set_enabled(bool on)
{
    m_enabled = on;
    if (!on)
        clear();
}

PreviewImage PreviewCache::take(const QString &path, qreal dpr, double shownHeight)
{
    return take(QFile::encodeName(path), dpr, shownHeight);
}

PreviewImage PreviewCache::take(const QByteArray &path, qreal dpr, double shownHeight)
{
    if (!m_enabled) {
        ++counts.direct;
        return decode_preview(path, dpr, shownHeight);
    }
    const Stamp now = stamp_of(path);
    auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                           [&](const std::shared_ptr<Job> &j) { return j->matches(path, dpr, shownHeight); });
    if (it != m_jobs.end()) {
        std::shared_ptr<Job> job = *it;
        m_jobs.erase(it);
        if (now.ok && job->stamp == now) {
            if (job->run()) // still queued: decode it here rather than wait for a thread
                ++counts.stolen;
            else if (job->wait_done())
                ++counts.waited;
            else
                ++counts.hits;
            QMutexLocker lock(&job->mutex);
            if (job->state == Job::Done && !job->stale) {
                PreviewImage out = job->result;
                lock.unlock();
                m_jobs.insert(m_jobs.begin(), job);
                return out;
            }
        } else {
            job->cancel();
        }
    }

    ++counts.direct;
    auto job = std::make_shared<Job>();
    job->path = path;
    job->dpr = dpr;
    job->height = shownHeight;
    job->stamp = now;
    job->run();
    PreviewImage out = job->result;
    // Kept for a move back, unless the file was not a stable regular file.
    if (now.ok && !job->stale) {
        m_jobs.insert(m_jobs.begin(), job);
        drop_excess();
    }
    return out;
}

void PreviewCache::prefetch(const QStringList &paths, qreal dpr, double shownHeight)
{
    QList<QByteArray> native;
    for (const QString &p : paths)
        native << QFile::encodeName(p);
    prefetch(native, dpr, shownHeight);
}

void PreviewCache::prefetch(const QList<QByteArray> &paths, qreal dpr, double shownHeight)
{
    if (!m_enabled)
        return;
    std::vector<std::shared_ptr<Job>> wanted;
    for (const QByteArray &path : paths) {
        const Stamp now = stamp_of(path);
        if (!now.ok)
            continue;
        auto it = std::find_if(m_jobs.begin(), m_jobs.end(),
                               [&](const std::shared_ptr<Job> &j) { return j->matches(path, dpr, shownHeight); });
        if (it != m_jobs.end()) {
            std::shared_ptr<Job> job = *it;
            m_jobs.erase(it);
            bool usable;
            {
                QMutexLocker lock(&job->mutex);
                usable = job->stamp == now && !job->stale && job->state != Job::Cancelled;
            }
            if (usable) {
                wanted.push_back(job);
                continue;
            }
            job->cancel();
        }
        auto job = std::make_shared<Job>();
        job->path = path;
        job->dpr = dpr;
        job->height = shownHeight;
        job->stamp = now;
        wanted.push_back(job);
        ++counts.started;
        // The runnable holds its own reference: the cache may be gone when it ends.
        pool()->start(QRunnable::create([job] { job->run(); }));
    }
    // The current preview (taken just before) stays first; the wanted ones follow.
    const size_t keepFront = m_jobs.empty() ? 0 : 1;
    m_jobs.insert(m_jobs.begin() + keepFront, wanted.begin(), wanted.end());
    drop_excess();
}

void PreviewCache::drop_excess()
{
    while (int(m_jobs.size()) > m_capacity) {
        m_jobs.back()->cancel();
        m_jobs.pop_back();
    }
}

void PreviewCache::wait_idle()
{
    for (auto &j : m_jobs) {
        QMutexLocker lock(&j->mutex);
        while (j->state == Job::Queued || j->state == Job::Running) {
            lock.unlock();
            // A queued job waits for a free thread; it gets one soon.
            QThread::msleep(1);
            lock.relock();
        }
    }
}

} // namespace kepo
