#pragma once

#include "automation/approvals/ClientGate.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ModelContainer;

// How a control socket server runs.
struct CLIServerOptions {
    // How long each read and write of a connection waits.
    std::chrono::milliseconds ioTimeout = std::chrono::seconds(10);
    // Empty: the support folder joined with the socket name, read when listening.
    QString socketPath;
    // None: the process's gate.
    ClientGate* gate = nullptr;
    // Connections served at once; more are closed without a reply.
    int maxConnections = 64;
};

// The control socket: a Unix stream socket in the support folder through which programs of
// this user send one JSON request line per connection and get one reply line. Each connection
// runs on a thread of its own; it checks the peer's user, lets "ping" through, asks the client
// gate about everything else and runs the request in the control service. One server per start;
// connection threads keep it alive while they run.
class CLIServer : public std::enable_shared_from_this<CLIServer> {
public:
    // What one listen reports, once, before it serves anything.
    struct StartResult {
        enum class Kind { listening, failed, stopped };
        Kind kind = Kind::failed;
        QString path;     // listening: the socket path
        QString message;  // failed: the user-facing reason
    };
    using Completion = std::function<void(const StartResult&)>;
    // Runs one request: the control service's handle with no caller and the client name.
    using Handler = std::function<QByteArray(const QByteArray& request, const QString& clientName)>;

    using Options = CLIServerOptions;

    static constexpr qsizetype maxRequestBytes = 1000000;
    // sun_path holds 108 bytes here, the last for the terminating zero.
    static constexpr qsizetype maxPathBytes = 107;

    // A server whose control service is made over the library's main context.
    static std::shared_ptr<CLIServer> make(ModelContainer* container, const Options& options = {});
    static std::shared_ptr<CLIServer> make(Handler handler, const Options& options = {});
    ~CLIServer();
    CLIServer(const CLIServer&) = delete;
    CLIServer& operator=(const CLIServer&) = delete;

    // Runs on the server's own accept thread until the server stops; calls `completion` once.
    void listen(const Completion& completion);
    // Any thread: ends a running listen, or makes one that has not bound yet close right after
    // binding. Removes the socket file while it is still this server's.
    void stop();

    // Connections being served now.
    int activeConnections() const { return active_.load(); }

    // The reply to a process of another user, newline included.
    static QByteArray otherUserReply();

private:
    CLIServer(Handler handler, const Options& options);

    void acceptLoop(int listenFD, int wakeRead);
    void serveClient(int fd);
    std::optional<QByteArray> readRequest(int fd) const;
    void writeReply(int fd, const QByteArray& reply) const;
    // At most once per bound file: once ours is gone, a new file at the path may get its inode.
    void removeSocketFileIfOurs(const QString& path);

    Handler handler_;
    Options options_;
    std::atomic<int> active_{0};

    // Guards every field below; connection threads never take it.
    mutable std::mutex lock_;
    int listenFD_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool running_ = false;
    bool stopRequested_ = false;
    std::optional<QString> socketPath_;
    // The file this server bound, so a later server's file at the same path is never removed.
    dev_t boundDevice_ = 0;
    ino_t boundInode_ = 0;
    bool bound_ = false;
};
