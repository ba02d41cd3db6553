/*
 * Holds the server's switches and ports as members read once from the suite, and manages the
 * access token in the keychain. Setters write the suite first, then update the member and emit, so
 * a slot already sees the new value. The token functions are static and share one process-wide
 * lock, which both public entry points take before reaching storeNewToken().
 */
#include "automation/endpoints/mcp/MCPSettings.h"

#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "library/LibraryRules.h"
#include "security/KeychainStore.h"

#include <QCoreApplication>

#include <mutex>

namespace {

// One maker at a time in this process: two starts (or a start and mcp.token) that each found no
// token would otherwise each store one, and a server could run with a token the keychain no
// longer holds.
std::mutex& mcpTokenLock() {
    static std::mutex lock;
    return lock;
}

// The range is checked on the 64-bit value before narrowing: 4294967297 would otherwise turn into
// port 1 instead of giving the fallback.
int mcpStoredPort(const DefaultsSuite& suite, const QString& key, int fallback) {
    const qint64 stored = suite.integer(key);
    return stored >= 1 && stored <= 65535 ? int(stored) : fallback;
}

}  // namespace

MCPSettings& MCPSettings::shared() {
    // Never deleted, so the reference stays valid until the process ends. The first call may come
    // from another thread, hence the move to the application's thread before anyone else can see
    // the object.
    static MCPSettings* settings = [] {
        auto* made = new MCPSettings();
        if (QCoreApplication* app = QCoreApplication::instance()) made->moveToThread(app->thread());
        return made;
    }();
    return *settings;
}

MCPSettings::MCPSettings(DefaultsSuite* suite, QObject* parent)
    : QObject(parent), suite_(suite != nullptr ? suite : &appGroupDefaults()) {
    enabled_ = suite_->boolValue(enabledKey);
    allowsLibraryWrites_ = suite_->boolValue(allowsLibraryWritesKey);
    allowsNetworkAccess_ = suite_->boolValue(allowsNetworkAccessKey);
    allowsPrivateHosts_ = suite_->boolValue(allowsPrivateHostsKey);
    port_ = mcpStoredPort(*suite_, portKey, defaultPort);
    networkPort_ = mcpStoredPort(*suite_, networkPortKey, defaultNetworkPort);
}

void MCPSettings::setEnabled(bool value) {
    suite_->setBool(enabledKey, value);
    if (enabled_ == value) return;
    enabled_ = value;
    Q_EMIT enabledChanged();
}

// Writes even when the member already matches, because the two can differ: a stored 70000 is
// loaded as 7718, and setPort(7718) then corrects the suite without a signal.
void MCPSettings::setPort(int value) {
    suite_->setInteger(portKey, value);
    if (port_ == value) return;
    port_ = value;
    Q_EMIT portChanged();
}

void MCPSettings::setNetworkPort(int value) {
    suite_->setInteger(networkPortKey, value);
    if (networkPort_ == value) return;
    networkPort_ = value;
    Q_EMIT networkPortChanged();
}

void MCPSettings::setAllowsLibraryWrites(bool value) {
    suite_->setBool(allowsLibraryWritesKey, value);
    if (allowsLibraryWrites_ == value) return;
    allowsLibraryWrites_ = value;
    Q_EMIT allowsLibraryWritesChanged();
}

void MCPSettings::setAllowsNetworkAccess(bool value) {
    suite_->setBool(allowsNetworkAccessKey, value);
    if (allowsNetworkAccess_ == value) return;
    allowsNetworkAccess_ = value;
    Q_EMIT allowsNetworkAccessChanged();
}

void MCPSettings::setAllowsPrivateHosts(bool value) {
    suite_->setBool(allowsPrivateHostsKey, value);
    if (allowsPrivateHosts_ == value) return;
    allowsPrivateHosts_ = value;
    Q_EMIT allowsPrivateHostsChanged();
}

// Uses the member as it stands, so after setPort(0) the address ends in ":0/mcp", while
// endpointURLFromDefaults() falls back to 7718.
QString MCPSettings::endpointURL() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port_) + QStringLiteral("/mcp");
}

// The id locates the stored token; with a different one, tokens saved earlier would no longer be
// found.
QUuid MCPSettings::tokenItemID() {
    static const QUuid id(QStringLiteral("7A1D0000-0000-4000-A000-000000000003"));
    return id;
}

QString MCPSettings::endpointURLFromDefaults(const DefaultsSuite& suite) {
    return QStringLiteral("http://127.0.0.1:") + QString::number(mcpStoredPort(suite, portKey, defaultPort)) +
           QStringLiteral("/mcp");
}

std::optional<QString> MCPSettings::loadOrCreateToken() {
    // Held across both the read and the store, so a second caller waits and then finds the first
    // one's token.
    std::lock_guard<std::mutex> hold(mcpTokenLock());
    const std::optional<QString> stored = KeychainStore::read(tokenItemID(), KeychainStore::Slot::secret);
    if (stored && !stored->isEmpty()) return stored;
    return storeNewToken();
}

std::optional<QString> MCPSettings::regenerateToken() {
    std::lock_guard<std::mutex> hold(mcpTokenLock());
    return storeNewToken();
}

// Call with mcpTokenLock() held; the mutex is not recursive, so locking again here would deadlock.
std::optional<QString> MCPSettings::storeNewToken() {
    const std::optional<QString> token = makeAccessToken();
    // When no token could be made, the save is skipped and control still falls through to the
    // deletion.
    if (token &&
        KeychainStore::save(*token, tokenItemID(), KeychainStore::Slot::secret, KeychainStore::Scope::thisDevice))
        return token;
    // The person asked for the old token to stop working: a failed save must not leave it.
    KeychainStore::deleteItem(tokenItemID(), KeychainStore::Slot::secret);
    debugLog(LogCategory::app, []() -> QString { return QStringLiteral("MCP access token could not be stored"); });
    return std::nullopt;
}

#include "moc_MCPSettings.cpp"
