// Two SMB handles driven from two threads at once: each keeps its own context and files (also
// the ThreadSanitizer run's check of the backend's locking).
#include "XferTestSupport.h"
#include "qx.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace xfer_smb_threads_test {

using xfertest::Json;
using xfertest::reply;
using xfertest::str;

// Two threads each open a handle of their own and run up to five rounds of upload, download and
// listing in one shared folder. File names carry the worker's number, so the threads share the
// folder and the backend but no file. Each worker reports through its own string, which the main
// thread reads after the joins, so the test needs no lock.
TEST(SmbThreads, TwoHandlesFromTwoThreads) {
    const auto smb = orveltest::requirePeer("smbd");
    static xfertest::TempDir caches;
    ::setenv("XDG_CACHE_HOME", caches.path().c_str(), 1);
    const std::string root = smb.get("files");
    xfertest::TempDir dir(root);
    xfertest::chownLike(dir.path(), root);
    const std::string rel = dir.path().substr(root.size());
    xfertest::TempDir local;

    auto worker = [&](int n, std::string* failure) {
        const auto opened = reply(QXXferSMBOpen(smb.get("host").c_str(), smb.get("user").c_str(),
                                                smb.get("password").c_str(), "", "files", smb.port(), 30));
        if (opened["ok"] != true) {
            *failure = opened.dump();
            return;
        }
        const int64_t h = opened["handle"];
        const std::string mine = std::to_string(n);
        // Worker 1 sends 200001 times 'b' and worker 2 sends 200002 times 'c'. Data that crossed
        // between the handles would differ in both length and content.
        const std::string data(200000 + n, char('a' + n));
        xfertest::writeFile(local / ("up" + mine), data);
        // Stops at the first failure, which keeps its message, and still goes on to close the
        // handle.
        for (int round = 0; round < 5 && failure->empty(); ++round) {
            const std::string remote = rel + "/file" + mine;
            const auto up = reply(QXXferUpload(h, (local / ("up" + mine)).c_str(), remote.c_str()));
            const auto down = reply(QXXferDownload(h, remote.c_str(), (local / ("down" + mine)).c_str()));
            const auto listed = reply(QXXferList(h, rel.c_str()));
            if (up["ok"] != true || down["ok"] != true || listed["ok"] != true)
                *failure = up.dump() + down.dump() + listed.dump();
            else if (xfertest::readFile(local / ("down" + mine)) != data)
                *failure = "round " + std::to_string(round) + ": the download differs from the upload";
        }
        QXXferClose(h);
    };
    std::string f1, f2;
    std::thread t1(worker, 1, &f1);
    std::thread t2(worker, 2, &f2);
    t1.join();
    t2.join();
    EXPECT_EQ(f1, "");
    EXPECT_EQ(f2, "");
}

}  // namespace xfer_smb_threads_test
