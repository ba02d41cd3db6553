#include "automation/endpoints/CLIServer.h"
#include "automation/endpoints/CLIServerTesting.h"

#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/endpoints/EndpointService.h"
#include "automation/control/ProcessInfo.h"
#include "automation/control/SupportPaths.h"
#include "common/DebugLog.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

QString cliErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

void cliClose(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Something answers at the path: another live server, which must be left alone.
bool cliSomethingListens(const QByteArray& path) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int rc = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // EAGAIN: a live listener whose backlog is full.
    const bool live = rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(probe);
    return live;
}

// The program name of a ping: the executable's file name, or "pid" when it cannot be read.
QString cliProgramName(pid_t pid) {
    const std::optional<QString> path = ProcessInfo::executablePath(pid);
    if (!path) return QStringLiteral("pid");
    return ClientIdentity::withoutControls(QFileInfo(*path).fileName());
}

// A ping, or a compare or merge window over local files the person named: neither reaches the
// library, so neither needs the program approved (git's difftool and mergetool ask nothing).
bool cliNeedsNoApproval(const QByteArray& request) {
    // The strict decoder: a repeated "cmd" is malformed, never one of these.
    const std::optional<ControlRequest> decoded = ControlRequest::decode(request);
    if (!decoded) return false;
    if (decoded->cmd == QLatin1String("ping") || decoded->cmd == QLatin1String("ui.merge.open")) return true;
    return decoded->cmd == QLatin1String("ui.compare.open") && !decoded->leftConnection && !decoded->rightConnection;
}

// The client closed its end: it is no longer there to act for.
bool cliClientLeft(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0;
}

// Every change to a socket path (the stale check and its unlink, bind to listen, the removal at
// stop) happens under this one lock, so a replaced server still starting can never take the
// file of the server that replaced it for a stale one.
std::mutex& socketPathLock() {
    static std::mutex lock;
    return lock;
}

std::function<void()>& afterBindHook() {
    static std::function<void()> hook;
    return hook;
}

}  // namespace

std::shared_ptr<CLIServer> CLIServer::make(ModelContainer* container, const Options& options) {
    std::shared_ptr<ControlService> service = makeEndpointService(container);
    return make([service](const QByteArray& request,
                          const QString& clientName) { return service->handle(request, std::nullopt, clientName); },
                options);
}

std::shared_ptr<CLIServer> CLIServer::make(Handler handler, const Options& options) {
    return std::shared_ptr<CLIServer>(new CLIServer(std::move(handler), options));
}

CLIServer::CLIServer(Handler handler, const Options& options) : handler_(std::move(handler)), options_(options) {}

CLIServer::~CLIServer() = default;

QByteArray CLIServer::otherUserReply() {
    return QByteArrayLiteral("{\"ok\":false,\"error\":\"the control socket only serves this user's processes\"}\n");
}

