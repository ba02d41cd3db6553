#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

// The one way to hand a call to the event loop of `receiver`'s thread: a worker's result to the
// GUI thread, a step put off to the loop's next turn, a call on a worker object's own thread.
// `call` (a callable, or a member function of `receiver`) runs there later, and never once
// `receiver` is gone: its queued calls go with it. False when nothing was queued.
template <typename Receiver, typename F>
bool queueCall(Receiver* receiver, F&& call) {
    static_assert(std::is_base_of_v<QObject, Receiver>, "a call is queued on a QObject's thread");
    if (!receiver) return false;
    return QMetaObject::invokeMethod(receiver, std::forward<F>(call), Qt::QueuedConnection);
}

// The same, and the caller waits until `call` has run; never from `receiver`'s own thread, which
// would wait for itself.
template <typename Receiver, typename F>
bool blockingCall(Receiver* receiver, F&& call) {
    static_assert(std::is_base_of_v<QObject, Receiver>, "a call is queued on a QObject's thread");
    if (!receiver) return false;
    return QMetaObject::invokeMethod(receiver, std::forward<F>(call), Qt::BlockingQueuedConnection);
}

// A receiver held weakly: the call is queued while it still lives.
template <typename Receiver, typename F>
bool queueCall(const QPointer<Receiver>& receiver, F&& call) {
    return queueCall(receiver.data(), std::forward<F>(call));
}
template <typename Receiver, typename F>
bool blockingCall(const QPointer<Receiver>& receiver, F&& call) {
    return blockingCall(receiver.data(), std::forward<F>(call));
}
