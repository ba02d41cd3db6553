/*
 * Runs an HTTP proxy on the loopback address, in a thread of its own, and turns away requests
 * whose host is private. Worker accepts sockets and gives each to a ProxyConnection, which reads a
 * request head, checks the secret, resolves and checks the host, connects, and then copies bytes
 * both ways. WebFilterProxy drives the worker from outside with blocking calls. Both sides meet in
 * ProxyShared, whose mutex guards the overrides, refusals and failures. start() has to come before
 * chromiumFlags() and setResolverOverrides(), which need the port and the worker.
 */
#include "automation/web/WebFilterProxy.h"

#include "automation/web/PrivateHost.h"
#include "common/threads/QueuedCall.h"

#include <QHostInfo>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

// A request head larger than this is no browser's: refused.
constexpr qsizetype kProxyHeadLimit = 64 * 1024;
// A side that has this much waiting to be written stops the other side's reading.
constexpr qint64 kProxyBacklog = 4 * 1024 * 1024;
// Time for the client to send its whole head. The timer keeps running through a name lookup, until
// checked() starts it anew.
constexpr int kProxyHeadMs = 30000;
// Time for the server to accept. finish() also uses it as the longest wait for a client to take
// its last bytes.
constexpr int kProxyConnectMs = 30000;

