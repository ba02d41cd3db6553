#pragma once

#include <gtest/gtest.h>

#include <QFuture>

namespace orveltest {

// Waits for the future's one result (its default when there is none, which fails the test).
template <typename T>
T resultOf(QFuture<T> f) {
    f.waitForFinished();
    EXPECT_EQ(f.resultCount(), 1);
    return f.resultCount() ? f.result() : T{};
}

}  // namespace orveltest
