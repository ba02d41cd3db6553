#pragma once

#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"
#include "library/store/StoreError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <variant>

struct LibraryArchive;
struct ConnectionFields;
class Connection;
class Credential;
class ModelContext;
class SSHTunnel;

// What reading a library export file can say, and the summary of an import.
namespace LibraryImporter {

// Far above any real library (a few thousand records take well under a megabyte); a bigger
// file is refused before it is read.
inline constexpr qint64 maxImportFileBytes = qint64(32) << 20;

// Why a file was not taken: a newer format (its version), a file above maxImportFileBytes, or
// anything else.
struct ImportError {
    enum class Kind { tooNew, unreadable, tooLarge };
    Kind kind = Kind::unreadable;
    qint64 version = 0;  // tooNew only

    static ImportError unreadable() { return {}; }
    static ImportError tooNew(qint64 version) { return {Kind::tooNew, version}; }
    static ImportError tooLarge() { return {Kind::tooLarge, 0}; }
    bool operator==(const ImportError&) const = default;

    // The whole text shown to the person.
    QString description() const;
};

// The records an import added, per kind, and the connections of the file already present.
struct ImportCounts {
    qint64 workspaces = 0;
    qint64 connections = 0;
    qint64 credentials = 0;
    qint64 tunnels = 0;
    qint64 tags = 0;
    qint64 secrets = 0;
    qint64 notes = 0;
    qint64 alreadyPresent = 0;
    // The added connections whose startup command waits for the person's approval.
    QStringList startupCommands;
    // What the field checks changed on the way in ("2 names cleaned").
    QStringList changes;
    // What was added without its secret (secrets never travel in the file), by name: each needs
    // its password or key entered again.
    QStringList credentialsNeedingSecret;
    QStringList jumpHostsNeedingSecret;
    QStringList connectionsNeedingLogin;
    // Links to the person's own credentials and jump hosts the import left out, each with why.
    QStringList linksLeftOut;
    // The connections made as strict as the person's own to the same server with the same login.
    QStringList accessTightened;
};

// What the import asks of the layers above (the secret gate and the editor's checks) before it
// links or keeps anything. Without one nothing of the person's is linked and every field is kept.
class ImportGate {
public:
    virtual ~ImportGate() = default;
    // GUI thread: learns up to `*budget` more of the person's connections (all when negative),
    // taking what it used from `*budget`; true once it knows them all. The import calls it until
    // then, in its own steps, before it adds anything.
    virtual bool learn(ModelContext* context, qsizetype* budget) const = 0;
    // GUI thread: why the imported connection (with its jump host already set) may not sign in
    // with the person's existing credential; none when it may.
    virtual std::optional<QString> credentialRefusal(const Connection& imported, const Credential& existing) const = 0;
    // GUI thread: why it may not go through the person's existing jump host; none when it may.
    virtual std::optional<QString> tunnelRefusal(const Connection& imported, const SSHTunnel& existing) const = 0;
    // GUI thread: the strictest access mode of the other connections to the imported one's
    // server that sign in as `login` (none: nobody); none when there is no such connection.
    virtual std::optional<ConnectionAccessMode> strictestFor(const Connection& imported,
                                                             const Credential* login) const = 0;
    // Any thread: the names of the connection's fields the editor refuses ("host", "database").
    virtual QStringList refusedFields(ConnectionKind kind, const ConnectionFields& fields) const = 0;
    // Any thread: whether the editor refuses this as a jump host's host or a credential's identity.
    virtual bool refusesTunnelHost(const QString& host) const = 0;
    virtual bool refusesIdentity(const QString& identity) const = 0;
};

// Adds what the archive holds and the store lacks, matched by id only, after the editors' field
// checks (ImportChecks); never deletes, renames or overwrites, never touches the keychain. A
// record whose id a record of another kind holds is added under a new id (keychain items are
// named by the id), and links to the person's own credentials and jump hosts and the access
// mode are what `gate` allows. What the context held unsaved is saved first; the
// import is then saved once, and rolled back alone when that save fails (its error is answered,
// no counts). `now` (default: the current time) stamps the new objects but notes.
std::variant<ImportCounts, StoreError> importArchive(const LibraryArchive& archive, ModelContext* context,
                                                     const QDateTime& now = {}, const ImportGate* gate = nullptr);

// An import in steps, for a file too large to add at once without holding the window: each
// step adds and saves up to a number of records, in the same order and with the same rules as
// importArchive. A step whose save fails is rolled back alone and ends the run; the records of
// earlier steps stay (importing the file again adds the rest). GUI thread.
class ImportRun {
public:
    // `checked`: the archive as ImportChecks::mend left it, and `changes` what that said (both
    // made off the GUI thread for a large file).
    ImportRun(std::shared_ptr<const LibraryArchive> checked, const QStringList& changes, ModelContext* context,
              const QDateTime& now = {}, std::shared_ptr<const ImportGate> gate = {});
    ~ImportRun();
    // Adds and saves up to `records` more (all when negative); false once the run is over
    // (finished or failed).
    bool step(qsizetype records);
    bool finished() const;
    qsizetype done() const;
    qsizetype total() const;
    const std::optional<StoreError>& error() const;
    ImportCounts counts() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// "Nothing new to import." or "Imported 2 workspaces, 1 connection. 5 already present."; each
// list of names in it is cut after a few.
QString summaryMessage(const ImportCounts& counts);

}  // namespace LibraryImporter
