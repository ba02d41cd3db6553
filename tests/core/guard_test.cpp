// Faults inside exported functions and core threads: what the caller gets and what stderr says.
#include "guard.h"
#include "handles.h"

#include "StderrCapture.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

namespace guard_test {

namespace {

using coretest::StderrCapture;

// Sends faulting and ordinary work through the guards and core threads, then checks both places a
// fault shows: the reply the caller gets and the report on stderr. A StderrCapture is opened
// before the faulting work, and finish() hands over the report. Text from guardChar belongs to the
// caller, so a helper copies it and releases it with free; a null reply fails the test and reads
// as an empty string.
std::string take(char* text) {
    EXPECT_NE(text, nullptr);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Searching backwards from position 0 can match only at 0, so a prefix that turns up later in the
// text does not count.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(CoreGuard, JsonGuardAnswersTheSortedPanicReplyAndReportsOnStderr) {
    StderrCapture err;
    const std::string reply = take(qx::guardChar([]() -> std::string { throw std::runtime_error("boom"); }));
    const std::string report = err.finish();
    EXPECT_EQ(reply, R"({"error":"internal error in the connection core: boom","ok":false})");
    EXPECT_TRUE(startsWith(report, "orvel core: recovered panic: boom\n")) << report;
    // The stack follows: at least the frame of the guarded call.
    EXPECT_GT(report.size(), std::string("orvel core: recovered panic: boom\n").size() + 4);
}

TEST(CoreGuard, IntAndVoidGuardsAnswerZeroOrReturnAndReport) {
    {
        StderrCapture err;
        const int64_t value = qx::guardInt([]() -> int64_t { throw std::runtime_error("boom"); });
        EXPECT_EQ(value, 0);
        EXPECT_TRUE(startsWith(err.finish(), "orvel core: recovered panic: boom\n"));
    }
    {
        StderrCapture err;
        // Set just before the throw, to tell work that ran and faulted from work that was not
        // called at all.
        bool ran = false;
        qx::guardVoid([&] {
            ran = true;
            throw std::runtime_error("boom");
        });
        EXPECT_TRUE(ran);
        EXPECT_TRUE(startsWith(err.finish(), "orvel core: recovered panic: boom\n"));
    }
    // Without a fault the work's own result passes, and nothing is reported.
    StderrCapture err;
    EXPECT_EQ(qx::guardInt([] { return int64_t{7}; }), 7);
    EXPECT_EQ(take(qx::guardChar([] { return std::string(R"({"ok":true})"); })), R"({"ok":true})");
    EXPECT_EQ(take(qx::guardChar([] {
                  qx::Record r;
                  // The record keeps its members in the order they were added, so ok comes before
                  // handle here, while the panic reply has its keys sorted.
                  r.add("ok", true).add("handle", int64_t{3});
                  return r;
              })),
              R"({"ok":true,"handle":3})");
    EXPECT_EQ(err.finish(), "");
}

TEST(CoreGuard, EveryKindOfFaultBecomesAReply) {
    struct Case {
        const char* name;
        std::function<std::string()> work;
        std::string error;
    };
    // A std::exception gives its what() and a thrown C string its own text; an int such as 42
    // carries no message, so it becomes "unknown fault". A failed check adds its condition as
    // written, giving "arithmetic broke (1 + 1 == 3)".
    const Case cases[] = {
        {"std exception", []() -> std::string { throw std::out_of_range("index 9"); },
         "internal error in the connection core: index 9"},
        {"C text", []() -> std::string { throw "raw text"; }, "internal error in the connection core: raw text"},
        {"something else", []() -> std::string { throw 42; }, "internal error in the connection core: unknown fault"},
        {"failed check",
         []() -> std::string {
             QX_CHECK(1 + 1 == 3, "arithmetic broke");
             return "";
         },
         "internal error in the connection core: arithmetic broke (1 + 1 == 3)"},
    };
    for (const auto& c : cases) {
        StderrCapture err;
        const auto reply = nlohmann::json::parse(take(qx::guardChar(c.work)));
        err.finish();
        EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"error", c.error}})) << c.name;
    }
}

