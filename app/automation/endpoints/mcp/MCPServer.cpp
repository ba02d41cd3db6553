/*
 * Accepts HTTP requests that carry JSON-RPC messages and answers one request per connection, over
 * plain TCP on loopback and, when asked, over TLS on the network. Each listener has one thread
 * that polls its sockets and holds a new connection until its head has arrived; the connection
 * then moves to a thread of its own, which reads the body, has the messages handled and sends the
 * answer. Path, origin and token are judged on the head, before the body is waited for. Detached
 * threads hold a shared pointer to the server, so it lives until they end. One lock guards the
 * descriptors, the TLS context and the stop request, and a stop only signals: waiting for the
 * listeners to close is a separate call.
 */
#include "automation/endpoints/mcp/MCPServer.h"

#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/endpoints/mcp/ServerTLSIdentity.h"
#include "common/BoundedJson.h"
#include "common/DebugLog.h"
#include "common/text/UuidText.h"
#include "library/store/ModelContainer.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QUuid>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ServerJson = nlohmann::ordered_json;

// Size of one read on both the listener threads and the connection threads. It also scales the
// drain after an answer, which stops after four chunks, 262144 bytes.
constexpr qsizetype mcpReadChunk = 65536;
// How long a finished answer may take to leave, and to let the client read it.
constexpr int mcpSendTimeoutSeconds = 10;
// Bounds the reading that follows an answer, both for a refused connection in the poll loop and
// for an answered one on its own thread.
constexpr auto mcpDrainLimit = std::chrono::seconds(1);

// A status missing here gives an empty phrase, which still leaves a well-formed status line. A new
// status used in a response should get its phrase here too.
const char* mcpReasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "";
    }
}

// Text that is not valid UTF-8 would make dump throw, so bad bytes become the replacement
// character instead. Should dump still throw, the body is empty rather than the exception ending
// the connection's thread.
QByteArray mcpJsonText(const ServerJson& value) {
    try {
        return QByteArray::fromStdString(value.dump(-1, ' ', false, ServerJson::error_handler_t::replace));
    } catch (const ServerJson::exception&) {
        return QByteArray();
    }
}

// The id is null because these errors concern a body whose messages were not run, so there is no
// request id to answer to. The HTTP status is 400 whatever the JSON-RPC code is.
MCPServer::Response mcpJsonError(int code, const char* message) {
    ServerJson body;
    body["jsonrpc"] = "2.0";
    body["id"] = nullptr;
    body["error"] = {{"code", code}, {"message", message}};
    return {400, {{"Content-Type", "application/json"}}, mcpJsonText(body)};
}

// The same answer serves a missing and a wrong token, so it does not tell the client which it was.
// It is built once and shared by the threads, which only read it.
const MCPServer::Response& mcpUnauthorized() {
    static const MCPServer::Response response{
        401,
        {{"WWW-Authenticate", "Bearer realm=\"Orvel\""}, {"Content-Type", "text/plain; charset=utf-8"}},
        "authentication required"};
    return response;
}

// A 503 and not a 401, since the token has not been judged: the client should keep it and try
// again after the 60 seconds named in Retry-After.
const MCPServer::Response& mcpKeychainLocked() {
    static const MCPServer::Response response{
        503,
        {{"Retry-After", "60"}, {"Content-Type", "text/plain; charset=utf-8"}},
        "keyring locked: Orvel cannot read its secrets until the keyring is unlocked"};
    return response;
}

// A client's session id as sent: printable ASCII, at most 128 characters (it is kept in the
// sessions file); anything else counts as absent.
bool mcpUsableSessionID(const QString& id) {
    // The accepted id is echoed in the Mcp-Session-Id header, so the range 0x21 to 0x7E also keeps
    // spaces and line breaks out of the response head.
    if (id.isEmpty() || id.size() > 128) return false;
    for (QChar c : id)
        if (c.unicode() < 0x21 || c.unicode() > 0x7E) return false;
    return true;
}

// JSON nested deeper than any MCP message needs. Copying and writing such a value recurses once
// per level, so a body of a few megabytes of brackets would end the process on a thread's stack.
constexpr int mcpMaxNesting = 256;

