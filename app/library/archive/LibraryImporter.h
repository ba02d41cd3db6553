#pragma once

#include "library/store/StoreError.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <variant>

struct LibraryArchive;
class ModelContext;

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
};

// Adds what the archive holds and the store lacks, matched by id only, after the editors' field
// checks (ImportChecks); never deletes, renames or overwrites, never touches the keychain. What the context held unsaved is saved first; the
// import is then saved once, and rolled back alone when that save fails (its error is answered,
// no counts). `now` (default: the current time) stamps the new objects but notes.
std::variant<ImportCounts, StoreError> importArchive(const LibraryArchive& archive, ModelContext* context,
                                                     const QDateTime& now = {});

// An import in steps, for a file too large to add at once without holding the window: each
// step adds and saves up to a number of records, in the same order and with the same rules as
// importArchive. A step whose save fails is rolled back alone and ends the run; the records of
// earlier steps stay (importing the file again adds the rest). GUI thread.
class ImportRun {
public:
    // `checked`: the archive as ImportChecks::mend left it, and `changes` what that said (both
    // made off the GUI thread for a large file).
    ImportRun(std::shared_ptr<const LibraryArchive> checked, const QStringList& changes, ModelContext* context,
              const QDateTime& now = {});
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

// "Nothing new to import." or "Imported 2 workspaces, 1 connection. 5 already present."
QString summaryMessage(const ImportCounts& counts);

}  // namespace LibraryImporter
