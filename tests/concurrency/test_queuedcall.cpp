// The hand-off to the GUI thread: calls posted from other threads run on the
// receiver's thread, in the order posted, and never once it is gone.
#include "concurrency/QueuedCall.h"
#include "support/KepoTest.h"

#include <QThread>
#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What the posters leave behind, under the lock both sides take.
struct Box
{
    std::mutex mutex;
    std::vector<int> posted;
};

class Receiver : public QObject
{
public:
    explicit Receiver(Box *box) : box(box) {}
    Box *box;
    std::vector<int> seen; // what each call found, in call order
    int calls = 0;
    bool onItsThread = true;

    void take()
    {
        ++calls;
        onItsThread = onItsThread && QThread::currentThread() == thread();
        std::lock_guard<std::mutex> lock(box->mutex);
        seen.insert(seen.end(), box->posted.begin(), box->posted.end());
        box->posted.clear();
    }
};

} // namespace

class TestQueuedCall : public QObject
{
    Q_OBJECT

private slots:
    void calls_run_on_the_receivers_thread_in_order()
    {
        Box box;
        Receiver receiver(&box);
        kepo::QueuedCall *const call = new kepo::QueuedCall(&receiver, &Receiver::take);
        QCOMPARE(call->parent(), &receiver);
        constexpr int kPosts = 2000;
        std::thread poster([&] {
            for (int i = 0; i < kPosts; ++i) {
                {
                    std::lock_guard<std::mutex> lock(box.mutex);
                    box.posted.push_back(i);
                }
                call->post();
            }
        });
        poster.join();
        QCOMPARE(receiver.calls, 0); // queued, not called from the poster
        QTRY_COMPARE(receiver.calls, kPosts);
        QVERIFY(receiver.onItsThread);
        QCOMPARE(int(receiver.seen.size()), kPosts);
        for (int i = 0; i < kPosts; ++i)
            QCOMPARE(receiver.seen[size_t(i)], i);
    }

    // A call still queued when the receiver goes is dropped with it.
    void no_call_once_the_receiver_is_gone()
    {
        int calls = 0;
        auto receiver = std::make_unique<QObject>();
        kepo::QueuedCall *const call = new kepo::QueuedCall(receiver.get(), [&calls] { ++calls; });
        std::thread([call] { call->post(); }).join();
        receiver.reset();
        int later = 0;
        QTimer::singleShot(0, [&later] { ++later; });
        QTRY_COMPARE(later, 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

KEPO_TEST_MAIN(TestQueuedCall)
#include "test_queuedcall.moc"