// One send may take only part of the bytes, so the loop goes on from what was written. On a
// blocking socket with a send time-out, an expired wait shows up as an error other than EINTR and
// ends the sending.
bool mcpSendAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// Setting the descriptor to -1 makes a second call harmless and marks the slot as closed, which is
// what waitUntilClosed looks for.
void mcpClose(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// One connection's bytes: plain TCP, or TLS over a non-blocking socket.
class McpChannel {
public:
    // Kept apart from 0 (peer closed) and -1 (failed), so that the caller can check its deadline
    // and the stop flag and then read again.
    static constexpr ssize_t idle = -2;
    McpChannel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {
        if (!ssl_) {
            // On a plain socket the limit holds for each blocking send call. The TLS path cannot
            // use it, as its socket stays non-blocking, and keeps a deadline of its own in
            // sendAll.
            const timeval limit{mcpSendTimeoutSeconds, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        }
    }

    // Waits at most `sliceMs` for bytes: their count, 0 when the peer closed, -1 on failure,
    // `idle` when nothing came.
    ssize_t read(char* into, size_t size, int sliceMs) {
        // The plain socket is in blocking mode by the time it is read here, so poll has to come
        // first: recv alone could hold the thread past the slice.
        if (!ssl_) {
            pollfd watched{fd_, POLLIN, 0};
            const int ready = ::poll(&watched, 1, sliceMs);
            if (ready < 0) return errno == EINTR ? idle : -1;
            if (ready == 0) return idle;
            const ssize_t n = ::recv(fd_, into, size, 0);
            if (n < 0) return errno == EINTR || errno == EAGAIN ? idle : -1;
            return n;
        }
        // SSL_get_error also looks at the thread's error queue. An entry left there by an earlier
        // call would make a mere "try again" look like a failure, hence the clearing before each
        // SSL call.
        ERR_clear_error();
        // TLS reads before it polls, the reverse of the plain path: OpenSSL may already hold
        // decrypted bytes, and poll on the socket would not report those.
        const int n = SSL_read(ssl_, into, int(std::min<size_t>(size, INT_MAX)));
        if (n > 0) return n;
        switch (SSL_get_error(ssl_, n)) {
        case SSL_ERROR_WANT_READ:
            return wait(POLLIN, sliceMs) ? idle : -1;
        case SSL_ERROR_WANT_WRITE:
            return wait(POLLOUT, sliceMs) ? idle : -1;
        // The peer sent its TLS close notice, which counts as an orderly end like a plain recv of
        // 0. A connection cut without that notice ends in the default case as a failure.
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        default:
            return -1;
        }
    }

    // Sends the whole answer or returns false. A TLS write that must be retried has to be repeated
    // with the same data, and it is: `written` moves only after a success, so the next round
    // passes the same pointer and length.
    bool sendAll(const QByteArray& bytes) {
        if (!ssl_) return mcpSendAll(fd_, bytes);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(mcpSendTimeoutSeconds);
        qsizetype written = 0;
        while (written < bytes.size()) {
            ERR_clear_error();
            size_t n = 0;
            if (SSL_write_ex(ssl_, bytes.constData() + written, size_t(bytes.size() - written), &n) == 1) {
                written += qsizetype(n);
                continue;
            }
            const int error = SSL_get_error(ssl_, 0);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            // This test must come before the waits below, since a negative time-out would make
            // poll wait without end.
            if (left.count() <= 0) return false;
            // TLS may need to read before it can write, so the direction to wait for comes from
            // OpenSSL and not from the fact that this is a send.
            if (error == SSL_ERROR_WANT_WRITE) {
                if (!wait(POLLOUT, int(left.count()))) return false;
            } else if (error == SSL_ERROR_WANT_READ) {
                if (!wait(POLLIN, int(left.count()))) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Closes only the sending side: the TLS close notice first, then the socket's write half. The
    // receiving side stays open so that serve can still read what the client sends.
    void endSending() {
        if (ssl_) {
            ERR_clear_error();
            SSL_shutdown(ssl_);
        }
        ::shutdown(fd_, SHUT_WR);
    }

private:
    // True also when the time ran out with no event; only a failing poll gives false. Callers
    // simply try the SSL call again and judge the time themselves.
    bool wait(short events, int ms) {
        pollfd watched{fd_, events, 0};
        return ::poll(&watched, 1, ms) >= 0 || errno == EINTR;
    }

    int fd_;
    SSL* ssl_;
};

// The mask belongs to one thread, so each thread that writes TLS calls this before its first SSL
// call. Plain sockets do without it because their sends pass MSG_NOSIGNAL.
void mcpBlockPipeSignal() {
    // OpenSSL writes with write(2): a client gone mid-answer must not raise SIGPIPE. The signal
    // stays pending on this thread alone and goes with it.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
}

}  // namespace

// One accepted connection: while its head arrives it waits in its listener's poll loop, which
// costs no thread, so connections that send nothing cannot take the places of those that do.
struct MCPServer::Arrival {
    int fd = -1;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
    // The peer's address as text, from clientKey; failed tokens are counted under it.
    QString key;
    // The limit for the whole request, set at accept and carried on to serve, so moving to a
    // thread does not give the client fresh time. The head has its own limit, which is no later
    // than this one.
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point headDeadline;
    bool handshaken = false;
    // The event the poll loop waits for on this connection. It turns to POLLOUT when TLS has to
    // write before it can go on.
    short want = POLLIN;
    // All the bytes received so far, the start of the body included. It travels with the
    // connection to its thread, and the reader is fed the whole buffer each time, not just the new
    // part.
    QByteArray buffer;
    HTTPRequestReader reader;
    // The result of the latest feed. serve starts from it, so a request that arrived whole in the
    // poll loop is answered without another read.
    HTTPRequest::Parse parsed;
    // Answered 503: what it still sends is read and dropped until it closes or this passes.
    std::optional<std::chrono::steady_clock::time_point> drainUntil;

    ~Arrival() {
        // The SSL object refers to the descriptor without owning it, so it is freed first. Left to
        // the member's own destructor, it would outlive the close below.
        ssl.reset();
        if (fd >= 0) ::close(fd);
    }
    // Reads what there is; false when the connection failed or the peer closed (`ended` says
    // the peer closed its side, after what it sent).
    bool readAvailable(char* chunk, size_t size, bool* ended) {
        *ended = false;
        // Reads until the socket would block. For TLS this matters: bytes left inside OpenSSL
        // would not make the socket readable again, and the connection could wait for an event
        // that does not come.
        for (;;) {
            ssize_t n = 0;
            if (!ssl) {
                n = ::recv(fd, chunk, size, MSG_DONTWAIT);
                // Nothing more to read for now is a success: the connection stays in the loop and
                // is polled again.
                if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            } else {
                ERR_clear_error();
                const int got = SSL_read(ssl.get(), chunk, int(std::min<size_t>(size, INT_MAX)));
                if (got <= 0) {
                    const int error = SSL_get_error(ssl.get(), got);
                    if (error == SSL_ERROR_WANT_READ)
                        want = POLLIN;
                    else if (error == SSL_ERROR_WANT_WRITE)
                        want = POLLOUT;
                    else {
                        *ended = error == SSL_ERROR_ZERO_RETURN;
                        return false;
                    }
                    return true;
                }
                n = got;
            }
            if (n == 0) {
                *ended = true;
                return false;
            }
            // While a refused connection drains, its bytes are dropped here, so it costs no more
            // memory however much it sends.
            if (!drainUntil) buffer.append(chunk, n);
            // A head is never longer than this; the reader refuses it then.
            if (buffer.size() > HTTPRequest::maxHeaderBytes + qsizetype(size)) return true;
        }
    }
    // The head, or what ends the wait for it, has come.
    bool headDone() {
        // True for a complete or malformed request, and also when the head is whole but the body
        // is not. A POST with a long body thus leaves the poll loop as soon as its head is in, and
        // its thread waits for the rest.
        parsed = reader.feed(buffer);
        return parsed.kind != HTTPRequest::Kind::needMore || reader.bodyStart().has_value();
    }
};

std::shared_ptr<MCPServer> MCPServer::make(ModelContainer* container, const QString& token, Options options) {
    // The object must be owned by a shared_ptr, because listen, admit and the network start call
    // shared_from_this or weak pointers made from it.
    return std::shared_ptr<MCPServer>(new MCPServer(container, token, std::move(options)));
}

// The parameter has been moved from after the first initializer, so the handler and the throttle
// read options_. That member must therefore stay declared before them in the class, as members are
// built in declaration order.
MCPServer::MCPServer(ModelContainer* container, const QString& token, Options options)
    : options_(std::move(options)),
      token_(token),
      container_(container),
      handler_(container, options_.sessionStore ? *options_.sessionStore : MCPSessions::defaultLocation(),
               options_.dispatch),
      throttle_(5, std::chrono::seconds(30), options_.clock) {}

MCPServer::~MCPServer() = default;

// Opens the loopback listener and reports the outcome once, on the calling thread, before it
// returns. Success means that the socket is bound and its thread started.
void MCPServer::start(int port, const Report& report) {
    if (port < 1 || port > 65535) {
        report({StartResult::Kind::failed, QStringLiteral("Invalid port")});
        return;
    }
    debugLog(LogCategory::app,
             [port]() -> QString { return QStringLiteral("MCP server starting on 127.0.0.1:%1").arg(port); });
    const int listenFD = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFD < 0) {
        report({StartResult::Kind::failed, QStringLiteral("Couldn\u2019t bind port %1; it may be in use").arg(port)});
        return;
    }
    // Lets a restarted server bind the port again while closed connections of the previous run
    // still linger in the system.
    const int reuse = 1;
    ::setsockopt(listenFD, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    // Bound to the loopback address alone, so other machines cannot reach this listener; network
    // access has its own socket and TLS.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFD, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFD, 64) != 0) {
        // The error text is taken before the close, which could change errno.
        const QString message = QString::fromLocal8Bit(std::strerror(errno));
        ::close(listenFD);
        report({StartResult::Kind::failed, message});
        return;
    }
    QString failure;
    // listen takes over the socket and closes it when it fails, so it is not closed here.
    if (!listen(Transport::loopback, listenFD, &failure)) {
        report({StartResult::Kind::failed, failure});
        return;
    }
    boundPort_ = port;
    report({StartResult::Kind::listening, QString()});
}

void MCPServer::start(int port, int networkPort, bool allowsNetworkAccess, const Report& report) {
    start(port, report);
    // boundPort_ is still 0 when the loopback start failed, and then no network listener is tried.
    // `report` may be called a second time, from the worker thread, if the network part fails; its
    // success is only logged and shown by boundNetworkPort_.
    if (boundPort_ == 0 || !allowsNetworkAccess || networkPort < 1 || networkPort > 65535) return;
    // Making the identity may take a while, and the secret store blocks: a worker of its own,
    // which gives up when the server has gone meanwhile.
    std::weak_ptr<MCPServer> weak = shared_from_this();
    auto source = options_.identity;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Counted before the worker starts, so waitUntilClosed cannot find everything closed while
        // a listener is still on its way. Each path on which the server still exists takes the
        // count back through pendingListenerSettled.
        ++pendingListeners_;
    }
    try {
        std::thread([weak, source, networkPort, report] {
            pthread_setname_np(pthread_self(), "orvel.mcp.tls");
            // Made before the weak pointer is locked, so a slow identity does not keep the server
            // alive. `source` is a copy for the same reason: options_ may be gone by now.
            std::shared_ptr<const ServerTLSIdentity> identity = source ? source() : serverTLSIdentity();
            std::shared_ptr<MCPServer> self = weak.lock();
            if (!self) return;
            // Only an early way out. A stop that comes after this test is caught in listen, under
            // the lock.
            if (!self->stopped_) self->startNetworkListener(identity, networkPort, report);
            self->pendingListenerSettled();
        }).detach();
    } catch (const std::system_error&) {
        pendingListenerSettled();
        report(
            {StartResult::Kind::failed, QStringLiteral("Couldn\u2019t create the TLS certificate for network access")});
    }
}

// The count changes under the lock that waitUntilClosed holds while it tests its condition, so the
// wake-up cannot be missed.
void MCPServer::pendingListenerSettled() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        --pendingListeners_;
    }
    listenersClosed_.notify_all();
}

