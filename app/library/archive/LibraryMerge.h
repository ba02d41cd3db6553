#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

struct CloudSyncEvent;
class Connection;
class ModelContainer;
class ModelContext;
class Workspace;
class WorkspaceNote;

// Merging of duplicate records: a second default workspace, workspaces of one name, the same
// connection or note twice. The oldest row of each group stays, takes over what the younger
// ones carry, and the younger ones go; everything is saved at once or not at all. Before a run
// removes anything, the whole library is written to a backup in the export file's form, which
// the library import restores from; without that backup nothing is merged. GUI thread.
namespace LibraryMerge {

// How many records of each kind were merged away.
struct Counts {
    int workspaces = 0;
    int connections = 0;
    int notes = 0;
    int credentials = 0;
    int secrets = 0;

    bool isEmpty() const {
        return workspaces == 0 && connections == 0 && notes == 0 && credentials == 0 && secrets == 0;
    }
    bool operator==(const Counts&) const = default;
};

// What a run that merged something tells the person, once: the counts and the backup that
// holds what was removed.
struct Report {
    Counts counts;
    QString backupPath;
};
// "Merged 2 duplicate connections. …": the sentence for the person.
QString reportText(const Report& report);
// Hears every run that merged something, after its save; the window registers the one that
// tells the person. None: nobody is told.
using ReportHandler = std::function<void(const Report&)>;
void registerReportHandler(ReportHandler handler);

// "Merge Backups" in the store's folder.
QString backupFolder();
// Writes every record of the context, in the export file's form, to a new private file in
// backupFolder() named with the moment; its path, or none with the reason in `error`.
std::optional<QString> writeBackup(ModelContext* context, QString* error);

// Answers whether the connection is open in a tab; a pair of duplicates of which either is open
// is left alone.
using IsConnectionOpen = std::function<bool(const QUuid&)>;

// Hands a merged-away connection's query history to the connection that stays. The history
// lives in an area above this one, which registers its hand-over at start-up; without one the
// duplicate's history file stays where it is.
using HistoryHandover = std::function<void(const QUuid& from, const QUuid& into)>;
void registerHistoryHandover(HistoryHandover handover);

// Runs the four steps (default workspaces, workspaces by name, connections, notes) and saves
// them as one change: what the context held unsaved is saved first, and when the merge's own
// save fails it alone is rolled back and the failure logged. The backup is written before
// anything is removed; when it cannot be, nothing is merged. Exec permissions, histories and
// the report move only once the save went through. A library without duplicates is neither
// saved nor backed up.
Counts deduplicate(ModelContext* context, IsConnectionOpen isConnectionOpen = {});

// The steps on their own (each merges, none saves); what deduplicate runs in this order.
// Connection steps add to `handovers` the (duplicate, kept) pairs whose exec permission and
// history move after the save.
struct Handover {
    QUuid from;
    QUuid into;
};
int mergeDuplicateDefaultWorkspaces(ModelContext* context);
int mergeDuplicateWorkspacesByName(ModelContext* context);
int mergeDuplicateConnections(ModelContext* context, const IsConnectionOpen& isConnectionOpen,
                              QList<Handover>* handovers);
int mergeDuplicateNotes(ModelContext* context);
// Moves the duplicate's connections, secrets and notes into the kept workspace, unites tags and
// credentials, fills the kept one's empty folders, icon and colour, and deletes the duplicate.
void mergeWorkspace(Workspace* duplicate, Workspace* kept, ModelContext* context);

// Credentials and workspace secrets that an import doubled: copies equal in everything stored
// (a credential's label, type, identity, notes and colour; a secret's workspace, name, service
// and variable), of which some have a secret in the keychain and others none. Each copy without
// one is merged into the oldest copy with one: its connections and workspaces move over and it
// goes. A credential copy is merged only when each of its connections goes where one of the
// kept copy's already goes (kind, settings and jump host), so no secret reaches a new server.
// The keychain is asked on a worker; the merge then runs on the context's thread with a backup
// first, as deduplicate does, and `done` gets the counts (none when the context is gone).
void mergeSecretlessCopies(ModelContext* context, std::function<void(const Counts&)> done = {});

// Workspace names compare trimmed and lower-cased by the Unicode default mapping (not the
// locale's).
QString normalizedName(const QString& name);
// Keys are lists of texts compared component by component: no separator a typed text could
// hold joins them. Two connections are one only when everything the person stored in them is
// the same: every text exactly, the stored settings text as it stands (keys this build does not
// know and values it cannot read included), the icon, and the very credential and jump host
// (by id: each has its own keychain items). Tags and the favourite mark are carried over.
QStringList connectionDuplicateKey(const Connection* connection);
QStringList noteDuplicateKey(const WorkspaceNote* note);

// Older: earlier createdAt, then the id text first in plain character order.
bool isOlderWorkspace(const Workspace* a, const Workspace* b);
bool isOlderConnection(const Connection* a, const Connection* b);
bool isOlderNote(const WorkspaceNote* a, const WorkspaceNote* b);

// Listens to the cloud sync events once per process: a finished, successful import schedules a
// run 3 s later, and each newer one restarts that wait. Only a mirrored store installs it.
void installSyncObserver(ModelContainer* container, IsConnectionOpen isConnectionOpen);
void scheduleDeduplication(ModelContainer* container, IsConnectionOpen isConnectionOpen);
// The observer's handler: anything but a finished, successful import is ignored.
void handleCloudKitEvent(const CloudSyncEvent& event, ModelContainer* container,
                         const IsConnectionOpen& isConnectionOpen);

}  // namespace LibraryMerge
