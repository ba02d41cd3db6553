#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

class DefaultsSuite;

// The MCP server's settings in the app-group suite (this machine only), its endpoint address and
// its access token. The instance lives on the GUI thread and reads the suite once; every
// assignment writes its key, and a signal tells of a real change only. The token operations
// block on the keychain and never run on the GUI thread.
class MCPSettings : public QObject {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("mcp.enabled");
    static inline const QString portKey = QStringLiteral("mcp.port");
    static inline const QString networkPortKey = QStringLiteral("mcp.networkPort");
    static inline const QString allowsLibraryWritesKey = QStringLiteral("mcp.allowsLibraryWrites");
    static inline const QString allowsNetworkAccessKey = QStringLiteral("mcp.allowsNetworkAccess");
    static inline const QString allowsPrivateHostsKey = QStringLiteral("mcp.web.allowsPrivateHosts");
    static constexpr int defaultPort = 7718;
    static constexpr int defaultNetworkPort = 7719;

    static MCPSettings& shared();
    // Null suite: the app-group suite.
    explicit MCPSettings(DefaultsSuite* suite = nullptr, QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    int port() const { return port_; }
    int networkPort() const { return networkPort_; }
    bool allowsLibraryWrites() const { return allowsLibraryWrites_; }
    bool allowsNetworkAccess() const { return allowsNetworkAccess_; }
    bool allowsPrivateHosts() const { return allowsPrivateHosts_; }
    // No range check: a port of 0 is written as given and read back as the default next launch.
    void setEnabled(bool value);
    void setPort(int value);
    void setNetworkPort(int value);
    void setAllowsLibraryWrites(bool value);
    void setAllowsNetworkAccess(bool value);
    void setAllowsPrivateHosts(bool value);

    // "http://127.0.0.1:<port>/mcp".
    QString endpointURL() const;

    // The keychain item (plain slot) that holds the access token.
    static QUuid tokenItemID();
    // The same address from "mcp.port" of the suite when it lies in 1…65535, else 7718.
    static QString endpointURLFromDefaults(const DefaultsSuite& suite);
    // The stored token, or a new one when there is none (or it cannot be read).
    static std::optional<QString> loadOrCreateToken();
    // Makes and stores a new token (this device only). When it cannot be stored, the old token is
    // deleted too, so nothing keeps accepting a token the person asked to replace.
    static std::optional<QString> regenerateToken();

Q_SIGNALS:
    void enabledChanged();
    void portChanged();
    void networkPortChanged();
    void allowsLibraryWritesChanged();
    void allowsNetworkAccessChanged();
    void allowsPrivateHostsChanged();

private:
    static std::optional<QString> storeNewToken();

    DefaultsSuite* suite_;
    bool enabled_ = false;
    int port_ = defaultPort;
    int networkPort_ = defaultNetworkPort;
    bool allowsLibraryWrites_ = false;
    bool allowsNetworkAccess_ = false;
    bool allowsPrivateHosts_ = false;
};