void MCPServer::startNetworkListener(const std::shared_ptr<const ServerTLSIdentity>& identity, int networkPort,
                                     const Report& report) {
    // Without an identity the context stays null and the check below reports the failure. OpenSSL
    // takes its own references to the certificate and key, so the identity may be released once
    // they are set.
    std::shared_ptr<SSL_CTX> context(identity ? SSL_CTX_new(TLS_server_method()) : nullptr, SSL_CTX_free);
    // No client certificate is asked for.
    if (!context || SSL_CTX_use_certificate(context.get(), identity->certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(context.get(), identity->key()) != 1 || SSL_CTX_check_private_key(context.get()) != 1) {
        report(
            {StartResult::Kind::failed, QStringLiteral("Couldn\u2019t create the TLS certificate for network access")});
        return;
    }
    // Clients prove who they are with the bearer token in the request head, not with a
    // certificate.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // TLS 1.2 and later; on 1.2 only forward-secret AEAD suites (TLS 1.3's are all of that kind).
    if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context.get(), "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL") !=
            1) {
        report(
            {StartResult::Kind::failed, QStringLiteral("Couldn\u2019t create the TLS certificate for network access")});
        return;
    }
    const QString bindFailure =
        QStringLiteral("Couldn\u2019t bind port %1 for network access; it may be in use").arg(networkPort);
    const int reuse = 1;
    // One dual-stack socket; IPv4 alone where the system has no IPv6.
    int listenFD = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool bound = false;
    if (listenFD >= 0) {
        // Turning IPV6_V6ONLY off lets this one socket take IPv4 peers too. They appear as
        // IPv4-mapped IPv6 addresses, which clientKey turns back into the IPv4 form.
        const int off = 0;
        ::setsockopt(listenFD, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(listenFD, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(uint16_t(networkPort));
        address.sin6_addr = in6addr_any;
        // A failed bind here does not lead to the IPv4 branch; that one is taken only when the
        // system cannot create an IPv6 socket at all.
        bound = ::bind(listenFD, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    } else if (errno == EAFNOSUPPORT) {
        listenFD = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFD >= 0) {
            ::setsockopt(listenFD, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(networkPort));
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            bound = ::bind(listenFD, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        }
    }
    if (!bound || ::listen(listenFD, 64) != 0) {
        mcpClose(listenFD);
        report({StartResult::Kind::failed, bindFailure});
        return;
    }
    {
        // Must be set before listen starts the thread, because acceptLoop copies the context once,
        // at its start.
        std::lock_guard<std::mutex> hold(lock_);
        tls_ = context;
    }
    QString failure;
    if (!listen(Transport::network, listenFD, &failure)) {
        report({StartResult::Kind::failed, failure});
        return;
    }
    boundNetworkPort_ = networkPort;
    debugLog(LogCategory::app, [networkPort]() -> QString {
        return QStringLiteral("MCP network listener starting on port %1 (TLS)").arg(networkPort);
    });
}

// Owns listenFD from the call on: it is closed on each failing path, and by acceptLoop otherwise.
// The slot, 0 for loopback and 1 for network, indexes the arrays for descriptors, wake pipes and
// connection counts.
bool MCPServer::listen(Transport transport, int listenFD, QString* failure) {
    const int slot = transport == Transport::loopback ? 0 : 1;
    int pipeEnds[2] = {-1, -1};
    // The pipe lets stop wake a thread that sits in poll: the loop watches the read end, and stop
    // writes to the other.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ::close(listenFD);
        *failure = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int wakeRead = pipeEnds[0];
    {
        std::lock_guard<std::mutex> hold(lock_);
        // stop sets this flag and writes to the pipes under the same lock. Either this listener
        // sees the flag and gives up, or its pipe is registered in time for stop to write to it;
        // no listener slips in between.
        if (stopRequested_) {
            ::close(listenFD);
            ::close(pipeEnds[0]);
            ::close(pipeEnds[1]);
            *failure = QStringLiteral("stopped");
            return false;
        }
        listenFD_[slot] = listenFD;
        wakeWrite_[slot] = pipeEnds[1];
    }
    try {
        // The captured pointer keeps the server alive while the loop runs, so dropping the last
        // outside reference does not end a running server. stop has to be called for that.
        std::thread([self = shared_from_this(), transport, listenFD, wakeRead] {
            pthread_setname_np(pthread_self(), "orvel.mcp.serve");
            self->acceptLoop(transport, listenFD, wakeRead);
        }).detach();
    } catch (const std::system_error&) {
        {
            // Undoes the registration, so that a later stop or waitUntilClosed finds the slot
            // empty.
            std::lock_guard<std::mutex> hold(lock_);
            mcpClose(listenFD_[slot]);
            mcpClose(wakeWrite_[slot]);
            ::close(wakeRead);
        }
        listenersClosed_.notify_all();
        *failure = QStringLiteral("Couldn\u2019t start the server\u2019s thread.");
        return false;
    }
    return true;
}

// Signals and returns without waiting. Connections still waiting for their head are closed
// unanswered, and those reading a body give up at their next slice, while a request already being
// handled runs on to its answer.
void MCPServer::stop() {
    stopped_ = true;
    std::lock_guard<std::mutex> hold(lock_);
    stopRequested_ = true;
    for (int wake : wakeWrite_) {
        if (wake < 0) continue;
        // The value does not matter and the byte is not read back: the pipe merely becomes
        // readable, which ends the loop.
        const char zero = 0;
        while (::write(wake, &zero, 1) < 0 && errno == EINTR) {
        }
    }
}

void MCPServer::acceptLoop(Transport transport, int listenFD, int wakeRead) {
    const int slot = transport == Transport::loopback ? 0 : 1;
    std::shared_ptr<SSL_CTX> context;
    if (transport == Transport::network) {
        // Handshakes, refusals and TLS close notices are written on this thread, so it needs the
        // signal blocked as much as the connection threads do.
        mcpBlockPipeSignal();
        std::lock_guard<std::mutex> hold(lock_);
        context = tls_;
    }
    // The head gets no more time than the whole request: with 10 seconds for the head and 5 for
    // the request, the head has 5.
    const auto headLimit = std::min(options_.headTimeout, options_.requestTimeout);
    std::vector<std::unique_ptr<Arrival>> waiting;
    std::vector<pollfd> watched;
    std::vector<char> chunk(static_cast<size_t>(mcpReadChunk));
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // A head that has not come in time, and a refused connection done draining, are closed.
        std::erase_if(waiting, [&](const std::unique_ptr<Arrival>& a) {
            return now >= (a->drainUntil ? *a->drainUntil : a->headDeadline);
        });
        pending_[slot] = int(waiting.size());
        // Sleeps until the nearest deadline, but at most 250 ms, so stopped_ is also looked at
        // regularly.
        auto next = now + std::chrono::milliseconds(250);
        // Entry 0 is the listener, entry 1 the wake pipe, and connection i sits at i + 2.
        // `waiting` must keep its order and size until the events below have been read, or they
        // would be matched to the wrong connections.
        watched.assign({{listenFD, POLLIN, 0}, {wakeRead, POLLIN, 0}});
        for (const auto& a : waiting) {
            watched.push_back({a->fd, a->want, 0});
            next = std::min(next, a->drainUntil ? *a->drainUntil : a->headDeadline);
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        // The cast drops fractions, so 0.4 ms left becomes 0. Raising that to 1 keeps the loop
        // from spinning until the deadline has passed.
        if (::poll(watched.data(), nfds_t(watched.size()), int(std::max<qint64>(wait, 1))) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[1].revents != 0 || stopped_) break;
        if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) break;

        // Indexes are only collected during the pass and acted on after it, since removing an
        // element at once would shift the ones behind it against `watched`.
        std::vector<size_t> ready;
        std::vector<size_t> gone;
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (watched[i + 2].revents == 0) continue;
            Arrival& a = *waiting[i];
            if (a.ssl && !a.handshaken) {
                ERR_clear_error();
                // The handshake goes forward one step per event, so a slow client does not hold up
                // the others. Its time counts against the head deadline.
                const int done = SSL_accept(a.ssl.get());
                if (done != 1) {
                    const int error = SSL_get_error(a.ssl.get(), done);
                    if (error == SSL_ERROR_WANT_READ)
                        a.want = POLLIN;
                    else if (error == SSL_ERROR_WANT_WRITE)
                        a.want = POLLOUT;
                    else
                        gone.push_back(i);
                    continue;
                }
                // Goes straight on to reading: the request may have arrived together with the end
                // of the handshake and sit inside OpenSSL, where poll would not show it.
                a.handshaken = true;
                a.want = POLLIN;
            }
            bool ended = false;
            if (!a.readAvailable(chunk.data(), chunk.size(), &ended)) {
                // A request sent whole before the client closed its side is still answered.
                if (ended && !a.drainUntil && a.headDone())
                    ready.push_back(i);
                else
                    gone.push_back(i);
                continue;
            }
            if (!a.drainUntil && a.headDone()) ready.push_back(i);
        }
        std::vector<std::unique_ptr<Arrival>> admitted;
        // Moving out leaves a null pointer behind, and the closed ones are reset to null as well,
        // so the one erase below removes both kinds.
        for (size_t i : ready) admitted.push_back(std::move(waiting[i]));
        for (size_t i : gone) waiting[i].reset();
        std::erase_if(waiting, [](const std::unique_ptr<Arrival>& a) { return !a; });
        for (auto& a : admitted)
            if (std::unique_ptr<Arrival> refused = admit(std::move(a), transport))
                waiting.push_back(std::move(refused));

        // One connection is accepted per round. Others in the queue keep the listener readable, so
        // the next poll returns at once for them.
        if ((watched[0].revents & POLLIN) == 0) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int client =
            ::accept4(listenFD, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
            // Out of descriptors or memory, the connection stays queued and the listener stays
            // readable, which would make the loop spin. It rests for up to 100 ms on the wake pipe
            // alone, so a stop still gets through.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(watched.data() + 1, 1, 100);
            continue;
        }
        auto arrival = std::make_unique<Arrival>();
        arrival->fd = client;
        arrival->key = clientKey(peer);
        arrival->deadline = std::chrono::steady_clock::now() + options_.requestTimeout;
        arrival->headDeadline = std::chrono::steady_clock::now() + headLimit;
        if (transport == Transport::network) {
            if (context) arrival->ssl.reset(SSL_new(context.get()));
            // Leaving here destroys the arrival, which frees its SSL object and closes the
            // client's socket.
            if (!arrival->ssl || SSL_set_fd(arrival->ssl.get(), client) != 1) continue;
        } else {
            arrival->handshaken = true;
        }
        // Past the bound, the connection that has waited longest for its head makes room.
        if (int(waiting.size()) >= options_.maxPendingConnections) {
            // New entries go to the back, so the first one that is not draining has waited
            // longest. Draining connections have their answer already and are given up only when
            // there is nothing else.
            const auto oldest =
                std::find_if(waiting.begin(), waiting.end(), [](const auto& a) { return !a->drainUntil; });
            waiting.erase(oldest != waiting.end() ? oldest : waiting.begin());
        }
        waiting.push_back(std::move(arrival));
        pending_[slot] = int(waiting.size());
    }
    waiting.clear();
    pending_[slot] = 0;
    {
        // Closed under the lock, so stop cannot write to a descriptor number that the system has
        // meanwhile given to something else.
        std::lock_guard<std::mutex> hold(lock_);
        mcpClose(listenFD_[slot]);
        mcpClose(wakeWrite_[slot]);
        ::close(wakeRead);
    }
    listenersClosed_.notify_all();
}

