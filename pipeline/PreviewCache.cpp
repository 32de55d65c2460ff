#include "pipeline/PreviewCache.h"

#include "pipeline/DecodeMailbox.h"
#include "pipeline/DecodePipeline.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace kepo {

namespace {

// A key held down repeats about 25 times a second.
constexpr double kRepeatMs = 40.0;
constexpr int kBehind = 2;
// Entries each way a request names at most.
constexpr int kMostReach = 128;

qint64 image_bytes(const QImage &img) { return img.isNull() ? 0 : qint64(img.sizeInBytes()); }

} // namespace

PreviewCache::PreviewCache(QObject *parent)
    : QObject(parent), m_mailbox(std::make_shared<DecodeMailbox>(this, &PreviewCache::deliver))
{}

PreviewCache::~PreviewCache()
{
    give_up_check();
    m_mailbox->detach();
    DecodePipeline::instance().stop_all(m_mailbox.get());
}

void PreviewCache::set_ready_callback(std::function<void(const QByteArray &, const PreviewImage &)> ready)
{
    m_readyCallback = std::move(ready);
}

void PreviewCache::set_stand_in_callback(std::function<void(const QByteArray &, const PreviewImage &)> standIn)
{
    m_standInCallback = std::move(standIn);
}

int PreviewCache::look_ahead() const
{
    if (!m_enabled)
        return 0;
    const DecodePipeline &p = DecodePipeline::instance();
    const int most = std::max(2, std::min(32, 2 * p.threads()));
    const double ms = p.preview_ms();
    if (ms <= 0.0)
        return most; // nothing measured yet: as far as the workers reach
    // Each entry ahead must be done by the time the key gets there, with room
    // for decodes that take longer while many run at once.
    return std::clamp(int(std::ceil(1.5 * ms / kRepeatMs)) + 2, 2, most);
}

qint64 PreviewCache::preview_bytes() const
{
    if (!m_ready.empty())
        return std::max<qint64>(1, m_readyBytes / qint64(m_ready.size()));
    const double h = m_height * m_dpr;
    return std::max<qint64>(1, qint64(4.0 * h * h * 1.5)); // a landscape photo's 3:2
}

int PreviewCache::reach(const QByteArray &current) const
{
    if (!m_enabled)
        return 0;
    if (!slow_medium(current))
        return look_ahead();
    return std::max(look_ahead(), int(std::min<qint64>(kMostReach, kReadyBudget / preview_bytes())));
}

bool PreviewCache::slow_medium(const QByteArray &path) const
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return false;
    const DecodePipeline::Lane lane = DecodePipeline::instance().lane_of(path.left(slash + 1));
    return lane.remote && lane.width == 1;
}

bool PreviewCache::in_window(const QByteArray &path) const
{
    return path == m_current || m_ahead.contains(path) || m_behind.contains(path);
}

std::list<PreviewCache::Ready>::iterator PreviewCache::find_ready(const QByteArray &path, qreal dpr, double height)
{
    return std::find_if(m_ready.begin(), m_ready.end(),
                        [&](const Ready &r) { return r.path == path && r.dpr == dpr && r.height == height; });
}

bool PreviewCache::holds(const QByteArray &path) const
{
    const FileStamp now = FileStamp::of(path);
    return now.ok && std::any_of(m_ready.begin(), m_ready.end(), [&](const Ready &r) {
               return r.path == path && r.dpr == m_dpr && r.height == m_height && r.stamp == now;
           });
}

std::shared_ptr<DecodeJob> PreviewCache::find_job(const QByteArray &path) const
{
    for (const auto &j : m_jobs) {
        if (j->same_request(path, m_dpr, m_height) && !j->stop.load())
            return j;
    }
    return nullptr;
}

bool PreviewCache::reading() const
{
    if (!m_waiting)
        return false;
    if (m_check)
        return true;
    const std::shared_ptr<DecodeJob> job = find_job(m_current);
    return !job || !job->bytesIn.load();
}

bool PreviewCache::request(const QByteArray &current, const QList<QByteArray> &ahead, const QList<QByteArray> &behind,
                           qreal dpr, double shownHeight, PreviewImage *out)
{
    m_current = current;
    m_ahead = ahead;
    m_behind = behind;
    m_dpr = dpr;
    m_height = shownHeight;
    m_waiting = false;
    give_up_check();

    // The file is stat'ed by the reading stage, never by the GUI thread:
    // a ready preview is served only while its file is as it was when
    // decoded, and a file that is no regular file gets its empty preview at
    // once. On a local disk the answer is there at once; from a slow share
    // it comes through the mailbox, and a decode needed anyway starts
    // meanwhile.
    const bool ready = look_and_take(out, true);
    schedule();
    return ready;
}

