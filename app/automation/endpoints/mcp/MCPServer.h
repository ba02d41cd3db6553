#pragma once

#include "automation/endpoints/mcp/AuthThrottle.h"
#include "automation/control/ControlCaller.h"
#include "automation/endpoints/mcp/HTTPRequest.h"
#include "automation/endpoints/mcp/MCPHandler.h"

#include <openssl/types.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class ModelContainer;
class ServerTLSIdentity;
struct sockaddr_storage;

// How an MCP server runs; tests shorten the limits.
struct MCPServerOptions {
    // A request must have arrived whole within this time of its accept.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
    // Its head (request line and headers, after the TLS handshake) within this time.
    std::chrono::milliseconds headTimeout = std::chrono::seconds(5);
    // Requests served at once by each listener; more are answered 503 with Retry-After.
    int maxConnections = 64;
    // Further requests of the loopback listener that carry the access token, so that callers
    // without it can never take every place.
    int reservedConnections = 16;
    // Connections of each listener still sending their head; past it the oldest is closed.
    int maxPendingConnections = 256;
    AuthThrottle::Clock clock;
    // Where session names are kept; none: the default location (which an ephemeral run has not).
    std::optional<std::optional<QString>> sessionStore;
    // None: tool calls run in a control service of the handler's own.
    MCPHandler::Dispatch dispatch;
    // Where the TLS listener gets its identity; none: the shared one kept in the secret store.
    std::function<std::shared_ptr<const ServerTLSIdentity>()> identity;
};

// The MCP endpoint: on 127.0.0.1 for agents with the access token and, with network access on,
// TLS on every interface for named network clients with their own tokens. Every accepted
// connection carries one HTTP/1.1 request, which is checked (path, origin, throttle, token,
// method) and answered once with "Connection: close". A POST carries one JSON-RPC message or a
// batch for the handler. One server per start; connection threads keep it alive while they answer.
class MCPServer : public std::enable_shared_from_this<MCPServer> {
public:
    enum class Transport { loopback, network };
    struct StartResult {
        enum class Kind { listening, failed };
        Kind kind = Kind::failed;
        QString message;  // failed
    };
    using Report = std::function<void(const StartResult&)>;
    struct Response {
        int status = 200;
        std::map<QByteArray, QByteArray> headers;  // written in code-point order of their names
        QByteArray body;
    };
    using Options = MCPServerOptions;

    static std::shared_ptr<MCPServer> make(ModelContainer* container, const QString& token, Options options = {});
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // Binds 127.0.0.1:port and serves on an accept thread of its own; `report` gets the result
    // once, on that thread. Port 0 is refused: a system-chosen port could not be named.
    void start(int port, const Report& report);
    // As above; then, with network access on and a network port above 0, gets the TLS identity on
    // a worker and opens the TLS listener. Its later failure reaches `report` too.
    void start(int port, int networkPort, bool allowsNetworkAccess, const Report& report);
    // Binds every interface at the port and serves TLS with the identity; none: reported failed.
    void startNetworkListener(const std::shared_ptr<const ServerTLSIdentity>& identity, int networkPort,
                              const Report& report);
    // Any thread: closes the listener; a connection still being read is cut at its next read.
    // Each listener closes on its own thread, soon after.
    void stop();
    // Any thread but a listener's: waits until every listener this server opened is closed, so
    // that the next server can bind its ports; false when `limit` passed first.
    bool waitUntilClosed(std::chrono::milliseconds limit);

    // Connections open on both listeners: those still sending their head and those served.
    int activeConnections() const {
        return pending_[0].load() + pending_[1].load() + active_[0].load() + active_[1].load();
    }
    // Requests being served on both listeners.
    int servedConnections() const { return active_[0].load() + active_[1].load(); }
    // The port bound, once listening.
    int boundPort() const { return boundPort_.load(); }
    // The TLS port bound, once that listener is open.
    int boundNetworkPort() const { return boundNetworkPort_.load(); }
    AuthThrottle& throttle() { return throttle_; }

    // Who a request's head authenticated as: the network client (none for the loopback token)
    // and the owner of its sessions.
    struct Admitted {
        std::optional<ControlCaller> network;
        QString owner;
    };
    // The checks a request's head alone decides (path, origin, token, then the throttle for a
    // token that is not valid), so that a refusal is answered before its body is read.
    std::variant<Admitted, Response> checkHead(const HTTPRequest& head, const QString& clientKey, Transport transport);
    Response route(const HTTPRequest& request, const QString& clientKey, Transport transport);
    // The answer to a whole request whose head was admitted.
    Response answer(const HTTPRequest& request, const Admitted& admitted);
    Response handlePost(const HTTPRequest& request, const std::optional<ControlCaller>& network, const QString& owner);
    // Who a request authenticated as, for its session: the network client, or the loopback token.
    static QString sessionOwner(const QString& token, const std::optional<ControlCaller>& network);

    static QByteArray httpResponse(const Response& response);
    static Response makeResponse(int status, const QString& text, std::map<QByteArray, QByteArray> headers = {});
    static bool isAllowedOrigin(const QString& origin);
    static std::optional<QString> bearerToken(const QString& authorization);
    // The remote address without its port; "::ffff:a.b.c.d" as a.b.c.d.
    static QString clientKey(const sockaddr_storage& peer);

private:
    MCPServer(ModelContainer* container, const QString& token, Options options);
    // Opens the listening socket and its accept thread; false with the reason in `failure`.
    bool listen(Transport transport, int listenFD, QString* failure);
    void pendingListenerSettled();
    struct Arrival;
    void acceptLoop(Transport transport, int listenFD, int wakeRead);
    // A connection whose head has come: served on a thread of its own, or answered 503 and
    // handed back to drain.
    std::unique_ptr<Arrival> admit(std::unique_ptr<Arrival> arrival, Transport transport);
    // Answers without a thread: sent at once, then handed back to drain (none when it could not
    // be sent, and the connection is closed).
    static std::unique_ptr<Arrival> refuse(std::unique_ptr<Arrival> arrival, const Response& response);
    void serve(std::unique_ptr<Arrival> arrival, Transport transport);

    Options options_;
    QString token_;
    ModelContainer* container_ = nullptr;
    MCPHandler handler_;
    AuthThrottle throttle_;
    std::atomic<int> active_[2] = {0, 0};
    std::atomic<int> pending_[2] = {0, 0};
    std::atomic<bool> stopped_{false};
    std::atomic<int> boundPort_{0};
    std::atomic<int> boundNetworkPort_{0};

    // Guards the descriptors and the TLS context below; index by transport.
    std::mutex lock_;
    int listenFD_[2] = {-1, -1};
    int wakeWrite_[2] = {-1, -1};
    bool stopRequested_ = false;
    int pendingListeners_ = 0;  // TLS listeners whose worker has not yet bound or given up
    std::condition_variable listenersClosed_;
    std::shared_ptr<SSL_CTX> tls_;
};
