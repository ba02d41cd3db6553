// A session's lost flag is set by whichever operation learns the server is gone while others
// read it: eight threads at once, for the ThreadSanitizer run.

#include "connect/RemoteSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace remote_session_threads_test {

TEST(RemoteSessionThreads, TheLostFlagIsSetOnceAndReadSafelyFromEightThreads) {
    ConnectorRequest request;
    request.kind = ConnectionKind::sftp;
    auto session = std::make_shared<RemoteSession>(request, 42, 7);
    std::atomic<int> go{0};
    std::atomic<int> sawLostThenNot{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            ++go;
            while (go.load() < 8) std::this_thread::yield();
            bool seen = false;
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0 && i == 1000 + t) session->markLost();
                const bool lost = session->isLost();
                if (seen && !lost) ++sawLostThenNot;
                seen = seen || lost;
                EXPECT_EQ(session->handle(), 42);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(session->isLost());
    EXPECT_EQ(sawLostThenNot.load(), 0) << "once lost, never back";
}

}  // namespace remote_session_threads_test