// Goes through the whole common length even after a difference, so the time taken does not tell
// where the first wrong byte is. Unequal lengths start diff at 1, and OR cannot clear it again.
bool proxySameSecret(const QByteArray& a, const QByteArray& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Extra header lines are inserted as they are, so each must bring its own "\r\n".
QByteArray proxyReply(const QByteArray& status, const QByteArray& extra = {}) {
    return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

// Owned by WebFilterProxy and used by the worker and its connections through plain pointers, so it
// has to outlive them; stop() frees it last.
struct ProxyShared {
    QMutex mutex;
    // Keys are in lower case, as setResolverOverrides stores them and handleHead looks them up.
    QHash<QString, QList<QHostAddress>> overrides;
    // Entries read host:port, in the order they were refused, and stay until stop().
    QStringList refusals;
    // Why the last connection to a host failed, by host: what a failed page load is told.
    QHash<QString, QString> failures;
    // The whole header value, scheme included. It is set before the thread starts and not changed
    // afterwards, so it is read without the lock.
    QByteArray expectedAuth;
    std::shared_ptr<std::atomic_bool> allowPrivate;
};

// One client connection of the engine, on the proxy's thread.
class ProxyConnection : public QObject {
public:
    ProxyConnection(QTcpSocket* client, ProxyShared* shared) : client_(client), shared_(shared) {
        client_->setParent(this);
        // With a bounded buffer Qt stops reading from the network once it is full, which slows the
        // sender down instead of filling memory.
        client_->setReadBufferSize(1024 * 1024);
        QObject::connect(client_, &QTcpSocket::readyRead, this, [this] { onClientData(); });
        QObject::connect(client_, &QTcpSocket::disconnected, this, [this] { finish(); });
        // Bytes leaving for the client make room, so the server's side is pumped again. Data held
        // back in its buffer might not be announced by another readyRead.
        QObject::connect(client_, &QTcpSocket::bytesWritten, this, [this] { pump(upstream_, client_); });
        deadline_.setSingleShot(true);
        QObject::connect(&deadline_, &QTimer::timeout, this, [this] { fail("504 Gateway Timeout"); });
        deadline_.start(kProxyHeadMs);
        // Data that arrived before the signals were connected is not announced again.
        onClientData();
    }

private:
    // The common end of a connection. done_ lets it run once, and the later callbacks test it
    // before acting.
    void finish() {
        if (done_) return;
        done_ = true;
        deadline_.stop();
        if (upstream_) {
            // The signals are cut first, because abort() emits disconnected, whose handler would
            // pump and call finish() again.
            upstream_->disconnect(this);
            upstream_->abort();
        }
        client_->disconnect(this);
        if (client_->state() == QAbstractSocket::ConnectedState && client_->bytesToWrite() > 0) {
            // Let what the server sent reach the engine before the connection closes.
            QObject::connect(client_, &QTcpSocket::bytesWritten, this, [this] {
                if (client_->bytesToWrite() == 0) client_->disconnectFromHost();
            });
            QObject::connect(client_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
            // A client that stops reading would otherwise keep this object alive; after 30 seconds
            // it is deleted with its socket.
            QTimer::singleShot(kProxyConnectMs, this, &QObject::deleteLater);
            return;
        }
        client_->abort();
        deleteLater();
    }

    void fail(const QByteArray& status, const QByteArray& extra = {}) {
        if (done_) return;
        // Once bytes are being copied, part of the server's answer may be out, and a status line
        // would land in the middle of it. The connection is then just closed.
        if (!piping_) client_->write(proxyReply(status, extra));
        finish();
    }

    // Moves what one side has read to the other, unless the other side is still behind.
    void pump(QTcpSocket* from, QTcpSocket* to) {
        if (!piping_ || done_ || !from || !to) return;
        // The data stays in the sender's buffer until bytesWritten calls pump again. At exactly 4
        // MiB waiting, one more buffer of up to 1 MiB is still added.
        if (to->bytesToWrite() > kProxyBacklog) return;
        const QByteArray data = from->readAll();
        if (!data.isEmpty()) to->write(data);
    }

    void onClientData() {
        if (done_) return;
        if (piping_) {
            pump(client_, upstream_);
            return;
        }
        if (resolving_) return;  // the engine sends nothing more before the answer
        // Reads at most one byte beyond the limit in total: 65536 bytes without an end wait for
        // more, 65537 are refused.
        head_ += client_->read(kProxyHeadLimit + 1 - head_.size());
        const qsizetype end = head_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head_.size() > kProxyHeadLimit) fail("431 Request Header Fields Too Large");
            return;
        }
        // The cut keeps the last header's line end and drops the blank line. What follows is body
        // or tunnel data that came early, held for the server.
        const QByteArray head = head_.left(end + 2);
        rest_ = head_.mid(end + 4);
        handleHead(head);
    }

    void handleHead(const QByteArray& head) {
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray& l : lines)
            if (l.endsWith('\r')) l.chop(1);
        const QList<QByteArray> requestLine = lines.value(0).split(' ');
        if (requestLine.size() != 3) return fail("400 Bad Request");
        QByteArray auth;
        QList<QByteArray> kept;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray& l = lines[i];
            if (l.isEmpty()) continue;
            const qsizetype colon = l.indexOf(':');
            if (colon <= 0) return fail("400 Bad Request");
            const QByteArray name = l.left(colon).trimmed().toLower();
            // Taken out of the kept headers, so the proxy's secret is not passed on to the site.
            if (name == "proxy-authorization") {
                auth = l.mid(colon + 1).trimmed();
                continue;
            }
            if (name == "proxy-connection" || name == "connection" || name == "keep-alive") continue;
            kept << l;
        }
        // Tested before the target is looked at, so without the secret no lookup, refusal entry or
        // connection comes about. The 407 reply tells the engine which scheme to answer with.
        if (!proxySameSecret(auth, shared_->expectedAuth))
            return fail("407 Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"orvel\"\r\n");

        const QByteArray method = requestLine[0];
        connectMode_ = method == "CONNECT";
        QString host;
        int port = -1;
        if (connectMode_) {
            // CONNECT names a bare host:port; the leading slashes make QUrl read it as an
            // authority. Without a port the result is -1, which is refused below.
            const QUrl u(QStringLiteral("//") + QString::fromLatin1(requestLine[1]));
            host = u.host();
            port = u.port();
        } else {
            const QUrl u(QString::fromLatin1(requestLine[1]), QUrl::StrictMode);
            if (!u.isValid() || u.scheme() != QLatin1String("http")) return fail("400 Bad Request");
            host = u.host();
            port = u.port(80);
            QByteArray path = u.path(QUrl::FullyEncoded).toLatin1();
            if (path.isEmpty()) path = "/";
            if (u.hasQuery()) path += "?" + u.query(QUrl::FullyEncoded).toLatin1();
            forwardHead_ = method + " " + path + " " + requestLine[2] + "\r\n";
            for (const QByteArray& l : kept) forwardHead_ += l + "\r\n";
            // Asks the server to close after one answer. Later requests on a kept connection would
            // be copied to this server unread, whichever host they named.
            forwardHead_ += "Connection: close\r\n\r\n";
        }
        if (host.isEmpty() || port <= 0 || port > 65535) return fail("400 Bad Request");
        host_ = host;
        port_ = static_cast<quint16>(port);

        const bool allowed = shared_->allowPrivate->load();
        // A private name is refused before the lookup, so no query for it leaves the machine.
        if (!allowed && PrivateHost::isPrivateHost(host)) return refuse();
        QHostAddress literal;
        if (literal.setAddress(host)) return checked({literal});
        {
            QMutexLocker lock(&shared_->mutex);
            const auto it = shared_->overrides.constFind(host.toLower());
            if (it != shared_->overrides.constEnd()) {
                const QList<QHostAddress> addresses = *it;
                // Released before checked(), which may reach refuse() or noteFailure(); both lock
                // this same mutex, and it is not recursive.
                lock.unlock();
                return checked(addresses);
            }
        }
        resolving_ = true;
        QPointer<ProxyConnection> self(this);
        // The answer can come after the deadline has ended the connection. The pointer covers a
        // deleted object, and fail() and checked() return when done_ is set.
        QHostInfo::lookupHost(host, this, [self](const QHostInfo& info) {
            if (!self) return;
            self->resolving_ = false;
            if (info.error() != QHostInfo::NoError) {
                self->noteFailure(QStringLiteral("the host %1 could not be found").arg(self->host_));
                return self->fail("502 Bad Gateway");
            }
            self->checked(info.addresses());
        });
    }

    void refuse() {
        {
            QMutexLocker lock(&shared_->mutex);
            shared_->refusals << host_ + QLatin1Char(':') + QString::number(port_);
        }
        fail("403 Forbidden");
    }

    // Every address of the host is checked; the connection goes to the first, as checked.
    void checked(const QList<QHostAddress>& addresses) {
        if (done_) return;
        if (addresses.isEmpty()) {
            noteFailure(QStringLiteral("the host %1 could not be found").arg(host_));
            return fail("502 Bad Gateway");
        }
        // The flag is loaded again, as it can change while a lookup is under way. One private
        // address among several refuses the whole host.
        if (!shared_->allowPrivate->load()) {
            for (const QHostAddress& a : addresses) {
                QHostAddress plain = a;
                // A scope would add "%eth0" or the like to the text being judged.
                plain.setScopeId(QString());
                if (PrivateHost::isPrivateHost(plain.toString())) return refuse();
            }
        }
        upstream_ = new QTcpSocket(this);
        upstream_->setReadBufferSize(1024 * 1024);
        QObject::connect(upstream_, &QTcpSocket::connected, this, [this] { onUpstreamConnected(); });
        QObject::connect(upstream_, &QTcpSocket::readyRead, this, [this] { pump(upstream_, client_); });
        QObject::connect(upstream_, &QTcpSocket::bytesWritten, this, [this] { pump(client_, upstream_); });
        QObject::connect(upstream_, &QTcpSocket::disconnected, this, [this] {
            pump(upstream_, client_);
            const QByteArray left = upstream_->readAll();
            // Written whatever the backlog, since finish() drops the upstream socket and no later
            // pump could fetch it.
            if (!left.isEmpty()) client_->write(left);
            finish();
        });
        QObject::connect(upstream_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            // The server closing its side is the normal end of an answer, and the disconnected
            // handler deals with it.
            if (e == QAbstractSocket::RemoteHostClosedError) return;
            if (!piping_)
                noteFailure(QStringLiteral("%1 port %2 could not be reached: %3")
                                .arg(host_)
                                .arg(port_)
                                .arg(upstream_->errorString()));
            fail("502 Bad Gateway");
        });
        deadline_.start(kProxyConnectMs);
        // Connects by address and not by name: a name would be looked up a second time and could
        // lead to an address that was not checked.
        upstream_->connectToHost(addresses.first(), port_);
    }

    void noteFailure(const QString& why) {
        QMutexLocker lock(&shared_->mutex);
        // Keeps the table small: with 64 hosts noted, all older reasons are dropped before the
        // next is stored.
        if (shared_->failures.size() >= 64) shared_->failures.clear();
        shared_->failures.insert(host_.toLower(), why);
    }

    void onUpstreamConnected() {
        // From here on the connection has no time limit of its own.
        deadline_.stop();
        {
            QMutexLocker lock(&shared_->mutex);
            shared_->failures.remove(host_.toLower());
        }
        // Set before the last line below, as pump() does nothing until then. The order of the
        // writes keeps the client's bytes in sequence: the head, what came with it, then what is
        // still in the socket.
        piping_ = true;
        if (connectMode_) {
            client_->write("HTTP/1.1 200 Connection established\r\n\r\n");
        } else {
            upstream_->write(forwardHead_);
        }
        if (!rest_.isEmpty()) upstream_->write(rest_);
        rest_.clear();
        pump(client_, upstream_);
    }

    QTcpSocket* client_;
    QTcpSocket* upstream_ = nullptr;
    ProxyShared* shared_;
    QTimer deadline_;
    QByteArray head_;
    QByteArray rest_;
    QByteArray forwardHead_;
    QString host_;
    quint16 port_ = 0;
    bool connectMode_ = false;
    bool resolving_ = false;
    bool piping_ = false;
    bool done_ = false;
};

