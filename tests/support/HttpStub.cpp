/*
 * Runs a scripted HTTP server inside the test process, plain or over TLS, and makes the
 * certificates the TLS mode needs. An accept thread gives each connection its own thread, which
 * wraps the descriptor in a Channel and loops over its requests: parse, record, ask next() for an
 * Action, then write the reply that the Action describes. Scripts, responders, recorded requests
 * and open descriptors are shared under mutex_. The atomic closing_ is polled by the loops that
 * wait, so the destructor can wake and join the threads.
 */
#include "support/HttpStub.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace orveltest {

namespace {

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The size is in hex: 26 bytes go out behind "1a". Empty input gives "0\r\n\r\n", which is also
// the last chunk that ends a body, so sendBody() skips an empty body instead of chunking it.
QByteArray chunkOf(const QByteArray& bytes) { return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n"; }

}  // namespace

// One connection's bytes, plain or through TLS.
class HttpStub::Channel {
public:
    virtual ~Channel() = default;
    // Some bytes, waiting for them; empty once the client has gone or the stub closes.
    virtual QByteArray receive() = 0;
    // Whether bytes wait within `ms` (true also when the client has gone, as poll says).
    virtual bool readable(int ms) = 0;
    virtual bool sendAll(const QByteArray& bytes) = 0;
};

class HttpStub::PlainChannel final : public Channel {
public:
    // Borrows the descriptor; serve() closes it once the channel is done.
    explicit PlainChannel(int fd) : fd_(fd) {}
    QByteArray receive() override {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // An orderly close (0) and an error (-1) both read as empty. The destructor's shutdown()
        // ends a blocked recv() the same way, so closing_ need not be checked here.
        return n > 0 ? QByteArray(chunk, n) : QByteArray();
    }
    bool readable(int ms) override {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }
    bool sendAll(const QByteArray& bytes) override {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a departed client into an error instead of a SIGPIPE that would end the test
            // process.
            const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += n;
        }
        return true;
    }

private:
    int fd_;
};

// A server-side TLS socket driven in blocking mode on the connection's own thread.
class HttpStub::TlsChannel final : public Channel {
public:
    TlsChannel(int fd, const Tls& tls, const std::atomic<bool>& closing) : closing_(closing) {
        socket_.setSocketDescriptor(fd);
        socket_.setLocalCertificate(tls.certificate);
        socket_.setPrivateKey(tls.key);
        socket_.setPeerVerifyMode(QSslSocket::VerifyNone);
    }
    bool handshake() {
        socket_.startServerEncryption();
        // No event loop runs on this thread, so the waitFor calls are what drive the socket, here
        // and below.
        return socket_.waitForEncrypted(10000);
    }
    QByteArray receive() override {
        // Buffered bytes are handed out before the state is looked at, so data that arrived just
        // ahead of a disconnect is still delivered. The 100 ms slices bound how long closing_ goes
        // unnoticed.
        while (socket_.bytesAvailable() == 0) {
            if (closing_ || socket_.state() != QAbstractSocket::ConnectedState) return {};
            socket_.waitForReadyRead(100);
        }
        return socket_.read(65536);
    }
    bool readable(int ms) override {
        if (socket_.bytesAvailable() > 0 || socket_.state() != QAbstractSocket::ConnectedState) return true;
        return socket_.waitForReadyRead(ms) || socket_.state() != QAbstractSocket::ConnectedState;
    }
    bool sendAll(const QByteArray& bytes) override {
        if (socket_.write(bytes) != bytes.size()) return false;
        // write() only queues the bytes; they count as sent once the queue has drained.
        while (socket_.bytesToWrite() > 0) {
            if (closing_ || socket_.state() != QAbstractSocket::ConnectedState) return false;
            socket_.waitForBytesWritten(100);
        }
        return socket_.state() == QAbstractSocket::ConnectedState;
    }
    void close() {
        // abort() drops whatever is still queued, so flush() first pushes out what it can.
        socket_.flush();
        socket_.abort();
    }

private:
    QSslSocket socket_;
    const std::atomic<bool>& closing_;
};