// Hands the connection to a thread and returns null, or answers with a refusal and returns the
// connection so that the loop can drain it. Null also comes back when the refusal could not be
// sent; the connection is closed then.
std::unique_ptr<MCPServer::Arrival> MCPServer::admit(std::unique_ptr<Arrival> arrival, Transport transport) {
    const int slot = transport == Transport::loopback ? 0 : 1;
    int limit = options_.maxConnections;
    // The loopback token is checked here, on the head alone: a request without it is answered
    // at once and never takes a place, however slowly its body would come; one with it has the
    // reserve too. A network client's token is checked on its thread (it reads the keychain).
    if (transport == Transport::loopback && arrival->reader.head()) {
        auto checked = checkHead(*arrival->reader.head(), arrival->key, transport);
        if (const auto* refused = std::get_if<Response>(&checked)) return refuse(std::move(arrival), *refused);
        // With 8 connections and 2 reserved, a loopback request with a valid token is taken while
        // fewer than 10 run. Network connections and requests without a readable head get 8.
        limit += options_.reservedConnections;
    }
    // Adding first and comparing the old value makes the claim one atomic step. With a limit of 4,
    // the fourth connection sees 3 and goes in; the fifth sees 4 and falls through to the
    // subtraction below.
    if (active_[slot].fetch_add(1) < limit) {
        // A raw pointer crosses into the thread so that the connection survives when the thread
        // cannot be started: the catch takes it back and the client still gets its 503.
        Arrival* handed = arrival.release();
        try {
            std::thread([self = shared_from_this(), handed, transport, slot] {
                pthread_setname_np(pthread_self(), "orvel.mcp.conn");
                self->serve(std::unique_ptr<Arrival>(handed), transport);
                // serve owns the connection, so its socket is closed before its place is given
                // back.
                self->active_[slot].fetch_sub(1);
            }).detach();
            return nullptr;
        } catch (const std::system_error&) {
            arrival.reset(handed);
        }
    }
    active_[slot].fetch_sub(1);
    // Over the cap: a short answer that tells the client when to come back, never a bare close.
    return refuse(std::move(arrival),
                  makeResponse(503, QStringLiteral("the server is busy; retry shortly"), {{"Retry-After", "1"}}));
}

