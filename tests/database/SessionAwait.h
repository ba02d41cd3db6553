#pragma once

#include "connect/CoreCallExecutor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <optional>

namespace orveltest {

// The value of a session's future, handed over on this (the GUI) thread the way the app gets it;
// the event loop keeps turning meanwhile. None when nothing arrived within the deadline.
template <typename T>
std::optional<T> await(const QFuture<T>& future, int timeoutMs = 120000) {
    QObject context;
    std::optional<T> value;
    CoreCallExecutor::deliver(future, &context, [&value](T v) { value = std::move(v); });
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;  // bounds each wait, so the deadline is seen
    wake.start(20);
    while (!value && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return value;
}

// Turns the event loop until the condition holds or the deadline passes.
template <typename Pred>
bool waitUntil(Pred&& done, int timeoutMs = 120000) {
    QDeadlineTimer deadline(timeoutMs);
    QTimer wake;
    wake.start(20);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

}  // namespace orveltest