std::optional<QByteArray> HttpStub::Request::header(const QByteArray& name) const {
    // The first match wins, and nullopt tells an absent header from one with an empty value.
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

int HttpStub::Request::count(const QByteArray& name) const {
    int c = 0;
    for (const auto& h : headers) c += sameName(h.first, name) ? 1 : 0;
    return c;
}

HttpStub::Action HttpStub::reply(int status, const QByteArray& body, const Headers& headers) {
    Action a;
    a.status = status;
    a.body = body;
    a.headers = headers;
    return a;
}

HttpStub::Action HttpStub::hangUp() {
    Action a;
    a.hangUp = true;
    return a;
}

HttpStub::Action HttpStub::cut(const QByteArray& body, qsizetype after) {
    Action a = reply(200, body);
    // The stated length stays that of the whole body: with 10 bytes cut after 4, the client is
    // promised 10 and gets 4.
    a.cutAfter = after;
    return a;
}

HttpStub::Action HttpStub::stalled(const QByteArray& body, qsizetype after) {
    Action a = cut(body, after);
    a.stall = true;
    return a;
}

HttpStub::HttpStub() { start(); }

HttpStub::HttpStub(const Tls& tls) : tls_(tls) { start(); }

void HttpStub::start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 32);
    // The port was left at zero, so the kernel picked a free one; it is read back here.
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since the thread uses listener_ at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpStub::~HttpStub() {
    closing_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Shutting the listener down makes accept4() fail, which ends the thread. After this join
    // nothing adds to connections_ or servers_.
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        // Wakes threads blocked on their sockets. forget() removes a descriptor before it is
        // closed, so the numbers here still belong to this stub.
        for (const int c : connections_) ::shutdown(c, SHUT_RDWR);
    }
    // Joined without the lock, because the threads take it themselves in forget() and would
    // otherwise never finish.
    for (auto& t : servers_) t.join();
}

QString HttpStub::origin() const {
    return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(port_);
}

void HttpStub::push(const Action& action) {
    std::lock_guard lock(mutex_);
    script_.push_back(action);
}

void HttpStub::setDefault(const Action& action) {
    std::lock_guard lock(mutex_);
    default_ = action;
}

std::vector<HttpStub::Request> HttpStub::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpStub::setResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void HttpStub::setUnlockedResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    unlockedResponder_ = std::move(responder);
}

// Picks the answer in a fixed order: unlocked responder, locked responder, queue, default. A
// responder that returns nullopt passes the request on to the next source.
HttpStub::Action HttpStub::next(const Request& request) {
    Responder unlocked;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the call below runs without the lock, even if the responder is replaced
        // meanwhile.
        unlocked = unlockedResponder_;
    }
    if (unlocked)
        if (std::optional<Action> a = unlocked(request)) return *a;
    std::lock_guard lock(mutex_);
    // Runs with mutex_ held, and the mutex is not recursive: a responder set this way must not
    // call push(), requests() or the other locking methods.
    if (responder_)
        if (std::optional<Action> a = responder_(request)) return *a;
    if (script_.empty()) return default_;
    Action a = script_.front();
    script_.pop_front();
    return a;
}

void HttpStub::acceptLoop() {
    for (;;) {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        // Listed before its thread starts, so forget() finds it however soon the connection ends.
        connections_.push_back(c);
        servers_.emplace_back([this, c] { serve(c); });
    }
}

void HttpStub::forget(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
}

void HttpStub::serve(int fd) {
    if (!tls_) {
        PlainChannel channel(fd);
        serveOn(channel);
        // Must come before close(): a closed number can be reused at once, and the destructor
        // would then shut down an unrelated descriptor.
        forget(fd);
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return;
    }
    // The socket owns the descriptor and closes it.
    {
        TlsChannel channel(fd, *tls_, closing_);
        if (channel.handshake())
            serveOn(channel);
        else
            ++failedHandshakes_;
        forget(fd);
        channel.close();
    }
}

void HttpStub::serveOn(Channel& channel) {
    // Lives across requests, so bytes read beyond one request become the start of the next.
    QByteArray buffer;
    const auto fill = [&]() {
        const QByteArray more = channel.receive();
        buffer.append(more);
        return !more.isEmpty();
    };
    for (;;) {
        qsizetype end;
        // A client that leaves before its headers or body are complete ends the connection with
        // nothing recorded.
        while ((end = buffer.indexOf("\r\n\r\n")) < 0)
            if (!fill()) return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request r;
        // "GET /a?b=1 HTTP/1.1" gives GET and /a?b=1; value() yields an empty array for a missing
        // part.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            r.headers.append({name, value});
            if (sameName(name, "Content-Length")) length = value.toLongLong();
        }
        buffer.remove(0, end + 4);
        while (buffer.size() < length)
            if (!fill()) return;
        r.body = buffer.left(length);
        buffer.remove(0, length);
        {
            std::lock_guard lock(mutex_);
            // Recorded before the answer is chosen, so a test finds the request even when the
            // reply is delayed, silent or a hang-up.
            requests_.push_back(r);
        }
        const Action a = next(r);
        if (a.hangUp) return;
        if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
        // Silent until the client goes, or closed a moment after the last bytes (as a server
        // that fails mid-way would, rather than in the same segment).
        const auto quietFor = [&](int ms, bool forever) {
            // Counts turns of at most 100 ms: 200 means two turns. Whatever the client sends
            // meanwhile is read and dropped, and an empty read means it has gone.
            for (int waited = 0; (forever || waited < ms) && !closing_; waited += 100)
                if (channel.readable(100) && channel.receive().isEmpty()) return;
        };
        if (a.silent) return quietFor(0, true);
        if (a.raw) {
            channel.sendAll(a.body);
            return quietFor(200, false);
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Stub\r\n";
        out += (a.chunked || a.endless) ? QByteArray("Transfer-Encoding: chunked\r\n")
                                        : "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
        // A reply to HEAD states the length of the body it describes and sends none of it.
        const bool bodyless = r.method == "HEAD";
        if (!channel.sendAll(out + "\r\n") || (!bodyless && !sendBody(channel, a))) return;
        // A complete reply keeps the connection alive for the next request.
        if (a.cutAfter < 0) continue;
        return quietFor(200, a.stall);
    }
}