// Runs on the listener's thread and so must not block: the answer gets one attempt. If it does not
// leave whole at once, the connection is closed instead of being retried.
std::unique_ptr<MCPServer::Arrival> MCPServer::refuse(std::unique_ptr<Arrival> arrival, const Response& response) {
    const QByteArray bytes = httpResponse(response);
    bool sent = false;
    if (arrival->ssl) {
        ERR_clear_error();
        size_t written = 0;
        sent = SSL_write_ex(arrival->ssl.get(), bytes.constData(), size_t(bytes.size()), &written) == 1 &&
               written == size_t(bytes.size());
        if (sent) SSL_shutdown(arrival->ssl.get());
    } else {
        sent =
            ::send(arrival->fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT) == bytes.size();
    }
    if (!sent) return nullptr;
    ::shutdown(arrival->fd, SHUT_WR);
    // What the client still sends is read, so that closing does not reset the answer away.
    arrival->drainUntil = std::chrono::steady_clock::now() + mcpDrainLimit;
    // A TLS handshake or read may have left this at POLLOUT; draining waits for input.
    arrival->want = POLLIN;
    return arrival;
}

// Waits for both listeners and for a network start still in progress, not for the threads of open
// connections. Returns false when the limit passes first.
bool MCPServer::waitUntilClosed(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    return listenersClosed_.wait_for(hold, limit,
                                     [this] { return pendingListeners_ == 0 && listenFD_[0] < 0 && listenFD_[1] < 0; });
}

