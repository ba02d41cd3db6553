#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QThread;
struct ProxyShared;

// The hidden web page's only way out: an HTTP proxy on 127.0.0.1 that the web engine is started
// with. It resolves each host itself, on its own thread, refuses when any address of the host is
// private (unless the current operation allows private hosts), and connects to the address it
// checked, so a public name that resolves to a private address, or changes its answer between
// check and use, never reaches one. It serves only the engine: every request must carry the
// proxy sign-in made at start-up.
class WebFilterProxy : public QObject {
    Q_OBJECT
public:
    WebFilterProxy();
    ~WebFilterProxy() override;

    // Starts listening on 127.0.0.1 on a free port; false when it cannot.
    bool start();
    quint16 port() const { return port_; }

    // The sign-in the engine answers the proxy's challenge with.
    QString user() const { return QStringLiteral("orvel"); }
    QString secret() const { return secret_; }

    // The engine's flags that send all its traffic, loopback included, through this proxy.
    QByteArray chromiumFlags() const;

    // Whether private addresses may be reached, for the operation now running.
    void setPrivateHostsAllowed(bool allowed) { allowPrivate_->store(allowed); }
    bool privateHostsAllowed() const { return allowPrivate_->load(); }

    // Fixed answers for names, looked up before the system resolver (tests map names to loopback).
    void setResolverOverrides(const QHash<QString, QList<QHostAddress>>& table);

    // The requests refused so far, as "host:port" (for the page's console and tests).
    QStringList refusals() const;
    // Why the proxy's last connection to `host` failed (its name did not resolve, it could not
    // be reached), in plain words; none when it did not fail.
    std::optional<QString> failureFor(const QString& host) const;

    // Ends every connection and stops listening; the destructor does it too.
    void stop();

private:
    class Worker;
    QThread* thread_ = nullptr;
    Worker* worker_ = nullptr;
    quint16 port_ = 0;
    QString secret_;
    std::shared_ptr<std::atomic_bool> allowPrivate_;
    std::unique_ptr<ProxyShared> shared_;
};
