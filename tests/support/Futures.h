#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFuture>
#include <QThread>

namespace orveltest {

// Waits for the future's one result (its default when there is none, which fails the test).
template <typename T>
T resultOf(QFuture<T> f) {
    f.waitForFinished();
    EXPECT_EQ(f.resultCount(), 1);
    return f.resultCount() ? f.result() : T{};
}

// Polls until the condition holds (generous: a loaded machine).
template <typename F>
bool eventually(F condition, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(10);
    }
    return true;
}

}  // namespace orveltest