void MCPServer::serve(std::unique_ptr<Arrival> arrival, Transport transport) {
    Arrival& a = *arrival;
    const int fd = a.fd;
    if (transport == Transport::network) mcpBlockPipeSignal();
    // A plain connection is written with blocking sends under a send time-out.
    if (!a.ssl) {
        // Accepted sockets are non-blocking for the poll loop. TLS keeps that mode, because
        // McpChannel waits by itself in whichever direction OpenSSL asks for.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    const auto deadline = a.deadline;
    McpChannel channel(fd, a.ssl.get());
    QByteArray& buffer = a.buffer;
    std::optional<Response> response;
    HTTPRequest::Parse parsed = a.parsed;
    char chunk[mcpReadChunk];
    // The head decides first, before any of the body is waited for.
    std::optional<Admitted> admitted;
    if (a.reader.head()) {
        // For the network this is the first look at the token. On loopback admit has checked it
        // already but kept only the verdict, so the check is repeated here to obtain the owner.
        auto checked = checkHead(*a.reader.head(), a.key, transport);
        if (auto* refused = std::get_if<Response>(&checked))
            response = std::move(*refused);
        else
            admitted = std::get<Admitted>(std::move(checked));
    }
    for (; !response;) {
        // Without a head that was checked beforehand the request takes the route path, which does
        // the check itself, so no request is answered unchecked.
        if (parsed.kind == HTTPRequest::Kind::complete) {
            response = admitted ? answer(parsed.request, *admitted) : route(parsed.request, a.key, transport);
            break;
        }
        if (parsed.kind == HTTPRequest::Kind::malformed) {
            response = makeResponse(400, QStringLiteral("bad request"));
            break;
        }
        // Bounds the memory of one connection to the head plus the largest body allowed. Going
        // past it ends the connection without an answer.
        if (buffer.size() > a.reader.bodyStart().value_or(HTTPRequest::maxHeaderBytes) + HTTPRequest::maxBodyBytes)
            break;
        if (stopped_) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A request that has not arrived whole in time is dropped without an answer.
        if (left.count() <= 0) break;
        // Short slices, so a stop reaches a waiting connection soon.
        const ssize_t n = channel.read(chunk, sizeof chunk, int(std::min<qint64>(left.count(), 250)));
        if (n == McpChannel::idle) continue;
        if (n <= 0) break;  // failed, or the peer finished sending before the request was whole
        buffer.append(chunk, n);
        // The whole buffer is passed again, since the reader works on everything received so far.
        parsed = a.reader.feed(buffer);
    }
    if (response && channel.sendAll(httpResponse(*response))) {
        channel.endSending();
        // Bytes the client sent after its request (a pipelined second one) are read and
        // dropped, so closing does not reset the connection under the answer.
        const auto until = std::chrono::steady_clock::now() + mcpDrainLimit;
        // Ends after one second, after 262144 bytes or when the client closes, whichever comes
        // first. Reading straight from the socket does for TLS too, since the bytes are thrown
        // away undecrypted.
        for (qint64 drained = 0; drained < 4 * mcpReadChunk;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd watched{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, int(left.count())) <= 0) break;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;
            drained += n;
        }
    }
}

