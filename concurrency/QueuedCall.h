#pragma once
#include <QObject>

#include <utility>

namespace kepo {

// How work on another thread tells an object on the GUI thread (or any
// thread with an event loop) that something is ready for it: post() queues
// one call of the function given at construction to the receiver's thread.
// Calls queued to one receiver run in the order posted, and none runs once
// the receiver is gone. The call carries nothing across: what it is to
// take, the poster leaves behind a std::mutex or an atomic that both sides
// use. A functor queued from the other thread would itself be handed over
// inside Qt's event queue, whose lock the thread checkers cannot see; this
// functor is made, called and destroyed on the receiver's thread.
class QueuedCall : public QObject
{
    Q_OBJECT
public:
    // The receiver's thread. `call` is a member function of `receiver` or a
    // functor; this is a child of `receiver` and goes with it.
    template <class Receiver, class Call> QueuedCall(Receiver *receiver, Call &&call) : QObject(receiver)
    {
        connect(this, &QueuedCall::posted, receiver, std::forward<Call>(call), Qt::QueuedConnection);
    }

    // Any thread, while the receiver lives.
    void post() { emit posted(); }

signals:
    void posted();
};

} // namespace kepo