void CLIServer::listen(const Completion& completion) {
    const auto fail = [&](const QString& message) {
        completion(StartResult{StartResult::Kind::failed, QString(), message});
    };
    const QString path = options_.socketPath.isEmpty() ? controlSocketPath() : options_.socketPath;
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo::exists(folder) && QDir().mkpath(folder)) ::chmod(QFile::encodeName(folder).constData(), 0700);

    const QByteArray native = QFile::encodeName(path);
    if (native.size() > maxPathBytes) {
        debugLog(LogCategory::app,
                 [&]() -> QString { return QStringLiteral("CLI server: socket path too long (") + path + u')'; });
        fail(QStringLiteral("The socket path is too long for a Unix socket (") + path + QStringLiteral(")."));
        return;
    }

    {
        // Replaced before it began: the path belongs to the server that replaced it.
        std::lock_guard<std::mutex> hold(lock_);
        if (stopRequested_) {
            completion(StartResult{StartResult::Kind::stopped, path, QString()});
            return;
        }
    }
    std::unique_lock<std::mutex> claim(socketPathLock());
    // A socket left by an earlier run is replaced; one that still answers belongs to a live app.
    struct stat existing {};
    if (::lstat(native.constData(), &existing) == 0) {
        if (S_ISSOCK(existing.st_mode) && cliSomethingListens(native)) {
            fail(QStringLiteral("Couldn\u2019t bind the socket (") + cliErrorText(EADDRINUSE) + QStringLiteral(")."));
            return;
        }
        ::unlink(native.constData());
    }

    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        fail(QStringLiteral("Couldn\u2019t create the shutdown pipe."));
        return;
    }
    int wakeRead = pipeEnds[0];
    int wakeWrite = pipeEnds[1];
    int listenFD = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFD < 0) {
        const int error = errno;
        cliClose(wakeRead);
        cliClose(wakeWrite);
        fail(QStringLiteral("Couldn\u2019t create the socket (") + cliErrorText(error) + QStringLiteral(")."));
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    if (::bind(listenFD, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        cliClose(listenFD);
        cliClose(wakeRead);
        cliClose(wakeWrite);
        fail(QStringLiteral("Couldn\u2019t bind the socket (") + cliErrorText(error) + QStringLiteral(")."));
        return;
    }
    if (const std::function<void()> hook = afterBindHook()) hook();
    struct stat bound {};
    const bool haveStamp = ::stat(native.constData(), &bound) == 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        bound_ = haveStamp;
        boundDevice_ = bound.st_dev;
        boundInode_ = bound.st_ino;
    }
    ::chmod(native.constData(), 0600);
    if (::listen(listenFD, 64) != 0) {
        const int error = errno;
        cliClose(listenFD);
        cliClose(wakeRead);
        cliClose(wakeWrite);
        claim.unlock();
        removeSocketFileIfOurs(path);
        fail(QStringLiteral("Couldn\u2019t listen on the socket (") + cliErrorText(error) + QStringLiteral(")."));
        return;
    }

    bool listening = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!stopRequested_) {
            listening = true;
            listenFD_ = listenFD;
            wakeRead_ = wakeRead;
            wakeWrite_ = wakeWrite;
            socketPath_ = path;
            running_ = true;
        }
    }
    claim.unlock();
    if (!listening) {
        // Stopped before it was listening (replaced while starting): close at once.
        cliClose(listenFD);
        cliClose(wakeRead);
        cliClose(wakeWrite);
        removeSocketFileIfOurs(path);
        completion(StartResult{StartResult::Kind::stopped, path, QString()});
        return;
    }

    debugLog(LogCategory::app, [&]() -> QString { return QStringLiteral("CLI server listening at ") + path; });
    completion(StartResult{StartResult::Kind::listening, path, QString()});
    acceptLoop(listenFD, wakeRead);

    {
        std::lock_guard<std::mutex> hold(lock_);
        running_ = false;
        cliClose(listenFD_);
        cliClose(wakeRead_);
        cliClose(wakeWrite_);
        socketPath_.reset();
    }
    removeSocketFileIfOurs(path);
    debugLog(LogCategory::app, []() -> QString { return QStringLiteral("CLI server stopped"); });
}

void CLIServer::stop() {
    std::optional<QString> path;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopRequested_ = true;
        const bool wasRunning = running_;
        running_ = false;
        if (!wasRunning || wakeWrite_ < 0) return;
        const char zero = 0;
        // Under the lock: the accept thread closes this descriptor under it too.
        while (::write(wakeWrite_, &zero, 1) < 0 && errno == EINTR) {
        }
        path = socketPath_;
    }
    if (path) removeSocketFileIfOurs(*path);
}

void CLIServer::removeSocketFileIfOurs(const QString& path) {
    dev_t device = 0;
    ino_t inode = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!bound_) return;
        device = boundDevice_;
        inode = boundInode_;
        // The stop and the accept thread's end both come here: after the first, the file that
        // replaced ours can carry our freed inode number, and the second would take it for ours.
        bound_ = false;
    }
    const QByteArray native = QFile::encodeName(path);
    std::lock_guard<std::mutex> claim(socketPathLock());
    struct stat now {};
    // Another server may have bound the path since: its file stays.
    if (::lstat(native.constData(), &now) == 0 && now.st_dev == device && now.st_ino == inode)
        ::unlink(native.constData());
}

