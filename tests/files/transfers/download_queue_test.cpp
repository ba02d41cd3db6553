// Queueing downloads over a store in memory: counting sessions are bounded.

#include "TransferPeerSupport.h"

#include <atomic>

namespace download_queue_test {

using namespace transfertest;

namespace {

// Connects only when released, and records how many connects wait at once.
class HeldConnects : public StandInBackend {
public:
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        const int now = ++waiting;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        while (!released) QThread::msleep(5);
        --waiting;
        return StandInBackend::connect(request);
    }
    std::atomic<int> waiting{0}, most{0};
    std::atomic<bool> released{false};
};

TEST(DownloadQueue, AtMostTwoCountingSessionsAtOnce) {
    auto backend = std::make_shared<HeldConnects>();
    for (const char* f : {"/a", "/b", "/c", "/d"}) backend->folder(f, {StandInBackend::file(f, "x", 3)});
    BrowserFixture browser(ConnectionKind::sftp, backend);
    // A job without work holds the queue: only the counting runs.
    TransferJob::Setup blocker;
    blocker.name = "blocker";
    browser.center().queue(new TransferJob(blocker), {}, std::make_shared<TransferInterrupt>());
    FileTransfers::download(
        *browser.model, ConnectionKind::sftp, ConnectorRequest{},
        {dragItem("/a", "a", true), dragItem("/b", "b", true), dragItem("/c", "c", true), dragItem("/d", "d", true)},
        QUrl::fromLocalFile(browser.dir.path()));
    ASSERT_TRUE(browser.queued(5));
    ASSERT_TRUE(settle([&] { return backend->waiting == 2; }));
    drain(300);
    EXPECT_EQ(backend->most, 2);
    backend->released = true;
    ASSERT_TRUE(settle([&] {
        for (TransferJob* j : browser.center().jobs().mid(1))
            if (j->total() != 3) return false;
        return true;
    }));
    EXPECT_EQ(backend->most, 2);
}

}  // namespace

}  // namespace download_queue_test
