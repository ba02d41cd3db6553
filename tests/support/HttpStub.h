#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include "support/Loopback.h"

#include <QSslCertificate>
#include <QSslKey>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace orveltest {

// A scripted HTTP/1.1 server on loopback that records every request exactly as it arrived (the
// request line's target undecoded, headers in order, duplicates kept) and answers from a queue of
// actions, or with the default once the queue is empty. Connections are kept alive. A reply to
// HEAD states its body's length and sends no body, as a server does.
class HttpStub {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request {
        QByteArray method;
        QByteArray target;  // path and query as sent
        Headers headers;
        QByteArray body;

        std::optional<QByteArray> header(const QByteArray& name) const;
        int count(const QByteArray& name) const;
    };

    struct Action {
        int status = 200;
        Headers headers;
        QByteArray body;
        bool hangUp = false;  // close the connection without a reply
        int delayMs = 0;      // held back this long, so requests can be seen overlapping
        // How the body goes out. The stated Content-Length is always the whole body's (none
        // when chunked).
        bool chunked = false;
        qsizetype cutAfter = -1;  // >= 0: only this many body bytes, then the connection closes
        bool stall = false;       // with cutAfter: the connection stays open, silent, instead
        int dripMs = 0;           // the body in pieces of dripBytes, this far apart
        int dripBytes = 1;
        bool endless = false;  // chunked, the body repeated until the client goes away
        bool raw = false;      // the body alone, no status line or headers, then closed
        bool silent = false;   // no answer at all; the connection stays open until the client goes
    };
    static Action reply(int status, const QByteArray& body = {}, const Headers& headers = {});
    static Action hangUp();
    // 200 with the body cut after `after` bytes: closed, or left open and silent.
    static Action cut(const QByteArray& body, qsizetype after);
    static Action stalled(const QByteArray& body, qsizetype after);

    // A certificate and its key, for the TLS mode.
    struct Tls {
        QSslCertificate certificate;
        QSslKey key;
    };

    HttpStub();
    // Speaks HTTPS: every connection starts with a TLS handshake under this certificate. A
    // connection whose handshake fails is closed without reading a request.
    explicit HttpStub(const Tls& tls);
    ~HttpStub();
    HttpStub(const HttpStub&) = delete;
    HttpStub& operator=(const HttpStub&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", or "https://…" in the TLS mode
    QString origin() const;
    // Connections whose TLS handshake failed.
    int failedHandshakes() const { return failedHandshakes_; }

    void push(const Action& action);
    void setDefault(const Action& action);
    // Answers in place of the queue while set (none: the queue answers).
    using Responder = std::function<std::optional<Action>(const Request&)>;
    void setResponder(Responder responder);
    // Like setResponder, but called without the stub's lock and before it, so one request it
    // holds back does not hold up the others.
    void setUnlockedResponder(Responder responder);
    std::vector<Request> requests();

private:
    class Channel;
    class PlainChannel;
    class TlsChannel;

    void start();
    void acceptLoop();
    void serve(int fd);
    void serveOn(Channel& channel);
    // False once the client has gone (or the stub is closing).
    bool sendBody(Channel& channel, const Action& a);
    void forget(int fd);
    Action next(const Request& request);

    std::optional<Tls> tls_;
    std::atomic<int> failedHandshakes_{0};
    std::atomic<bool> closing_{false};
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    Responder unlockedResponder_;
    std::deque<Action> script_;
    Responder responder_;
    Action default_;
    std::vector<Request> requests_;
    std::vector<int> connections_;
    std::vector<std::thread> servers_;
};

// "http://127.0.0.1:<port>"
QString httpOrigin(int port);

// A certificate authority and a server certificate for 127.0.0.1 and localhost made with openssl
// in `folder`: ca.crt, server.crt and server.key.
struct TestCertificates {
    QSslCertificate authority;
    HttpStub::Tls server;
    bool ok = false;
};
TestCertificates makeTestCertificates(const QString& folder);

}  // namespace orveltest