TEST(CoreGuard, FailedCheckReportsWhereItWasRaised) {
    StderrCapture err;
    // The reply is not compared here, but take still has to free it.
    take(qx::guardChar([]() -> std::string {
        QX_CHECK(false, "table lost its row");
        return "";
    }));
    const std::string report = err.finish();
    EXPECT_TRUE(startsWith(report, "orvel core: recovered panic: table lost its row (false)\n")) << report;
    EXPECT_NE(report.find("guard_test.cpp:"), std::string::npos) << report;
    EXPECT_NE(report.find("  #0 "), std::string::npos) << report;
}

struct Client {
    bool closed = false;
};

TEST(CoreGuard, HandleRegisteredBeforeAFaultStaysRegisteredAndCanBeClosed) {
    qx::HandleTable<Client> clients;
    int64_t handle = 0;
    StderrCapture err;
    const std::string reply = take(qx::guardChar([&]() -> std::string {
        // The number is stored through the reference before the throw, because the panic reply
        // does not carry it.
        handle = clients.add(std::make_shared<Client>());
        throw std::runtime_error("after registration");
    }));
    err.finish();
    EXPECT_EQ(reply, R"({"error":"internal error in the connection core: after registration","ok":false})");
    ASSERT_EQ(handle, 1);
    // This shared pointer keeps the Client alive after close drops it from the table, so its
    // closed flag can still be read.
    const auto client = clients.find(handle);
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(clients.close(handle, [](Client& c) { c.closed = true; }));
    EXPECT_TRUE(client->closed);
    EXPECT_EQ(clients.find(handle), nullptr);
}

TEST(CoreThreads, FaultEndsOnlyItsThreadAndNamesTheLiveOnes) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    bool keeperStarted = false;
    std::thread keeper = qx::startThread("keepalive-3", [&] {
        std::unique_lock lock(mu);
        keeperStarted = true;
        cv.notify_all();
        // Waiting gives up mu, which lets the main thread in; the predicate also covers a release
        // set before the wait began.
        cv.wait(lock, [&] { return release; });
    });
    {
        std::unique_lock lock(mu);
        // The keeper must be running before the reader faults, or its name could be absent from
        // the report.
        cv.wait(lock, [&] { return keeperStarted; });
    }

    StderrCapture err;
    bool after = false;
    std::thread reader = qx::startThread("shell-reader", [&] {
        throw std::runtime_error("stream broke");
        after = true;
    });
    reader.join();
    const std::string report = err.finish();

    EXPECT_FALSE(after);
    EXPECT_TRUE(startsWith(report, "orvel core: recovered panic: stream broke\n")) << report;
    EXPECT_NE(report.find("in core thread \"shell-reader\""), std::string::npos) << report;
    const auto live = report.find("live core threads: ");
    ASSERT_NE(live, std::string::npos) << report;
    // The search starts at the list's heading, so a mention earlier in the report does not count.
    EXPECT_NE(report.find("keepalive-3", live), std::string::npos) << report;

    // The other thread is untouched and still counted as live; both leave the list when done.
    EXPECT_EQ(qx::liveThreadNames(), std::vector<std::string>{"keepalive-3"});
    {
        std::lock_guard lock(mu);
        // Changed under mu so the keeper cannot test the predicate, miss the change and then sleep
        // through the notify.
        release = true;
    }
    cv.notify_all();
    keeper.join();
    EXPECT_TRUE(qx::liveThreadNames().empty());
}

TEST(CoreThreads, ThreadWithoutFaultRunsItsWork) {
    int result = 0;
    std::thread t = qx::startThread("worker", [&] { result = 42; });
    t.join();
    EXPECT_EQ(result, 42);
    EXPECT_TRUE(qx::liveThreadNames().empty());
}

}  // namespace

}  // namespace guard_test