std::shared_ptr<DecodeJob> PreviewCache::ask_check()
{
    auto check = std::make_shared<DecodeJob>();
    check->kind = DecodeJob::Kind::Check;
    check->path = m_current;
    check->dpr = m_dpr;
    check->height = m_height;
    check->mailbox = m_mailbox;
    DecodePipeline::instance().check(check);
    return check;
}

void PreviewCache::give_up_check()
{
    // Not made yet, it is never made: the reading stage drops it.
    if (m_check)
        m_check->stop.store(true);
    m_check.reset();
}

bool PreviewCache::look_and_take(PreviewImage *out, bool count)
{
    const std::shared_ptr<DecodeJob> check = ask_check();
    if (DecodePipeline::instance().wait_checked(*check, kCheckWaitMs))
        return take_checked(*check, out, count);
    m_waiting = true;
    m_check = check;
    // A ready one is counted once its file's stamp check is answered: served, or decoded afresh.
    m_countOnAnswer = count && find_ready(m_current, m_dpr, m_height) != m_ready.end();
    if (count && !m_countOnAnswer)
        ++(find_job(m_current) ? counts.waited : counts.fresh);
    return false;
}

bool PreviewCache::take_checked(const DecodeJob &check, PreviewImage *out, bool count)
{
    auto it = find_ready(check.path, check.dpr, check.height);
    if (!check.now.ok) {
        // Not a regular file (a FIFO, a folder, gone): nothing to decode.
        if (it != m_ready.end()) {
            m_readyBytes -= it->bytes;
            m_ready.erase(it);
        }
        *out = PreviewImage();
        m_waiting = false;
        counts.hits += count ? 1 : 0;
        return true;
    }
    if (it != m_ready.end() && it->stamp == check.now) {
        *out = it->image;
        m_ready.splice(m_ready.begin(), m_ready, it);
        m_waiting = false;
        counts.hits += count ? 1 : 0;
        return true;
    }
    if (it != m_ready.end()) {
        m_readyBytes -= it->bytes;
        m_ready.erase(it);
    }
    m_waiting = true;
    if (count) // else counted when the move went on without the answer
        ++(find_job(check.path) ? counts.waited : counts.fresh);
    return false;
}

void PreviewCache::drop_request()
{
    m_waiting = false;
    give_up_check();
    m_current.clear();
    m_ahead.clear();
    m_behind.clear();
    schedule();
}

void PreviewCache::schedule()
{
    std::vector<std::pair<std::shared_ptr<DecodeJob>, int>> ranked;
    std::vector<std::shared_ptr<DecodeJob>> wanted;

    // No stat of the file here: a ready preview's file is stat'ed when served,
    // and a file that is no regular file gives its empty preview from the
    // reading stage.
    auto want = [&](const QByteArray &path, int rank) {
        if (find_ready(path, m_dpr, m_height) != m_ready.end())
            return;
        std::shared_ptr<DecodeJob> job = find_job(path);
        if (!job) {
            job = std::make_shared<DecodeJob>();
            job->kind = DecodeJob::Kind::Preview;
            job->path = path;
            job->dpr = m_dpr;
            job->height = m_height;
            job->mailbox = m_mailbox;
            m_jobs.push_back(job);
            ++counts.started;
        }
        if (std::find(wanted.begin(), wanted.end(), job) == wanted.end()) {
            wanted.push_back(job);
            ranked.emplace_back(job, rank);
        }
    };

    if (!m_current.isEmpty()) {
        if (m_waiting && (!m_check || find_ready(m_current, m_dpr, m_height) == m_ready.end()))
            want(m_current, 0);
        if (m_enabled) {
            const int near = std::min(look_ahead(), int(m_ahead.size()));
            int rank = 1;
            for (int i = 0; i < near; ++i)
                want(m_ahead[i], rank++);
            // While the entry asked for is not ready, the entries passed on
            // the way are worth no decoder's time: the last key wins.
            const int behind = m_waiting ? 0 : int(m_behind.size());
            for (int i = 0; i < std::min(kBehind, behind); ++i)
                want(m_behind[i], rank++);
            // On a slow medium the time the user stays on an entry is spent
            // reading and decoding on, both ways nearest first, as far as the
            // previews fit their budget: a held key later finds them ready.
            // Anything nearer is ranked first and takes over at once.
            if (slow_medium(m_current)) {
                const qint64 each = preview_bytes();
                qint64 held = 0;
                auto fits = [&](const QByteArray &path) {
                    auto r = find_ready(path, m_dpr, m_height);
                    held += r != m_ready.end() ? r->bytes : each;
                    return held <= kReadyBudget;
                };
                bool full = !fits(m_current);
                for (int i = 0; !full && i < near; ++i)
                    full = !fits(m_ahead[i]);
                for (int i = 0; !full && i < std::min(kBehind, behind); ++i)
                    full = !fits(m_behind[i]);
                for (int d = 0; !full && (near + d < m_ahead.size() || kBehind + d < behind); ++d) {
                    if (near + d < m_ahead.size() && !(full = !fits(m_ahead[near + d])))
                        want(m_ahead[near + d], rank++);
                    if (!full && kBehind + d < behind && !(full = !fits(m_behind[kBehind + d])))
                        want(m_behind[kBehind + d], rank++);
                }
            }
        }
    }
    for (const auto &j : m_jobs) {
        if (std::find(wanted.begin(), wanted.end(), j) == wanted.end()) {
            ranked.emplace_back(j, DecodePipeline::kUnwanted);
            // A decode nobody wants gives up at once rather than share the
            // machine with the one the user waits for.
            if (m_waiting)
                j->stop.store(true);
        }
    }

    const std::vector<std::shared_ptr<DecodeJob>> dropped = DecodePipeline::instance().schedule(ranked);
    for (const auto &j : dropped)
        m_jobs.erase(std::remove(m_jobs.begin(), m_jobs.end(), j), m_jobs.end());
}