// Judges path, then origin, then token, and returns either who is calling or the refusal to send.
// It needs only the head, so a request can be turned away before its body arrives.
std::variant<MCPServer::Admitted, MCPServer::Response> MCPServer::checkHead(const HTTPRequest& request,
                                                                            const QString& key, Transport transport) {
    // A query after the path is accepted, while "/mcp/" and "/mcpx" get a 404.
    if (request.path != QLatin1String("/mcp") && !request.path.startsWith(QLatin1String("/mcp?")))
        return makeResponse(404, QStringLiteral("not found"));
    if (const std::optional<QString> origin = request.header(QStringLiteral("origin"));
        origin && !isAllowedOrigin(*origin))
        return makeResponse(403, QStringLiteral("forbidden origin"));
    const QString token =
        bearerToken(request.header(QStringLiteral("authorization")).value_or(QString())).value_or(QString());
    // A valid token is let through whatever others sent: on loopback every local process shares
    // one key, so the throttle holds back only wrong tokens.
    const auto wrong = [&](const Response& refusal) -> Response {
        // While the key is held back the answer is 429 and the attempt is not counted again. Only
        // wrong tokens reach this point on loopback.
        if (!throttle_.isAllowed(key))
            return makeResponse(429, QStringLiteral("too many failed attempts; wait and retry"));
        throttle_.recordFailure(key);
        return refusal;
    };

    Admitted admitted;
    if (transport == Transport::loopback) {
        if (!NetworkClientAuth::constantTimeEquals(token.toUtf8(), token_.toUtf8())) return wrong(mcpUnauthorized());
        // One good token clears the failures counted for this key, which on loopback includes
        // those of other local processes.
        throttle_.reset(key);
    } else {
        // A throttled address is not looked up: each lookup reads the keychain.
        if (!throttle_.isAllowed(key))
            return makeResponse(429, QStringLiteral("too many failed attempts; wait and retry"));
        const NetworkClientAuth::Result result =
            NetworkClientAuth::authenticateNetworkClient(container_ ? container_->mainContext() : nullptr, token);
        if (const auto* refusal = std::get_if<NetworkClientAuth::AuthRefusal>(&result)) {
            // A locked keychain is not the client's mistake, so it is not recorded as a failed
            // attempt.
            if (*refusal == NetworkClientAuth::AuthRefusal::keychainLocked) {
                debugLog(LogCategory::app, [&]() -> QString {
                    return QStringLiteral("network request from ") + key + QStringLiteral(" refused: keychain locked");
                });
                return mcpKeychainLocked();
            }
            throttle_.recordFailure(key);
            return mcpUnauthorized();
        }
        admitted.network = std::get<ControlCaller>(result);
        throttle_.reset(key);
    }
    // The owner ties sessions to whoever authenticated; handlePost and DELETE compare it before
    // they touch a session.
    admitted.owner = sessionOwner(token, admitted.network);
    return admitted;
}

MCPServer::Response MCPServer::route(const HTTPRequest& request, const QString& key, Transport transport) {
    auto checked = checkHead(request, key, transport);
    if (auto* refused = std::get_if<Response>(&checked)) return std::move(*refused);
    return answer(request, std::get<Admitted>(checked));
}

MCPServer::Response MCPServer::answer(const HTTPRequest& request, const Admitted& admitted) {
    const std::optional<ControlCaller>& network = admitted.network;
    const QString& owner = admitted.owner;
    // POST carries the messages and DELETE ends a session. GET would ask for a stream from the
    // server, which is not offered, so it gets a 405 naming the methods that work.
    if (request.method == QLatin1String("POST")) return handlePost(request, network, owner);
    if (request.method == QLatin1String("GET"))
        return makeResponse(405, QStringLiteral("no server stream"), {{"Allow", "POST, DELETE"}});
    // The client ends its session: the id is no longer accepted, from anyone.
    if (request.method == QLatin1String("DELETE")) {
        const std::optional<QString> sent = request.header(QStringLiteral("mcp-session-id"));
        if (!sent || !mcpUsableSessionID(*sent)) return makeResponse(400, QStringLiteral("missing session id"));
        if (!handler_.endSession(*sent, owner)) return makeResponse(404, QStringLiteral("session not found"));
        return Response{200, {}, {}};
    }
    return makeResponse(405, QStringLiteral("method not allowed"), {{"Allow", "POST, DELETE"}});
}

