// The helper pool that image work splits a picture on: never more threads
// than the CPUs the process may use, the caller doing the work itself when no
// thread is free or none can be made; the decoding threads counted from the
// same CPUs.
#include "concurrency/HelperPool.h"
#include "concurrency/OffThread.h"
#include "concurrency/StartThread.h"
#include "concurrency/UsableCpus.h"
#include "files/ImageNames.h"
#include "pipeline/DecodePipeline.h"
#include "support/KepoTest.h"
#include "support/RefusedThreads.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

const char *const kProbeVariable = "KEPO_HELPER_POOL_PROBE";

// Parts of work taken from a shared counter, each once, as the program's
// conversions take their strips; records which threads did them and how many
// helpers (threads other than the callers) were at it at once.
struct Parts
{
    explicit Parts(int n) : done(size_t(n)) {}
    std::vector<std::atomic<int>> done;
    std::atomic<int> next{0};
    std::atomic<int> byHelpers{0};

    static std::atomic<int> &helpersNow()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static std::atomic<int> &peakHelpers()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static bool &caller()
    {
        thread_local bool c = false;
        return c;
    }

    void work()
    {
        for (int i; (i = next.fetch_add(1)) < int(done.size());) {
            const bool helper = !caller();
            if (helper) {
                const int now = ++helpersNow();
                for (int peak = peakHelpers().load(); now > peak && !peakHelpers().compare_exchange_weak(peak, now);) {
                }
                ++byHelpers;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            ++done[size_t(i)];
            if (helper)
                --helpersNow();
        }
    }
    bool each_once() const
    {
        for (const auto &d : done) {
            if (d.load() != 1)
                return false;
        }
        return true;
    }
};

// Starts real threads and counts them.
struct CountingStart
{
    std::shared_ptr<std::atomic<int>> made = std::make_shared<std::atomic<int>>(0);
    int allowed = 1 << 30;
    bool operator()(std::function<void()> run) const
    {
        if (made->load() >= allowed)
            return false;
        ++*made;
        std::thread(std::move(run)).detach();
        return true;
    }
};

// Runs `callers` threads at once, each running the pool `rounds` times over
// `parts` parts with `helpers` asked for; occupied callers all say so before
// any of them starts, until all are done.
bool run_callers(kepo::HelperPool &pool, int callers, int rounds, int parts, int helpers, bool occupied)
{
    std::atomic<bool> ok{true};
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c) {
        threads.emplace_back([&] {
            Parts::caller() = true;
            const kepo::HelperPool::Use use(pool);
            std::unique_ptr<kepo::HelperPool::Occupied> busy;
            if (occupied)
                busy = std::make_unique<kepo::HelperPool::Occupied>();
            const auto all = [&](int n) {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return ready >= n; });
            };
            all(callers);
            for (int r = 0; r < rounds; ++r) {
                Parts p(parts);
                pool.run(helpers, [&p] { p.work(); });
                if (!p.each_once())
                    ok = false;
            }
            all(2 * callers);
        });
    }
    for (std::thread &t : threads)
        t.join();
    return ok;
}

// The first `n` CPUs of the calling thread's affinity; false when it has fewer.
bool first_cpus(int n, cpu_set_t *set)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    CPU_ZERO(set);
    if (::sched_getaffinity(0, sizeof all, &all) != 0)
        return false;
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < n; ++c) {
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, set);
            ++taken;
        }
    }
    return taken == n;
}

} // namespace

