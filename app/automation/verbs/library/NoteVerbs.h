#pragma once

#include "automation/verbs/library/FolderNotes.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

class ControlService;
class ModelContext;
class WorkspaceNote;
struct ControlCaller;
struct ControlRequest;

// note.list, note.get and note.set: a workspace's notes, either synced notes of the library or
// files of its linked notes folder. Each verb runs on the endpoint's thread; every store step is
// one hop to the GUI thread, folder listing and file work stay on the endpoint's thread.
namespace NoteVerbs {

inline constexpr qsizetype syncedByteLimit = 262'144;

// Which kind of note a request means.
struct NoteSource {
    enum class Case { folder, folderNew, refused, synced };
    Case which = Case::synced;
    FolderNoteMatch match;    // folder: the one existing file
    LinkedNoteFolder folder;  // folderNew: where the new file goes
    QString refusal;          // refused: the error text
};

// The synced notes a title names. The request center's delete.note uses the same lookup.
struct SyncedNoteLookup {
    enum class Case { found, ambiguous, notFound };
    Case which = Case::notFound;
    WorkspaceNote* note = nullptr;  // found
    QString workspaces;             // ambiguous: each match's workspace name quoted, joined by ", "
};

// GUI thread. Title and workspace are trimmed here; an empty workspace means any.
SyncedNoteLookup findSyncedNote(const QString& title, const QString& workspace, ModelContext* context);
// GUI thread: one note of the title or several.
bool syncedNoteExists(ModelContext* context, const QString& title, const QString& workspace);
// GUI thread: the listing rows, by workspace name, then title.
std::vector<nlohmann::ordered_json> syncedNoteRows(ModelContext* context, const QString& workspace);
// GUI thread: the synced halves of note.get and note.set (name and workspace trimmed).
nlohmann::ordered_json readSyncedNote(ModelContext* context, const QString& name, const QString& workspace);
nlohmann::ordered_json writeSyncedNote(ModelContext* context, const QString& name, const QString& workspace,
                                       bool append, const QString& body);

// Endpoint thread; name and workspace trimmed, source as sent.
NoteSource resolveNoteSource(ModelContext* context, const std::optional<QString>& source, const QString& name,
                             const QString& workspace, bool forWrite);

// A caller not on this computer sees synced notes only: folder files are this computer's disk.
QByteArray noteList(ModelContext* context, const std::optional<QString>& workspace, const ControlCaller& caller);
QByteArray noteGet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray noteSet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
// The three verbs; note.get and note.set each record one audit entry labelled with `name`.
QByteArray noteVerbs(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);

// Puts the handler into the service, over its context.
void install(ControlService& service);

}  // namespace NoteVerbs
