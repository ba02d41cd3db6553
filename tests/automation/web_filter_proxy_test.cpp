// The hidden page's proxy against the webpages peer: it answers only its own engine, refuses
// private addresses by what a name resolves to (not by how it is spelled), connects to the address
// it checked, and leaves no thread or descriptor behind.
#include "automation/web/WebFilterProxy.h"
#include "support/OpenSockets.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <dirent.h>

namespace web_filter_proxy_test {

// Requests reach the proxy in two ways: fetchThrough uses Qt's own HTTP client, and rawExchange
// writes heads by hand where the exact bytes matter. The fixture starts a new proxy for each of
// its tests and gives two made-up names fixed addresses, so those cases need no real name lookup.
// Whether a refused request got out is judged by the peer's log as well as by the proxy's answer.
// The last test works without the fixture, because it counts threads and sockets around whole
// start and stop cycles.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
};

// Runs one GET to its end in a local event loop. Without signIn the proxy gets no user or
// password. The status stays 0 when the reply carries no HTTP status, so a test can tell a refusal
// by status from a failed connection.
Fetched fetchThrough(const WebFilterProxy& proxy, const QString& url, bool signIn) {
    QNetworkAccessManager nam;
    QNetworkProxy p(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());
    if (signIn) {
        p.setUser(proxy.user());
        p.setPassword(proxy.secret());
    }
    nam.setProxy(p);
    QNetworkRequest request{QUrl(url)};
    // A stalled transfer is aborted after 20 seconds, which also emits finished and so ends the
    // loop below.
    request.setTransferTimeout(20000);
    QNetworkReply* reply = nam.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched f{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return f;
}

// Sends raw bytes to the proxy and reads until it closes or the limit passes.
QByteArray rawExchange(quint16 port, const QByteArray& request, const QByteArray& thenSend = {}) {
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!s.waitForConnected(10000)) return {};
    s.write(request);
    QByteArray got;
    QElapsedTimer t;
    t.start();
    // With nothing more to send this starts out true, and the second write is skipped.
    bool sentMore = thenSend.isEmpty();
    while (t.elapsed() < 15000) {
        // Waiting in slices of half a second lets the loop notice both a closed connection and the
        // 15 second limit; a quiet but open connection is simply waited on again.
        if (!s.waitForReadyRead(500)) {
            if (s.state() != QAbstractSocket::ConnectedState) break;
            continue;
        }
        got += s.readAll();
        // The second part is held back until a blank line ends the proxy's first answer, because
        // bytes meant for a tunnel must not go out before it is open. It is sent once.
        if (!sentMore && got.contains("\r\n\r\n")) {
            s.write(thenSend);
            sentMore = true;
        }
    }
    got += s.readAll();
    return got;
}

