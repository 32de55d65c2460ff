// The pipeline's queue on its own, with no threads: the order jobs are served
// in, the budget for decodes in flight, and the running decodes stopped for
// the most wanted job.
#include "pipeline/DecodeQueue.h"
#include "support/KepoTest.h"

#include <QtTest>

#include <memory>

namespace {

using kepo::DecodeQueue;

constexpr qint64 kMB = 1024 * 1024;

std::shared_ptr<kepo::DecodeJob> job(const char *name)
{
    auto j = std::make_shared<kepo::DecodeJob>();
    j->path = name;
    return j;
}

// A job whose file is read and whose header told its bytes.
DecodeQueue::Entry &add_read(DecodeQueue &q, const char *name, int rank, qint64 bytes)
{
    DecodeQueue::Entry &e = q.add(job(name), rank, 0);
    e.read = true;
    e.bytes = bytes;
    return e;
}

QByteArray picked(DecodeQueue &q, bool *probe = nullptr)
{
    bool p = false;
    DecodeQueue::Entry *e = q.pick(&p);
    if (probe)
        *probe = p;
    return e ? e->job->path : QByteArray();
}

} // namespace

class TestDecodeQueue : public QObject
{
    Q_OBJECT

private slots:
    // By rank, equal ranks by arrival; files not read yet wait; a header
    // not read yet is read first.
    void served_by_rank_then_arrival()
    {
        DecodeQueue q(100 * kMB);
        add_read(q, "b", 2, kMB);
        add_read(q, "a", 1, kMB);
        add_read(q, "c", 2, kMB);
        q.add(job("unread"), 0, 0); // not read: never picked
        QCOMPARE(q.queued_in_order().size(), size_t(4));
        bool probe = false;
        QCOMPARE(picked(q), QByteArray("a"));
        q.running(*q.pick(&probe));
        QCOMPARE(picked(q), QByteArray("b"));
        q.running(*q.pick(&probe));
        QCOMPARE(picked(q), QByteArray("c"));

        DecodeQueue h(100 * kMB);
        add_read(h, "known", 0, kMB);
        add_read(h, "unknown", 1, DecodeQueue::kUnknown);
        QCOMPARE(picked(h, &probe), QByteArray("known"));
        QVERIFY(!probe);
        h.running(*h.pick(&probe));
        QCOMPARE(picked(h, &probe), QByteArray("unknown"));
        QVERIFY(probe);
        h.probing(*h.pick(&probe));
        QCOMPARE(h.probing(), 1);
        QVERIFY(h.queued_in_order().empty()); // one running, one having its memory estimated
        h.probed(h.begin()[1].job.get(), -1);
        QCOMPARE(h.probing(), 0);
        QCOMPARE(h.begin()[1].bytes, DecodeQueue::kNothing);
        QCOMPARE(picked(h), QByteArray("unknown"));
    }

    // A decode starts only when it fits the budget or no other runs; one
    // that does not fit holds back every one ranked after it, headers
    // aside. What runs is counted until it finishes, with its peak.
    void budget_for_decodes_in_flight()
    {
        DecodeQueue q(10 * kMB);
        add_read(q, "big", 0, 30 * kMB);
        add_read(q, "small", 1, kMB);
        add_read(q, "header", 2, DecodeQueue::kUnknown);
        bool probe = false;
        DecodeQueue::Entry *e = q.pick(&probe);
        QCOMPARE(e->job->path, QByteArray("big")); // nothing runs: it starts over budget
        const qint64 held = q.running(*e);
        QCOMPARE(held, 30 * kMB);
        QCOMPARE(q.in_flight(), 30 * kMB);

        add_read(q, "next", 0, 5 * kMB);
        QCOMPARE(picked(q, &probe), QByteArray("header")); // "next" does not fit, and holds "small" back
        QVERIFY(probe);

        q.finished(q.begin()->job.get(), held);
        QCOMPARE(q.in_flight(), 0);
        QCOMPARE(q.peak(), 30 * kMB);
        QCOMPARE(q.running(), 0);
        QCOMPARE(q.size(), 3);
        QCOMPARE(picked(q), QByteArray("next"));
        q.running(*q.pick(&probe));
        QCOMPARE(picked(q), QByteArray("small")); // 5 + 1 fit in 10
        q.reset_peak();
        QCOMPARE(q.peak(), 5 * kMB);
        q.set_budget(5 * kMB);
        QCOMPARE(picked(q, &probe), QByteArray("header")); // 5 + 1 no longer fit
    }

    void make_way_data()
    {
        QTest::addColumn<int>("workers");
        QTest::addColumn<qint64>("wantedBytes");
        QTest::addColumn<QByteArrayList>("stopped");
        // Running: "r1" (rank 1, 4 MB), "r5" (rank 5, 4 MB), "r3" (rank 3, 4 MB); budget 20 MB.
        QTest::newRow("a worker free, it fits") << 4 << 1 * kMB << QByteArrayList{};
        QTest::newRow("every worker busy") << 3 << 1 * kMB << QByteArrayList{"r5"};
        QTest::newRow("a worker free, memory short") << 4 << 9 * kMB << QByteArrayList{"r5"};
        QTest::newRow("memory shorter") << 4 << 15 * kMB << QByteArrayList{"r5", "r3"};
        QTest::newRow("above the budget") << 4 << 30 * kMB << QByteArrayList{"r5", "r3", "r1"};
        QTest::newRow("header not read yet, a worker free") << 4 << DecodeQueue::kUnknown << QByteArrayList{};
    }

    // The most wanted job stops running decodes ranked after it, farthest
    // first, until a worker is free and its memory fits: the last key wins.
    void make_way()
    {
        QFETCH(int, workers);
        QFETCH(qint64, wantedBytes);
        QFETCH(QByteArrayList, stopped);
        DecodeQueue q(20 * kMB);
        bool probe = false;
        for (const auto &[name, rank] : {std::pair<const char *, int>{"r1", 1}, {"r5", 5}, {"r3", 3}}) {
            add_read(q, name, rank, 4 * kMB);
            q.running(*q.pick(&probe));
        }
        add_read(q, "wanted", 0, wantedBytes);
        add_read(q, "ahead", 2, kMB); // ranked after 0: makes no way
        q.make_way(workers);
        QByteArrayList got;
        for (const DecodeQueue::Entry &e : q) {
            if (e.job->stop.load())
                got << e.job->path;
        }
        std::sort(got.begin(), got.end());
        std::sort(stopped.begin(), stopped.end());
        QCOMPARE(got, stopped);
    }
};

KEPO_TEST_MAIN(TestDecodeQueue)
#include "test_decodequeue.moc"
