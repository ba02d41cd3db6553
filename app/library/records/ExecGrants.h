#pragma once

#include "library/records/LibraryEnums.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The library's view of the automation area's time-limited grants. The automation area owns the
// grants (how they are made, saved and used) and registers its table at start-up; the library
// only asks whether a grant is live. Until a table is registered no grant exists.
namespace TemporaryGrants {

// What a grant covers: exec, write and secret name a UUID (a connection, a connection, a
// workspace secret); path names a folder and library a client, as text.
struct Scope {
    enum class Kind { exec, write, path, secret, library };
    Kind kind = Kind::exec;
    QUuid id;
    QString text;

    static Scope exec(const QUuid& connectionId) { return Scope{Kind::exec, connectionId, {}}; }
    static Scope write(const QUuid& connectionId) { return Scope{Kind::write, connectionId, {}}; }
    static Scope secret(const QUuid& secretId) { return Scope{Kind::secret, secretId, {}}; }
    static Scope path(const QString& folder) { return Scope{Kind::path, {}, folder}; }
    static Scope library(const QString& client) { return Scope{Kind::library, {}, client}; }
    bool operator==(const Scope&) const = default;
};

struct Grant {
    // Grants that last until the program quits, or until their one use, end in the distant
    // future.
    QDateTime until;
    // Used up by its first use.
    bool once = false;
    // What the person approved, as shown in the requests view.
    QString label{};
    // Kept across a restart (day and week grants).
    bool persists = false;
    // For a secret grant: who may use it (the requester's source and client id, else its
    // name); empty for the other kinds.
    QString holder{};
};

// The far end of time for grants without a clock end.
QDateTime distantFuture();

// The table of live grants. Every call runs with lock() held.
class Table {
public:
    virtual ~Table() = default;
    // Once per process puts back the saved grants that end after `now`; later calls do nothing.
    virtual void restoreSaved(const QDateTime& now) = 0;
    // The grant of the scope while its end is later than `now`. An expired grant is dropped and
    // none is returned. A grant valid for one use is not used up by this lookup.
    virtual std::optional<Grant> liveGrant(const Scope& scope, const QDateTime& now) = 0;
    // Removes the grant of the scope when there is one (a saving table also rewrites its saved
    // rows); nothing happens when there is none.
    virtual void end(const Scope& scope) = 0;
};

// The one process-wide lock guarding the table. Take it around restoreSaved and liveGrant and
// release it before doing anything else.
QMutex& lock();

// The registered table, or the default that holds no grant; never null. Call with lock() held.
std::shared_ptr<Table> table();

// Registers the table (none puts back the default). Takes lock() itself.
void registerTable(std::shared_ptr<Table> table);

// Whether automation may change data through the connection now: always for read-write, never
// for read-only, and for agents-read-only while a write grant for it is live. Takes lock() itself.
bool allowsWrite(const QUuid& connection, ConnectionAccessMode mode, const QDateTime& now);

// Ends the grant of the scope in the registered table. Takes lock() itself.
void end(const Scope& scope);

// True when a grant of the scope is live at `now`; a grant valid for one use is used up by this
// call, so two callers never both get it. Takes lock() itself.
bool use(const Scope& scope, const QDateTime& now);

// "until Orvel quits" for distantFuture(); otherwise "until ", the abbreviated weekday, month and
// day and " at " when `end` falls on another local day than `now`, then the short local time.
QString untilText(const QDateTime& end, const QDateTime& now);

// A table kept in memory only: grants put into it live until their end and are never saved, so
// restoreSaved has nothing to put back.
class MemoryTable : public Table {
public:
    void restoreSaved(const QDateTime& now) override;
    std::optional<Grant> liveGrant(const Scope& scope, const QDateTime& now) override;
    void end(const Scope& scope) override { remove(scope); }

    // Both with lock() held once the table is registered.
    void put(const Scope& scope, const Grant& grant);
    void remove(const Scope& scope);
    bool contains(const Scope& scope) const;

private:
    struct Entry {
        Scope scope;
        Grant grant;
    };
    QList<Entry> m_entries;
    bool m_restored = false;
};

}  // namespace TemporaryGrants