// Its server and connections belong to the proxy's thread, so listen, closeAll and the deletion
// are all run there through blockingCall.
class WebFilterProxy::Worker : public QObject {
public:
    explicit Worker(ProxyShared* shared) : shared_(shared) {}

    quint16 listen() {
        server_ = new QTcpServer(this);
        // Port 0 lets the system choose a free port; a return value of 0 therefore stands for
        // failure.
        if (!server_->listen(QHostAddress::LocalHost, 0)) return 0;
        QObject::connect(server_, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting sockets, so they are taken until none is
            // left.
            while (QTcpSocket* s = server_->nextPendingConnection()) {
                auto* c = new ProxyConnection(s, shared_);
                c->setParent(this);
            }
        });
        return server_->serverPort();
    }

    void closeAll() {
        if (server_) server_->close();
        const auto connections = findChildren<ProxyConnection*>(Qt::FindDirectChildrenOnly);
        for (ProxyConnection* c : connections) delete c;
    }

    ProxyShared* shared_;
    QTcpServer* server_ = nullptr;
};

WebFilterProxy::WebFilterProxy() : allowPrivate_(std::make_shared<std::atomic_bool>(false)) {
    // 24 bytes are six 32-bit words for the generator, and they encode to exactly 32 characters.
    // The URL alphabet has no colon, which separates user and secret in the header value.
    QByteArray raw(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(raw.data()),
                                         reinterpret_cast<quint32*>(raw.data() + raw.size()));
    secret_ = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

WebFilterProxy::~WebFilterProxy() { stop(); }

bool WebFilterProxy::start() {
    // A second call reports how the first one went. After a failed listen the worker still exists,
    // so a new try needs stop() first.
    if (worker_) return port_ != 0;
    shared_ = std::make_unique<ProxyShared>();
    shared_->expectedAuth = "Basic " + (user() + QLatin1Char(':') + secret_).toUtf8().toBase64();
    shared_->allowPrivate = allowPrivate_;
    worker_ = new Worker(shared_.get());
    thread_ = new QThread();
    thread_->setObjectName(QStringLiteral("orvel-web-proxy"));
    worker_->moveToThread(thread_);
    thread_->start();
    quint16 port = 0;
    // The local port can be captured by reference because this call waits until the worker is
    // done.
    blockingCall(worker_, [this, &port] { port = worker_->listen(); });
    port_ = port;
    return port_ != 0;
}

void WebFilterProxy::stop() {
    if (!worker_) return;
    blockingCall(worker_, [this] { worker_->closeAll(); });
    // Deleted on its own thread, while that thread's event loop still runs; quit comes after.
    // shared_ goes last, since the worker and its connections hold plain pointers to it.
    blockingCall(worker_, [w = worker_] { delete w; });
    worker_ = nullptr;
    thread_->quit();
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    port_ = 0;
    shared_.reset();
}

QByteArray WebFilterProxy::chromiumFlags() const {
    // Chromium sends loopback addresses around a proxy by default. The "<-loopback>" entry takes
    // that exception away, so those requests reach the filter too.
    return "--proxy-server=http://127.0.0.1:" + QByteArray::number(port_) + " --proxy-bypass-list=<-loopback>";
}

void WebFilterProxy::setResolverOverrides(const QHash<QString, QList<QHostAddress>>& table) {
    // Before start() there is nowhere to keep the table, and the call does nothing. Otherwise the
    // given table replaces the old one as a whole.
    if (!worker_) return;
    QHash<QString, QList<QHostAddress>> lowered;
    for (auto it = table.begin(); it != table.end(); ++it) lowered.insert(it.key().toLower(), it.value());
    QMutexLocker lock(&worker_->shared_->mutex);
    worker_->shared_->overrides = lowered;
}

// Nothing is returned when the proxy is not running, when no failure is noted, or when a later
// connection to the host succeeded.
std::optional<QString> WebFilterProxy::failureFor(const QString& host) const {
    if (!worker_) return std::nullopt;
    QMutexLocker lock(&worker_->shared_->mutex);
    const auto found = worker_->shared_->failures.constFind(host.toLower());
    if (found == worker_->shared_->failures.constEnd()) return std::nullopt;
    return *found;
}

QStringList WebFilterProxy::refusals() const {
    if (!worker_) return {};
    QMutexLocker lock(&worker_->shared_->mutex);
    return worker_->shared_->refusals;
}

#include "moc_WebFilterProxy.cpp"