bool HttpStub::sendBody(Channel& channel, const Action& a) {
    const bool chunked = a.chunked || a.endless;
    if (a.endless) {
        // An empty body is replaced by filler, since an empty chunk would end the stream.
        const QByteArray piece = chunkOf(a.body.isEmpty() ? QByteArray(64 * 1024, 'x') : a.body);
        while (!closing_)
            if (!channel.sendAll(piece)) return false;
        return false;
    }
    if (chunked && a.cutAfter >= 0 && a.dripMs == 0) {
        // Cut inside the one chunk the whole body would make.
        const QByteArray whole = chunkOf(a.body);
        // Keeps the size line and cutAfter bytes of data: for 26 bytes cut after 5, that is
        // "1a\r\n" plus 5, so 9 bytes in all.
        return channel.sendAll(whole.left(whole.indexOf("\r\n") + 2 + a.cutAfter));
    }
    const QByteArray body = a.cutAfter >= 0 ? a.body.left(a.cutAfter) : a.body;
    if (a.dripMs > 0) {
        // The minimum of 1 keeps the loop advancing. Five bytes with dripBytes 2 go out as 2, 2
        // and 1.
        for (qsizetype at = 0; at < body.size(); at += std::max(1, a.dripBytes)) {
            const QByteArray piece = body.mid(at, std::max(1, a.dripBytes));
            if (closing_ || !channel.sendAll(chunked ? chunkOf(piece) : piece)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(a.dripMs));
        }
    } else if (!body.isEmpty() && !channel.sendAll(chunked ? chunkOf(body) : body)) {
        return false;
    }
    // A cut body never gets its last chunk.
    if (chunked && a.cutAfter < 0) return channel.sendAll("0\r\n\r\n");
    // Also true for a cut body, so that serveOn() goes on to its closing or stalling wait.
    return true;
}

QString httpOrigin(int port) { return QStringLiteral("http://127.0.0.1:") + QString::number(port); }

// Each early return leaves ok false, so callers must check it before using the certificates.
TestCertificates makeTestCertificates(const QString& folder) {
    TestCertificates made;
    QDir().mkpath(folder);
    const auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        // A timeout, a crash and a nonzero exit all count as failure.
        return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    QFile ext(folder + QStringLiteral("/san.ext"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0) return made;
    // Closed so the line is written out before openssl reads the file.
    ext.close();
    // The order matters: the authority is made first, then the server's key and request, which the
    // authority signs. -nodes leaves the keys unencrypted, so they load below without a
    // passphrase.
    const bool ok = run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Orvel Test CA",
                         "-keyout", "ca.key", "-out", "ca.crt"}) &&
                    run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "server.key",
                         "-out", "server.csr"}) &&
                    run({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                         "-days", "2", "-extfile", "san.ext", "-out", "server.crt"});
    if (!ok) return made;
    const auto bytesOf = [&](const char* name) {
        QFile f(folder + QLatin1Char('/') + QLatin1String(name));
        // An unreadable file gives empty bytes, hence a null certificate or key, which the final
        // check catches.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    made.authority = QSslCertificate(bytesOf("ca.crt"), QSsl::Pem);
    made.server.certificate = QSslCertificate(bytesOf("server.crt"), QSsl::Pem);
    made.server.key = QSslKey(bytesOf("server.key"), QSsl::Rsa, QSsl::Pem);
    made.ok = !made.authority.isNull() && !made.server.certificate.isNull() && !made.server.key.isNull();
    return made;
}

}  // namespace orveltest