void CLIServer::acceptLoop(int listenFD, int wakeRead) {
    for (;;) {
        pollfd watched[2] = {{listenFD, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & POLLIN) == 0) {
            if ((watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
            continue;
        }
        const int client = ::accept4(listenFD, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors or memory for now: the waiting client is not lost, try again.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                ::poll(watched + 1, 1, 100);
                continue;
            }
            return;
        }
        if (active_.fetch_add(1) >= options_.maxConnections) {
            // Over the cap: closed at once, without a reply.
            active_.fetch_sub(1);
            ::close(client);
        } else {
            try {
                std::thread([self = shared_from_this(), client] {
                    pthread_setname_np(pthread_self(), "orvel.cli.clien");
                    self->serveClient(client);
                    self->active_.fetch_sub(1);
                }).detach();
            } catch (const std::system_error&) {
                active_.fetch_sub(1);
                ::close(client);
            }
        }
        std::lock_guard<std::mutex> hold(lock_);
        if (!running_) return;
    }
}

void CLIServer::serveClient(int fd) {
    timeval limit{};
    limit.tv_sec = time_t(options_.ioTimeout.count() / 1000);
    limit.tv_usec = suseconds_t((options_.ioTimeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != ::getuid()) {
        debugLog(LogCategory::app,
                 []() -> QString { return QStringLiteral("CLI server: refused a connection from another user"); });
        writeReply(fd, otherUserReply());
        // A client writes its request before it reads: closing under it would fail that write
        // and lose the reply, so its request is read (and dropped) first.
        ::shutdown(fd, SHUT_WR);
        (void)readRequest(fd);
        ::close(fd);
        return;
    }
    const pid_t pid = peer.pid;
    const std::optional<QByteArray> request = readRequest(fd);
    if (!request) {
        ::close(fd);
        return;
    }

    QString clientName;
    if (pid <= 0) {
        clientName = QStringLiteral("unknown process");
    } else {
        clientName = cliProgramName(pid) + u'[' + QString::number(pid) + u']';
    }
    if (!cliNeedsNoApproval(*request)) {
        ClientGate& gate = options_.gate != nullptr ? *options_.gate : ClientGate::shared();
        const ClientGate::Verdict verdict =
            pid > 0 ? gate.verdict(pid, [fd] { return cliClientLeft(fd); }) : ClientGate::Verdict::unknown();
        if (verdict.kind != ClientGate::Verdict::Kind::allowed) {
            debugLog(LogCategory::app, [&]() -> QString {
                const QString why = verdict.kind == ClientGate::Verdict::Kind::denied ? QStringLiteral("not allowed")
                                    : verdict.kind == ClientGate::Verdict::Kind::refused
                                        ? QStringLiteral("a launcher")
                                        : QStringLiteral("unidentified");
                return QStringLiteral("CLI server: refused ") + clientName + QStringLiteral(" (") + why + u')';
            });
            writeReply(fd, ClientGate::refusalReply(verdict));
            ::close(fd);
            return;
        }
        // Allowed after its client left: nothing runs for nobody.
        if (cliClientLeft(fd)) {
            ::close(fd);
            return;
        }
        clientName = verdict.identity->name + u'[' + QString::number(pid) + u']';
    }
    writeReply(fd, handler_(*request, clientName) + '\n');
    ::close(fd);
}

std::optional<QByteArray> CLIServer::readRequest(int fd) const {
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                debugLog(LogCategory::app, [&]() -> QString {
                    return QStringLiteral("CLI server: client sent no request within ") +
                           QString::number(options_.ioTimeout.count() / 1000) + QStringLiteral("s; dropping it");
                });
            }
            return std::nullopt;
        }
        if (n == 0) {
            if (bytes.isEmpty()) return std::nullopt;
            return bytes;
        }
        const qsizetype before = bytes.size();
        bytes.append(buffer, n);
        // Only the new bytes are searched, so a long request costs linear time.
        const qsizetype newline = bytes.indexOf('\n', before);
        if (newline >= 0) return bytes.left(newline);
        if (bytes.size() > maxRequestBytes) return std::nullopt;
    }
}

void CLIServer::writeReply(int fd, const QByteArray& reply) const {
    qsizetype written = 0;
    while (written < reply.size()) {
        const ssize_t n = ::send(fd, reply.constData() + written, size_t(reply.size() - written), MSG_NOSIGNAL);
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            debugLog(LogCategory::app, []() -> QString {
                return QStringLiteral("CLI server: client stopped reading its reply; dropping it");
            });
        return;
    }
}

void CLIServerTesting::setAfterBind(std::function<void()> hook) { afterBindHook() = std::move(hook); }