class TestHelperPool : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        Parts::helpersNow() = 0;
        Parts::peakHelpers() = 0;
    }

    void never_more_threads_than_cpus()
    {
        kepo::HelperPool pool(4, CountingStart());
        // Eight callers at once, each asking for seven helpers: three exist.
        QVERIFY(run_callers(pool, 8, 20, 40, 7, false));
        kepo::HelperPool::Stats s = pool.stats();
        QCOMPARE(s.cpus, 4);
        QVERIFY2(s.threads <= 3, qPrintable(QString::number(s.threads)));
        QVERIFY2(Parts::peakHelpers() <= 3, qPrintable(QString::number(Parts::peakHelpers())));
        QVERIFY(s.lent > 0);
        QCOMPARE(s.refused, 0L);

        // Two callers that are decodes of their own leave one helper.
        Parts::peakHelpers() = 0;
        QVERIFY(run_callers(pool, 2, 20, 40, 7, true));
        QVERIFY2(Parts::peakHelpers() <= 1, qPrintable(QString::number(Parts::peakHelpers())));
        s = pool.stats();
        QVERIFY2(s.peakThreads <= 3, qPrintable(QString::number(s.peakThreads)));
        QVERIFY(s.threads <= 3);
        // As many decodes as CPUs but one: nothing is lent.
        const long lent = s.lent;
        QVERIFY(run_callers(pool, 3, 10, 40, 7, true));
        QCOMPARE(pool.stats().lent, lent);
    }

    void helpers_work_while_the_caller_does_its_own()
    {
        kepo::HelperPool pool(3);
        Parts::caller() = true;
        Parts p(64);
        std::mutex m;
        std::condition_variable cv;
        bool started = false;
        bool waited = true;
        pool.run(
            2,
            [&] {
                if (!Parts::caller()) {
                    std::lock_guard<std::mutex> lock(m);
                    started = true;
                    cv.notify_all();
                }
                p.work();
            },
            [&] {
                // The caller goes on with something else until a helper is at it.
                std::unique_lock<std::mutex> lock(m);
                waited = cv.wait_for(lock, std::chrono::seconds(60), [&] { return started; });
            });
        QVERIFY(waited);
        QVERIFY(p.each_once());
        QVERIFY(p.byHelpers > 0);
        QVERIFY(pool.stats().threads <= 2);
    }

    void caller_does_the_work_when_no_thread_can_be_made()
    {
        Parts::caller() = true;
        {
            kepo::HelperPool pool(8, [](std::function<void()>) { return false; });
            Parts p(100);
            pool.run(7, [&p] { p.work(); });
            QVERIFY(p.each_once());
            QCOMPARE(p.byHelpers.load(), 0);
            QCOMPARE(pool.stats().threads, 0);
            QVERIFY(pool.stats().refused >= 1);
        }
        {
            // Two threads made, then the system refuses: those two help.
            CountingStart start;
            start.allowed = 2;
            kepo::HelperPool pool(8, start);
            for (int r = 0; r < 5; ++r) {
                Parts p(100);
                pool.run(7, [&p] { p.work(); });
                QVERIFY(p.each_once());
            }
            QCOMPARE(start.made->load(), 2);
            QCOMPARE(pool.stats().threads, 2);
            QVERIFY(Parts::peakHelpers() <= 2);
        }
        // A single CPU: never a helper.
        kepo::HelperPool single(1, CountingStart());
        Parts p(10);
        single.run(4, [&p] { p.work(); });
        QVERIFY(p.each_once());
        QCOMPARE(single.stats().threads, 0);
        QCOMPARE(single.stats().lent, 0L);
    }

    // The pool a thread names is the one its image work borrows from, and
    // the helpers lent to that work borrow from it too; other threads keep
    // the process's own.
    void each_thread_borrows_from_the_pool_it_names()
    {
        kepo::HelperPool &own = kepo::HelperPool::instance();
        kepo::HelperPool pool(4);
        {
            const kepo::HelperPool::Use use(pool);
            QCOMPARE(&kepo::HelperPool::instance(), &pool);
            kepo::HelperPool *elsewhere = nullptr;
            std::thread([&] { elsewhere = &kepo::HelperPool::instance(); }).join();
            QCOMPARE(elsewhere, &own);

            // The work asks for a helper of its own, as a conversion within a
            // part does; every thread that takes part must see `pool`.
            std::atomic<int> others{0};
            std::mutex m;
            std::condition_variable cv;
            bool helped = false;
            Parts::caller() = true;
            Parts p(64);
            const auto work = [&] {
                if (&kepo::HelperPool::instance() != &pool)
                    ++others;
                if (!Parts::caller()) {
                    std::lock_guard<std::mutex> lock(m);
                    helped = true;
                    cv.notify_all();
                }
                p.work();
            };
            pool.run(
                2, [&] { kepo::HelperPool::instance().run(1, work); },
                [&] {
                    // The caller waits until a helper is at it.
                    std::unique_lock<std::mutex> lock(m);
                    cv.wait_for(lock, std::chrono::seconds(60), [&] { return helped; });
                });
            QVERIFY(helped);
            QVERIFY(p.each_once());
            QCOMPARE(others.load(), 0);
        }
        QCOMPARE(&kepo::HelperPool::instance(), &own);
    }

    void cpus_are_those_the_process_may_use()
    {
        cpu_set_t two, before;
        QVERIFY(::sched_getaffinity(0, sizeof before, &before) == 0);
        if (!first_cpus(2, &two))
            QSKIP("needs two CPUs");
        QCOMPARE(kepo::usable_cpus(), CPU_COUNT(&before));
        QVERIFY(::sched_setaffinity(0, sizeof two, &two) == 0);
        QCOMPARE(kepo::usable_cpus(), 2);

        // A process started on two CPUs: one decoding thread, a pool for two.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KEPO_DECODE_THREADS"));
        env.insert(QString::fromLatin1(kProbeVariable), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("probe")});
        const bool started = child.waitForStarted(60000);
        QVERIFY(::sched_setaffinity(0, sizeof before, &before) == 0);
        QVERIFY(started);
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out + child.readAllStandardError());
        QVERIFY2(out.contains("PROBE cpus=2 decoders=1 pool=2\n"), out);
    }

    // What would run on a thread of its own runs on the caller where the
    // system refuses every new thread: a child process of this program under
    // a filter that fails thread creation.
    void work_is_done_when_no_thread_can_be_made()
    {
        const kepotest::ChildRun run = kepotest::run_threads_refused("TestHelperPool", "refused_threads_child",
                                                                     QProcessEnvironment::systemEnvironment());
        QVERIFY(run.finished);
        QVERIFY2(run.passed, run.out.constData());
    }
    void refused_threads_child()
    {
        if (!kepotest::in_threads_refused_child())
            QSKIP("runs only as the child of work_is_done_when_no_thread_can_be_made");
        // A folder large enough that its names are decoded and sorted on
        // threads of their own, listed while threads can still be made.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (int i = 0; i < 9000; ++i) {
            QFile f(dir.filePath(QString("%1.jpg").arg(i * 7919 % 9000, 5, 10, QChar('0'))));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QStringList threaded;
        QString error;
        QVERIFY(kepo::list_image_names(dir.path(), &threaded, &error));
        QCOMPARE(threaded.size(), 9000);

        QVERIFY(kepotest::refuse_new_threads());
        bool ran = false;
        QVERIFY(!kepo::start_thread([&ran] { ran = true; }));
        QVERIFY(!kepo::start_joinable_thread([&ran] { ran = true; }).joinable());
        QVERIFY(!ran);

        kepo::HelperPool pool(4);
        Parts::caller() = true;
        Parts p(20);
        pool.run(3, [&p] { p.work(); });
        QVERIFY(p.each_once());
        QCOMPARE(pool.stats().threads, 0);
        QVERIFY(pool.stats().refused > 0);

        kepo::OffThread off([&ran] { ran = true; });
        QVERIFY(off.wait({}));
        QVERIFY(ran);

        QStringList alone;
        QVERIFY(kepo::list_image_names(dir.path(), &alone, &error));
        QCOMPARE(alone, threaded);
    }

    // Runs only as the child of cpus_are_those_the_process_may_use.
    void probe()
    {
        if (qEnvironmentVariableIsEmpty(kProbeVariable))
            QSKIP("runs only as the child of cpus_are_those_the_process_may_use");
        std::printf("PROBE cpus=%d decoders=%d pool=%d\n", kepo::usable_cpus(),
                    kepo::DecodePipeline::instance().threads(), kepo::HelperPool::instance().stats().cpus);
        std::fflush(stdout);
    }
};

KEPO_TEST_MAIN(TestHelperPool)
#include "test_helperpool.moc"