QByteArray peerLog() {
    QFile f(QString::fromLocal8Bit(qgetenv("ORVEL_PEERS_DIR")) + QStringLiteral("/webpages/server.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The kernel lists one numeric entry per thread of this process; the dot entries are skipped.
int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

class WebFilterProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto peer = orveltest::requirePeer("webpages");
        port_ = peer.port();
        ASSERT_TRUE(proxy_.start());
        proxy_.setResolverOverrides(
            {{QStringLiteral("public.test"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
             {QStringLiteral("outside.test"),
              {QHostAddress(QStringLiteral("8.8.8.8")), QHostAddress(QStringLiteral("10.0.0.1"))}}});
    }
    QString url(const QString& host, const QString& path) const {
        // The path is filled in last, so percent signs inside it are not taken for further
        // placeholders.
        return QStringLiteral("http://%1:%2/%3").arg(host).arg(port_).arg(path);
    }
    WebFilterProxy proxy_;
    int port_ = 0;
};

TEST_F(WebFilterProxyTest, OnlyTheEngineWithItsSignInIsServed) {
    // Private hosts are allowed here so that a refusal can only come from the sign-in, not from
    // the loopback address.
    proxy_.setPrivateHostsAllowed(true);
    EXPECT_EQ(fetchThrough(proxy_, url(QStringLiteral("127.0.0.1"), QStringLiteral("blank.html")), false).error,
              QNetworkReply::ProxyAuthenticationRequiredError);
    // A sign-in that is present but does not match gets the same 407 as a missing one.
    const QByteArray wrong =
        rawExchange(proxy_.port(), "GET " + url(QStringLiteral("127.0.0.1"), QStringLiteral("blank.html")).toLatin1() +
                                       " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic b3J2ZWw6eA==\r\n\r\n");
    EXPECT_TRUE(wrong.startsWith("HTTP/1.1 407")) << wrong.toStdString();
    const Fetched ok = fetchThrough(proxy_, url(QStringLiteral("127.0.0.1"), QStringLiteral("blank.html")), true);
    EXPECT_EQ(ok.error, QNetworkReply::NoError);
    EXPECT_TRUE(ok.body.contains("<title>Blank</title>"));
}

TEST_F(WebFilterProxyTest, PrivateAddressesAreRefusedByWhatANameResolvesTo) {
    struct Case {
        const char* host;
        bool allowed;
        bool reaches;
    };
    const Case cases[] = {
        {"127.0.0.1", false, false},    {"public.test", false, false},  // a public-looking name that resolves to loopback
        {"outside.test", false, false},  // one private address among public ones is enough
        {"localhost", false, false},    {"127.0.0.1", true, true},     {"public.test", true, true},
    };
    for (const Case& c : cases) {
        proxy_.setPrivateHostsAllowed(c.allowed);
        // The marker names the case, for example blank.html?case=public.test-0, so the peer's log
        // can be searched for this one request.
        const QString marker = QStringLiteral("blank.html?case=%1-%2").arg(QString::fromLatin1(c.host)).arg(c.allowed);
        const Fetched f = fetchThrough(proxy_, url(QString::fromLatin1(c.host), marker), true);
        EXPECT_EQ(f.error == QNetworkReply::NoError, c.reaches) << c.host << " allowed=" << c.allowed;
        if (!c.reaches) {
            EXPECT_EQ(f.status, 403) << c.host;
            EXPECT_FALSE(peerLog().contains(marker.toLatin1())) << c.host << " reached the peer";
        }
    }
    // The refusal is recorded under the name that was asked for, with its port, not under the
    // address it resolved to.
    EXPECT_TRUE(proxy_.refusals().contains(QStringLiteral("public.test:%1").arg(port_)));
}

TEST_F(WebFilterProxyTest, TunnelsGoToTheCheckedAddressOnly) {
    // The line carries its own line end, so a head is closed by adding one more.
    const QByteArray auth =
        "Proxy-Authorization: Basic " + (proxy_.user() + ":" + proxy_.secret()).toUtf8().toBase64() + "\r\n";
    const QByteArray connect =
        "CONNECT public.test:" + QByteArray::number(port_) + " HTTP/1.1\r\nHost: public.test\r\n" + auth + "\r\n";
    proxy_.setPrivateHostsAllowed(false);
    EXPECT_TRUE(rawExchange(proxy_.port(), connect).startsWith("HTTP/1.1 403"));
    proxy_.setPrivateHostsAllowed(true);
    // The inner request is HTTP/1.0 without keep-alive, so the server closes after the body and
    // the read ends before the time limit.
    const QByteArray through =
        rawExchange(proxy_.port(), connect, "GET /blank.html HTTP/1.0\r\nHost: public.test\r\n\r\n");
    EXPECT_TRUE(through.startsWith("HTTP/1.1 200 Connection established\r\n\r\n")) << through.left(200).toStdString();
    EXPECT_TRUE(through.contains("<title>Blank</title>"));

    // Heads that are not a browser's are refused before anything is resolved.
    EXPECT_TRUE(rawExchange(proxy_.port(), "GET " + QByteArray(70000, 'a') + "\r\n\r\n").startsWith("HTTP/1.1 431"));
    // This head and the next carry the right sign-in, so the 400 is about the request line itself:
    // here a scheme other than http, then a line with no target or version.
    EXPECT_TRUE(
        rawExchange(proxy_.port(), "GET ftp://public.test/ HTTP/1.1\r\n" + auth + "\r\n").startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(rawExchange(proxy_.port(), "BROKEN\r\n" + auth + "\r\n").startsWith("HTTP/1.1 400"));
}

TEST(WebFilterProxyLifetime, StoppingLeavesNoThreadOrDescriptor) {
    int threads = 0;
    int fds = 0;
    // The first cycle may start Qt's own lasting threads; the count is taken after it.
    for (int i = 0; i < 4; ++i) {
        // The baseline is read before the second cycle, so three more cycles run against it.
        if (i == 1) {
            threads = threadCount();
            fds = orveltest::openSockets();
        }
        WebFilterProxy proxy;
        ASSERT_TRUE(proxy.start());
        proxy.setPrivateHostsAllowed(true);
        QTcpSocket idle;  // a client that never finishes its head
        idle.connectToHost(QStringLiteral("127.0.0.1"), proxy.port());
        ASSERT_TRUE(idle.waitForConnected(5000));
        // No blank line follows, so the head is unfinished and stop() has to end a connection that
        // is still being read.
        idle.write("GET http://127.0.0.1/ HTTP/1.1\r\n");
        idle.waitForBytesWritten(1000);
        proxy.stop();
        // The client's own socket is closed as well, or it would count among those left over.
        idle.abort();
    }
    // Threads end a moment after they are joined; a thread left per proxy would stay.
    QElapsedTimer settle;
    settle.start();
    while (threadCount() > threads && settle.elapsed() < 5000) QThread::msleep(20);
    EXPECT_LE(threadCount(), threads);
    EXPECT_LE(orveltest::socketsSettleAt(fds), fds);
}

}  // namespace web_filter_proxy_test
