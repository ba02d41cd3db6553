#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// The client name each MCP session gave in `initialize`, kept between runs in
// "mcp-sessions.json" of the support folder so an agent that keeps its session id keeps its name.
// Not thread-safe: the handler holds its lock around every call.
class MCPSessions {
public:
    struct Entry {
        QString name;
        QDateTime seen;
        // Who opened the session: a digest of the loopback token, or the network client's id.
        // Only the same owner may use the session; an entry without one belongs to nobody.
        QString owner;
        bool operator==(const Entry&) const = default;
    };

    static constexpr int maxEntries = 500;
    static constexpr qint64 keptSeconds = 2592000;  // 30 days
    static constexpr int maxNameLength = 100;

    // "mcp-sessions.json" in the support folder; none in an ephemeral or test-harness run, when
    // the names live in memory only.
    static std::optional<QString> defaultLocation();

    // Loads the file at `location`; an unreadable or damaged file gives no names and is left as
    // it is until the next write replaces it.
    explicit MCPSessions(std::optional<QString> location);

    // The session's entry becomes `name` (cut to 100 characters, control characters replaced)
    // seen at `now`; entries older than 30 days go, then all but the newest 500; the file is
    // rewritten.
    void remember(const QString& sessionID, const QString& name, const QDateTime& now,
                  const QString& owner = QString());
    std::optional<QString> name(const QString& sessionID) const;
    // The owner the session was opened by; none for an unknown session.
    std::optional<QString> owner(const QString& sessionID) const;
    // Ends the session; the file is rewritten. False when there was no such session.
    bool forget(const QString& sessionID);

    const QHash<QString, Entry>& entries() const { return entries_; }
    const std::optional<QString>& location() const { return location_; }

    // The stored form of a client name: at most 100 characters, control characters as U+FFFD.
    static QString cleanName(const QString& name);

private:
    void write() const;

    std::optional<QString> location_;
    QHash<QString, Entry> entries_;
};
