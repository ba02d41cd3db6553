#include "support/HttpStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace orveltest {

namespace {

bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += n;
    }
    return true;
}

QByteArray chunkOf(const QByteArray& bytes) {
    return QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n";
}

}  // namespace

std::optional<QByteArray> HttpStub::Request::header(const QByteArray& name) const {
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
    a.cutAfter = after;
    return a;
}

HttpStub::Action HttpStub::stalled(const QByteArray& body, qsizetype after) {
    Action a = cut(body, after);
    a.stall = true;
    return a;
}

HttpStub::HttpStub() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 32);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpStub::~HttpStub() {
    closing_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (const int c : connections_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& t : servers_) t.join();
}

QString HttpStub::origin() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port_);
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

HttpStub::Action HttpStub::next(const Request& request) {
    std::lock_guard lock(mutex_);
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
        connections_.push_back(c);
        servers_.emplace_back([this, c] { serve(c); });
    }
}

void HttpStub::closeConnection(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

void HttpStub::serve(int fd) {
    QByteArray buffer;
    char chunk[65536];
    const auto fill = [&]() {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, n);
        return true;
    };
    for (;;) {
        qsizetype end;
        while ((end = buffer.indexOf("\r\n\r\n")) < 0)
            if (!fill()) return closeConnection(fd);
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        Request r;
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
            if (!fill()) return closeConnection(fd);
        r.body = buffer.left(length);
        buffer.remove(0, length);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
        }
        const Action a = next(r);
        if (a.hangUp) return closeConnection(fd);
        if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " Stub\r\n";
        out += (a.chunked || a.endless) ? QByteArray("Transfer-Encoding: chunked\r\n")
                                        : "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        for (const auto& [name, value] : a.headers) out += name + ": " + value + "\r\n";
        // A reply to HEAD states the length of the body it describes and sends none of it.
        const bool bodyless = r.method == "HEAD";
        if (!writeAll(fd, out + "\r\n") || (!bodyless && !sendBody(fd, a))) return closeConnection(fd);
        if (a.cutAfter < 0) continue;
        // Cut: silent until the client goes, or closed a moment after the last bytes (as a
        // server that fails mid-way would, rather than in the same segment).
        const auto quietFor = [&](int ms) {
            for (int waited = 0; (a.stall || waited < ms) && !closing_; waited += 100) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0 && ::recv(fd, chunk, sizeof chunk, 0) <= 0) return;
            }
        };
        quietFor(200);
        return closeConnection(fd);
    }
}

bool HttpStub::sendBody(int fd, const Action& a) {
    const bool chunked = a.chunked || a.endless;
    if (a.endless) {
        const QByteArray piece = chunkOf(a.body.isEmpty() ? QByteArray(64 * 1024, 'x') : a.body);
        while (!closing_)
            if (!writeAll(fd, piece)) return false;
        return false;
    }
    if (chunked && a.cutAfter >= 0 && a.dripMs == 0) {
        // Cut inside the one chunk the whole body would make.
        const QByteArray whole = chunkOf(a.body);
        return writeAll(fd, whole.left(whole.indexOf("\r\n") + 2 + a.cutAfter));
    }
    const QByteArray body = a.cutAfter >= 0 ? a.body.left(a.cutAfter) : a.body;
    if (a.dripMs > 0) {
        for (qsizetype at = 0; at < body.size(); at += std::max(1, a.dripBytes)) {
            const QByteArray piece = body.mid(at, std::max(1, a.dripBytes));
            if (closing_ || !writeAll(fd, chunked ? chunkOf(piece) : piece)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(a.dripMs));
        }
    } else if (!body.isEmpty() && !writeAll(fd, chunked ? chunkOf(body) : body)) {
        return false;
    }
    // A cut body never gets its last chunk.
    if (chunked && a.cutAfter < 0) return writeAll(fd, "0\r\n\r\n");
    return true;
}

QString httpOrigin(int port) {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port);
}

}  // namespace orveltest
