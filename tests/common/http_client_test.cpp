// The HTTP client against a scripted server on loopback: a reply counts only when its body came
// whole, a reply kept in memory stops at its cap with memory bounded, and a trickle ends at the
// overall deadline while a steady transfer longer than the idle time-out runs on.

#include "common/http/HttpClient.h"
#include "support/Futures.h"
#include "support/HttpStub.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <string>

namespace http_client_test {

namespace {

using orveltest::HttpStub;
using orveltest::resultOf;

HttpRequest get(const HttpStub& stub, int timeoutMs) {
    HttpRequest r;
    r.url = QUrl(stub.origin() + "/object");
    r.timeoutMs = timeoutMs;
    return r;
}

QStringList filesIn(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

QByteArray contentsOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// This process's resident set in KiB: now, or its peak since the last reset.
qint64 residentKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
    return -1;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

TEST(HttpClientReplies, OnlyABodyThatArrivedWholeIsAReply) {
    const QByteArray big(1000000, 'b');
    struct Row {
        const char* name;
        HttpStub::Action action;
        int status;  // 0: no reply
        HttpTransportError error;
    };
    HttpStub::Action chunkedWhole = HttpStub::reply(200, big);
    chunkedWhole.chunked = true;
    HttpStub::Action chunkedSilent = HttpStub::stalled(big, 1000);
    chunkedSilent.chunked = true;
    const Row rows[] = {
        {"whole, with its length", HttpStub::reply(200, big), 200, HttpTransportError::none},
        {"whole, chunked", chunkedWhole, 200, HttpTransportError::none},
        {"a refusal is still a reply", HttpStub::reply(404, "gone"), 404, HttpTransportError::none},
        {"closed after 1,000 of 1,000,000 bytes", HttpStub::cut(big, 1000), 0, HttpTransportError::other},
        {"silent after 1,000 bytes", HttpStub::stalled(big, 1000), 0, HttpTransportError::timeout},
        {"chunked, silent inside a chunk", chunkedSilent, 0, HttpTransportError::timeout},
    };
    for (const Row& row : rows) {
        for (const bool toFile : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (toFile ? " (to a file)" : " (in memory)"));
            // Qt may send a request again on its own when the connection closes early: every
            // answer is the row's.
            HttpStub stub;
            stub.setDefault(row.action);
            QTemporaryDir folder;
            HttpRequest request = get(stub, 1500);
            if (toFile) request.downloadFolder = folder.path();
            const HttpReply reply = resultOf(HttpClient::shared().send(request));
            EXPECT_EQ(reply.status, row.status);
            EXPECT_EQ(httpTransportErrorName(reply.error), httpTransportErrorName(row.error));
            if (row.status == 0) {
                EXPECT_TRUE(reply.body.isEmpty());
                EXPECT_TRUE(reply.bodyFile.isEmpty());
                EXPECT_TRUE(filesIn(folder.path()).isEmpty()) << filesIn(folder.path()).join(", ").toStdString();
            } else if (toFile) {
                EXPECT_EQ(contentsOf(reply.bodyFile), row.action.body);
                QFile::remove(reply.bodyFile);
            } else {
                EXPECT_EQ(reply.body, row.action.body);
            }
        }
    }
}

// A reply to HEAD states the length of a body that never follows: it ends at its headers, and
// the connection carries the next request.
TEST(HttpClientReplies, AReplyToHeadEndsAtItsHeaders) {
    HttpStub stub;
    stub.push(HttpStub::reply(200, "six by", {{"ETag", "\"t\""}}));
    stub.push(HttpStub::reply(200, "after"));
    HttpRequest head = get(stub, 20000);
    head.verb = "HEAD";
    QElapsedTimer timer;
    timer.start();
    const HttpReply described = resultOf(HttpClient::shared().send(head));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(described.status, 200);
    EXPECT_EQ(httpTransportErrorName(described.error), QStringLiteral("none"));
    EXPECT_EQ(described.header("Content-Length"), std::optional<QByteArray>("6"));
    EXPECT_EQ(described.header("ETag"), std::optional<QByteArray>("\"t\""));
    EXPECT_TRUE(described.body.isEmpty());
    const HttpReply next = resultOf(HttpClient::shared().send(get(stub, 20000)));
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, QByteArray("after"));
    const auto sent = stub.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "HEAD");
    EXPECT_EQ(sent[1].method, "GET");
}

TEST(HttpClientLimits, AnEndlessReplyInMemoryStopsAtItsCapWithMemoryBounded) {
    HttpStub stub;
    HttpStub::Action endless = HttpStub::reply(200, QByteArray(256 * 1024, 'e'));
    endless.endless = true;
    stub.push(endless);
    HttpRequest request = get(stub, 30000);
    request.maxMemoryBytes = 8 * 1024 * 1024;
    resetPeakResident();
    const qint64 before = residentKiB("VmRSS");
    const HttpReply reply = resultOf(HttpClient::shared().send(request));
    const qint64 grew = residentKiB("VmHWM") - before;
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.error, HttpTransportError::tooLarge);
    EXPECT_TRUE(reply.body.isEmpty());
    // The cap plus Qt's bounded read buffer and a copy in flight, far from what the server sent.
    EXPECT_LT(grew, 64 * 1024) << "peak resident set grew by " << grew << " KiB";
}

TEST(HttpClientLimits, ATrickleEndsAtTheDeadlineAndASteadyLongFileTransferRunsOn) {
    HttpStub::Action trickle = HttpStub::reply(200, QByteArray(100, 't'));
    trickle.dripMs = 300;  // well inside the idle time-out, 30 s in all
    HttpStub::Action steady = HttpStub::reply(200, QByteArray(2 * 1024 * 1024, 's'));
    steady.dripMs = 100;
    steady.dripBytes = 64 * 1024;  // 3.2 s in all, past the 2 s time-out
    // Faster than 16 KiB/s and never idle: a listing dripped so used to earn time without end.
    HttpStub::Action listing = HttpStub::reply(207, QByteArray(1024 * 1024, 'l'));
    listing.dripMs = 50;
    listing.dripBytes = 2 * 1024;  // 40 KiB/s, 25 s in all
    struct Row {
        const char* name;
        HttpStub::Action action;
        int timeoutMs;
        bool toFile;
        int status;
        qint64 atMostMs;
    };
    const Row rows[] = {
        {"trickle in memory", trickle, 1500, false, 0, 8000},
        {"trickle to a file", trickle, 1500, true, 0, 8000},
        {"steady to a file", steady, 2000, true, 200, 30000},
        // Kept in memory, a reply has the time-out as its whole limit however fast it drips.
        {"steady in memory", steady, 2000, false, 0, 8000},
        {"listing dripped fast enough", listing, 2000, false, 0, 8000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HttpStub stub;
        stub.push(row.action);
        QTemporaryDir folder;
        HttpRequest request = get(stub, row.timeoutMs);
        if (row.toFile) request.downloadFolder = folder.path();
        QElapsedTimer clock;
        clock.start();
        const HttpReply reply = resultOf(HttpClient::shared().send(request));
        EXPECT_LT(clock.elapsed(), row.atMostMs);
        EXPECT_EQ(reply.status, row.status);
        if (row.status == 0) {
            EXPECT_EQ(reply.error, HttpTransportError::timeout);
            EXPECT_TRUE(filesIn(folder.path()).isEmpty());
        } else {
            EXPECT_EQ(row.toFile ? contentsOf(reply.bodyFile) : reply.body, row.action.body);
            if (row.toFile) QFile::remove(reply.bodyFile);
        }
    }
}

}  // namespace http_client_test