void PreviewCache::keep(const DecodeJob &job)
{
    auto it = find_ready(job.path, job.dpr, job.height);
    if (it != m_ready.end()) {
        m_readyBytes -= it->bytes;
        m_ready.erase(it);
    }
    Ready r{job.path, job.dpr, job.height, job.stamp, job.preview, image_bytes(job.preview.image)};
    m_readyBytes += r.bytes;
    // A preview for the entry asked for, or close to it, goes in front.
    m_ready.push_front(std::move(r));
    // The least recently wanted go first: those of the window the last
    // request named are wanted now, and go only when nothing else is left.
    while (m_readyBytes > kReadyBudget && m_ready.size() > 1) {
        auto out = std::prev(m_ready.end());
        while (out != m_ready.begin() && in_window(out->path))
            --out;
        if (out == m_ready.begin())
            out = std::prev(m_ready.end());
        m_readyBytes -= out->bytes;
        m_ready.erase(out);
    }
}

void PreviewCache::deliver()
{
    bool again = false;
    for (const std::shared_ptr<DecodeJob> &job : m_mailbox->take()) {
        if (job->kind == DecodeJob::Kind::Check) {
            if (job != m_check)
                continue; // answered in time, or no longer asked
            m_check.reset();
            PreviewImage image;
            if (take_checked(*job, &image, m_countOnAnswer)) {
                ++counts.shown;
                if (m_readyCallback)
                    m_readyCallback(job->path, image);
            }
            again = true; // the entry is decoded afresh, or the entries behind are wanted
            continue;
        }
        if (job->kind == DecodeJob::Kind::StandIn) {
            if (m_waiting && job->same_request(m_current, m_dpr, m_height) && m_standInCallback)
                m_standInCallback(job->path, job->preview);
            continue;
        }
        auto mine = std::find(m_jobs.begin(), m_jobs.end(), job);
        if (mine == m_jobs.end())
            continue; // dropped by clear() while it ran
        m_jobs.erase(mine);
        if (job->stopped || job->changed) {
            ++counts.discarded;
            again = true;
            continue;
        }
        const bool asked = m_waiting && job->same_request(m_current, m_dpr, m_height);
        // A file that is no regular file is never kept: it gets its empty
        // preview afresh each time.
        if (m_enabled && job->stamp.ok)
            keep(*job);
        if (!asked)
            continue;
        // Stat'ed again as it is taken, on the read queue: a file still being
        // written when the worker stat'ed it after its decode is decoded afresh.
        if (m_enabled && job->stamp.ok) {
            give_up_check();
            again = true;
            PreviewImage image;
            if (look_and_take(&image, false)) {
                ++counts.shown;
                if (m_readyCallback)
                    m_readyCallback(job->path, image);
            }
            continue;
        }
        // The file was stat'ed again after its decode, on the worker.
        m_waiting = false;
        give_up_check();
        again = true; // the entries behind are wanted again
        ++counts.shown;
        const PreviewImage image = job->preview;
        if (m_readyCallback)
            m_readyCallback(job->path, image);
    }
    // A stopped or outdated decode that is still wanted is asked for afresh;
    // once the entry asked for is shown, the entries behind it are asked for.
    if (again)
        schedule();
}

void PreviewCache::set_enabled(bool on)
{
    m_enabled = on;
    if (!on)
        clear();
}

void PreviewCache::clear()
{
    DecodePipeline::instance().stop_all(m_mailbox.get());
    m_jobs.clear();
    m_ready.clear();
    m_readyBytes = 0;
    m_waiting = false;
    give_up_check();
    m_current.clear();
    m_ahead.clear();
    m_behind.clear();
}

bool PreviewCache::wait_idle(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (m_jobs.empty())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(1);
    }
}

} // namespace kepo