QString MCPServer::sessionOwner(const QString& token, const std::optional<ControlCaller>& network) {
    // A network client is known by its id, so its sessions do not depend on the token's text. The
    // prefixes "client:" and "token:" keep the two kinds of owner from ever being equal.
    if (network && network->clientID) return QStringLiteral("client:") + uuidText(*network->clientID);
    // A digest, so the sessions file never holds the token itself.
    const QByteArray salted = QByteArray("orvel mcp session owner\n") + token.toUtf8();
    // The first 32 hex digits, 128 bits, are enough to tell tokens apart. A changed token gives a
    // different owner, and sessions opened under the old one no longer match.
    const QByteArray digest = QCryptographicHash::hash(salted, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("token:") + QString::fromLatin1(digest.left(32));
}

MCPServer::Response MCPServer::handlePost(const HTTPRequest& request, const std::optional<ControlCaller>& network,
                                          const QString& owner) {
    const ServerJson body = BoundedJson::parse<ServerJson>(request.body, BoundedJson::Keys::lastWins, mcpMaxNesting);
    // A valid JSON value that is neither object nor array, such as 42, is answered like unreadable
    // text.
    if (body.is_discarded() || !(body.is_object() || body.is_array())) return mcpJsonError(-32700, "parse error");
    // The batch is checked whole before any of it runs, so one bad element means that no message
    // has taken effect. It also lets isInitialize below call value(), which throws on anything but
    // an object.
    if (body.is_array())
        for (const ServerJson& element : body)
            if (!element.is_object()) return mcpJsonError(-32600, "invalid request");

    const std::optional<QString> sent = request.header(QStringLiteral("mcp-session-id"));
    QString session;
    if (sent && mcpUsableSessionID(*sent)) {
        // A session is used only by whoever opened it; an unknown id may only be opened.
        bool initializing = false;
        const auto isInitialize = [](const ServerJson& m) { return m.value("method", ServerJson()) == "initialize"; };
        if (body.is_object())
            initializing = isInitialize(body);
        else
            for (const ServerJson& element : body) initializing = initializing || isInitialize(element);
        // An open session of this owner is used. An unknown id passes only with an initialize,
        // which opens it under the id the client chose. One that belongs to another owner gets the
        // same 404 as an unknown one, so the answer does not reveal that it exists.
        const MCPHandler::SessionUse use = handler_.sessionUse(*sent, owner);
        if (use == MCPHandler::SessionUse::foreign || (use == MCPHandler::SessionUse::unknown && !initializing))
            return makeResponse(404, QStringLiteral("session not found"));
        session = *sent;
    } else {
        // A missing or unusable id gets a fresh one, which the client learns from the response
        // header.
        session = uuidText(QUuid::createUuid());
    }
    Response response;
    // Sent with the 202 as well. The conversion loses nothing, since the id is either checked
    // ASCII or a UUID's text.
    response.headers["Mcp-Session-Id"] = session.toLatin1();

    ServerJson replies = ServerJson::array();
    if (body.is_object()) {
        if (std::optional<ServerJson> reply = handler_.handle(body, session, network, owner)) {
            response.body = mcpJsonText(*reply);
            response.headers["Content-Type"] = "application/json";
            return response;
        }
    } else {
        // Messages run one after another in the order sent, all in the same session. Three
        // messages of which one has no id give an array of two replies; a single reply still comes
        // in an array.
        for (const ServerJson& element : body)
            if (std::optional<ServerJson> reply = handler_.handle(element, session, network, owner))
                replies.push_back(std::move(*reply));
        if (!replies.empty()) {
            response.body = mcpJsonText(replies);
            response.headers["Content-Type"] = "application/json";
            return response;
        }
    }
    // Reached when there is nothing to reply: a lone message without an id, a batch made only of
    // those, or an empty batch.
    response.status = 202;
    return response;
}

QByteArray MCPServer::httpResponse(const Response& response) {
    std::map<QByteArray, QByteArray> headers = response.headers;
    // Counted in bytes of the encoded body. This and the next header replace whatever the response
    // carried under those names, and "close" tells the client that the connection serves one
    // request only.
    headers["Content-Length"] = QByteArray::number(response.body.size());
    headers["Connection"] = "close";
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + mcpReasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
    out += "\r\n";
    out += response.body;
    return out;
}

// A text sets the content type, replacing one passed in `headers`. An empty text leaves the
// headers as given.
MCPServer::Response MCPServer::makeResponse(int status, const QString& text, std::map<QByteArray, QByteArray> headers) {
    Response response{status, std::move(headers), text.toUtf8()};
    if (!text.isEmpty()) response.headers["Content-Type"] = "text/plain; charset=utf-8";
    return response;
}

bool MCPServer::isAllowedOrigin(const QString& origin) {
    const QUrl url(origin, QUrl::StrictMode);
    // An origin of "null", which browsers send for pages without a usable origin, has no host and
    // is refused below.
    if (!url.isValid()) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    // Only the host counts, compared whole: localhost on port 3000 passes under any scheme, while
    // a longer name that merely starts with localhost does not.
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1") ||
           host == QLatin1String("[::1]");
}

// Takes the scheme in any letter case and any number of spaces after it: "bearer", three spaces
// and "abc" give "abc". A header with no space, or with nothing after the spaces, gives none.
std::optional<QString> MCPServer::bearerToken(const QString& authorization) {
    const qsizetype space = authorization.indexOf(QLatin1Char(' '));
    if (space < 0) return std::nullopt;
    const QString scheme = authorization.left(space);
    qsizetype start = space;
    while (start < authorization.size() && authorization[start] == QLatin1Char(' ')) ++start;
    const QString token = authorization.mid(start);
    if (scheme.isEmpty() || token.isEmpty() || scheme.compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return token;
}

// Leaves out the port, which changes from one connection to the next; with it, failed attempts
// from one host would not add up.
QString MCPServer::clientKey(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) return QString::fromLatin1(text);
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        // One address, one key: an IPv4 peer seen through IPv6 keeps its IPv4 form.
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            // A mapped address keeps its IPv4 part in the last four of its sixteen bytes, already
            // in network order, as inet_ntop expects.
            std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, 4);
            if (::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) return QString::fromLatin1(text);
        } else if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) != nullptr) {
            return QString::fromLatin1(text);
        }
    }
    // Peers whose address cannot be written as text share this one key, and so one count of
    // failures.
    return QStringLiteral("unknown");
}
