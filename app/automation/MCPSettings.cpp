/*
 * Builds the loopback address of the MCP server from the stored port, and fetches its access token
 * from the keychain or creates one. A new token is returned only after it was saved, so a failed
 * save gives none.
 */
#include "automation/MCPSettings.h"

#include "common/DefaultsSuite.h"
#include "security/KeychainStore.h"

#include <QByteArray>

#include <sys/random.h>

#include <cerrno>

QUuid MCPSettings::tokenItemID() {
    static const QUuid id(QStringLiteral("7A1D0000-0000-4000-A000-000000000003"));
    return id;
}

QString MCPSettings::endpointURLFromDefaults(const DefaultsSuite& suite) {
    const qint64 stored = suite.integer(QStringLiteral("mcp.port"));
    // A stored 0 or 70000 lies outside the port range and gives the default.
    const qint64 port = stored >= 1 && stored <= 65535 ? stored : defaultPort;
    return QStringLiteral("http://127.0.0.1:") + QString::number(port) + QStringLiteral("/mcp");
}

std::optional<QString> MCPSettings::loadOrCreateToken() {
    const std::optional<QString> stored = KeychainStore::read(tokenItemID(), KeychainStore::Slot::secret);
    if (stored && !stored->isEmpty()) return stored;

    QByteArray raw(24, '\0');
    qsizetype filled = 0;
    // getrandom may deliver fewer bytes than asked, or stop on a signal before delivering any; the
    // loop goes on from filled until all 24 are there.
    while (filled < raw.size()) {
        const ssize_t got = getrandom(raw.data() + filled, static_cast<size_t>(raw.size() - filled), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += got;
    }
    const QString token = QString::fromLatin1(raw.toHex());
    if (!KeychainStore::save(token, tokenItemID(), KeychainStore::Slot::secret, KeychainStore::Scope::thisDevice))
        return std::nullopt;
    return token;
}
