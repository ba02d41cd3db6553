/*
 * Lists, reads and writes workspace notes, which are either synced notes held in the library or
 * files in a notes folder linked to a workspace. noteVerbs dispatches the three commands and sends
 * reads and writes of a note through the audit recorder. For those two, resolveNoteSource first
 * decides which kind a name means; files then go to FolderNotes, while synced notes are looked up
 * again and handled in one step on the GUI thread. Callers that are not on this computer are kept
 * to synced notes throughout. The code keeps no state of its own between calls.
 */
#include "automation/verbs/library/NoteVerbs.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/library/LibraryWriteFrame.h"
#include "automation/control/MainHop.h"
#include "library/LibraryRules.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/store/ModelContext.h"

#include <QCollator>
#include <QDateTime>

#include <algorithm>

namespace {

using OJson = nlohmann::ordered_json;
using namespace LibraryWriteFrame;
using Source = NoteVerbs::NoteSource;
using Lookup = NoteVerbs::SyncedNoteLookup;

std::string noteText(const QString& text) { return text.toStdString(); }

// Whole seconds in UTC with a trailing Z: 10:30 at two hours ahead of UTC is written as 08:30:00Z.
std::string noteDate(const QDateTime& date) { return noteText(date.toUTC().toString(Qt::ISODate)); }

// A note without a workspace gives "", so it never matches a non-empty workspace filter.
QString workspaceNameOf(const WorkspaceNote* note) {
    const Workspace* w = note->workspace();
    return w ? w->name() : QString();
}

QList<WorkspaceNote*> allNotes(ModelContext* context) {
    return context ? context->fetch<WorkspaceNote>() : QList<WorkspaceNote*>();
}

// "sub/plan.md" without its extension is "sub/plan"; a leading dot starts no extension.
QString withoutExtension(const QString& path) {
    // With no slash the index is -1, so the test below also covers a bare name. "a.tar.gz" loses
    // only ".gz"; ".env" and "sub/.env" come back whole, and so does "dir.d/file", whose dot
    // belongs to the folder.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1) return path;
    return path.left(dot);
}

Source refused(const QString& text) {
    Source s;
    s.which = Source::Case::refused;
    s.refusal = text;
    return s;
}

// The fetch happens inside the hop because library records are read on the GUI thread. Listing the
// folders on disk is left to the caller, outside the hop, so a slow disk does not hold up the
// window.
std::vector<LinkedNoteFolder> linkedFolders(ModelContext* context, const QString& workspace) {
    return runOnMain([&] {
        return FolderNotes::linkedNoteFolders(context ? context->fetch<Workspace>() : QList<Workspace*>(), workspace);
    });
}

OJson ambiguousNote(const QString& name, const QString& list) {
    // Both texts go into one `arg` call, which fills the places in a single pass, so a "%2" inside
    // the note's name is left alone.
    return failure(QStringLiteral("'%1' is a note in %2; pass workspace to say which").arg(name, list));
}

// Counts encoded bytes, not QString units: "é" has length 1 but takes 2 bytes.
qsizetype utf8Bytes(const QString& text) { return text.toUtf8().size(); }

}  // namespace

namespace NoteVerbs {

// Needs the GUI thread, since it returns a pointer to a live record. An empty workspace searches
// all of them. The title compared is displayTitle(), ignoring letter case, and one match more than
// needed makes the result ambiguous instead of picking the first.
SyncedNoteLookup findSyncedNote(const QString& title, const QString& workspace, ModelContext* context) {
    const QString wantedTitle = title.trimmed();
    const QString wantedWorkspace = workspace.trimmed();
    QList<WorkspaceNote*> kept;
    for (WorkspaceNote* note : allNotes(context)) {
        if (!sameName(note->displayTitle(), wantedTitle)) continue;
        if (!wantedWorkspace.isEmpty() && !sameName(workspaceNameOf(note), wantedWorkspace)) continue;
        kept.append(note);
    }
    Lookup lookup;
    if (kept.isEmpty()) return lookup;
    if (kept.size() == 1) {
        lookup.which = Lookup::Case::found;
        lookup.note = kept.first();
        return lookup;
    }
    QStringList names;
    // One entry for each matching note, in fetch order; a note without a workspace is shown as ''.
    for (const WorkspaceNote* note : kept) names.append(workspaceNameOf(note));
    lookup.which = Lookup::Case::ambiguous;
    lookup.workspaces = quotedList(names);
    return lookup;
}

bool syncedNoteExists(ModelContext* context, const QString& title, const QString& workspace) {
    // An ambiguous title counts as existing too, so resolveNoteSource still sees a clash between a
    // file and several synced notes.
    return findSyncedNote(title, workspace, context).which != Lookup::Case::notFound;
}

// Needs the GUI thread while it reads the records; the rows themselves are plain JSON that the
// caller can carry back to its own thread.
std::vector<OJson> syncedNoteRows(ModelContext* context, const QString& workspace) {
    const QString filter = workspace.trimmed();
    QList<WorkspaceNote*> notes;
    for (WorkspaceNote* note : allNotes(context))
        if (filter.isEmpty() || sameName(workspaceNameOf(note), filter)) notes.append(note);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(notes.begin(), notes.end(), [&](const WorkspaceNote* a, const WorkspaceNote* b) {
        const QString wa = workspaceNameOf(a);
        const QString wb = workspaceNameOf(b);
        const int order = wa == wb ? collator.compare(a->displayTitle(), b->displayTitle()) : collator.compare(wa, wb);
        return order < 0;
    });
    std::vector<OJson> rows;
    for (const WorkspaceNote* note : notes) {
        OJson row;
        row["title"] = noteText(note->displayTitle());
        row["workspace"] = noteText(workspaceNameOf(note));
        row["source"] = "synced";
        // The size of the body in UTF-8, the same measure that writeSyncedNote holds against its
        // limit.
        row["bytes"] = qint64(utf8Bytes(note->body()));
        row["modified"] = noteDate(note->modifiedAt());
        rows.push_back(std::move(row));
    }
    return rows;
}

// Looks the note up afresh, because the source was decided in an earlier step and the note may
// have been renamed or deleted since then.
OJson readSyncedNote(ModelContext* context, const QString& name, const QString& workspace) {
    const Lookup lookup = findSyncedNote(name, workspace, context);
    if (lookup.which == Lookup::Case::ambiguous) return ambiguousNote(name, lookup.workspaces);
    if (lookup.which == Lookup::Case::notFound)
        return failure(QStringLiteral("no note titled '%1'; see note.list").arg(name));
    const WorkspaceNote* note = lookup.note;
    OJson reply;
    reply["ok"] = true;
    reply["title"] = noteText(note->displayTitle());
    reply["workspace"] = noteText(workspaceNameOf(note));
    reply["source"] = "synced";
    reply["body"] = noteText(note->body());
    reply["modified"] = noteDate(note->modifiedAt());
    return reply;
}

OJson writeSyncedNote(ModelContext* context, const QString& name, const QString& workspace, bool append,
                      const QString& body) {
    // Checked first because the insert and the save below use the context directly.
    if (context == nullptr) return failure(QStringLiteral("the library is not open"));
    const Lookup lookup = findSyncedNote(name, workspace, context);
    if (lookup.which == Lookup::Case::ambiguous) return ambiguousNote(name, lookup.workspaces);
    Workspace* home = nullptr;
    if (lookup.which == Lookup::Case::notFound) {
        // An empty workspace means the default one here, but none is made: writing a note to a
        // library without workspaces answers with the lookup's error. If the title exists only in
        // another workspace than the one named, this is also the path taken, and a second note is
        // created.
        const WorkspaceLookup chosen = resolveWorkspace(context, workspace, true, false);
        if (!chosen.workspace) return failure(chosen.error);
        home = chosen.workspace;
    }
    const QString current = lookup.note ? lookup.note->body() : QString();
    QString newBody = body;
    // Appending adds a line break only where one is lacking: "a" and "a\n" followed by "b" both
    // give "a\nb". An empty or new note takes the body alone, without a blank first line.
    if (append && !current.isEmpty())
        newBody = current + (current.endsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) + body;
    // Measures the whole resulting text, old part included, and does so before the first change,
    // so this refusal has nothing to take back.
    const qsizetype bytes = utf8Bytes(newBody);
    if (bytes > NoteVerbs::syncedByteLimit)
        return failure(QStringLiteral("a note holds at most 256 KB; this would make '%1' %2 KB. Nothing was changed.")
                           .arg(name)
                           .arg(bytes / 1024));

    // Only this call's own changes are taken back when the save fails; the person may have
    // unsaved edits of their own in the same context.
    OwnChanges changes(context);
    WorkspaceNote* note = lookup.note;
    if (!note) {
        // Created with an empty body; the shared lines below fill it in, so new and existing notes
        // go through the same code.
        note = new WorkspaceNote(name, QString(), home);
        context->insert(note);
        changes.inserted(note);
    } else {
        // The captures copy the old body and date at this moment, ahead of the setters below.
        // Taken any later, they would hold the new values.
        changes.changed([note, old = note->body(), when = note->modifiedAt()] {
            note->setBody(old);
            note->setModifiedAt(when);
        });
    }
    note->setBody(newBody);
    note->setModifiedAt(QDateTime::currentDateTimeUtc());
    if (auto refusal = saveOrUndo(context, changes)) return *refusal;

    OJson reply;
    reply["ok"] = true;
    // `lookup.note` stays null for a new note, while `note` by now points at the inserted one.
    reply["created"] = lookup.note == nullptr;
    reply["title"] = noteText(note->displayTitle());
    reply["workspace"] = noteText(workspaceNameOf(note));
    reply["source"] = "synced";
    reply["bytes"] = qint64(bytes);
    return reply;
}

// Runs outside the GUI thread's step and hops there only to fetch folders and to check for a
// synced note of the same name. Without a source, a single matching file is used unless a synced
// note clashes with it, and no match means synced.
NoteSource resolveNoteSource(ModelContext* context, const std::optional<QString>& source, const QString& name,
                             const QString& workspace, bool forWrite) {
    // Line breaks are kept, so "folder\n" is no known source.
    const QString kind = trimHorizontalWhitespace(source.value_or(QString())).toLower();
    if (!kind.isEmpty() && kind != QLatin1String("synced") && kind != QLatin1String("folder"))
        return refused(QStringLiteral("unknown source \"%1\"; use synced (Orvel's own notes) or folder (files in the "
                                      "workspace's linked notes folder)")
                           .arg(source.value_or(QString())));
    // The default value is what noteGet and noteSet handle as the synced case. No folder is listed
    // on this path.
    if (kind == QLatin1String("synced")) return {};

    const std::vector<LinkedNoteFolder> folders = linkedFolders(context, workspace);
    std::vector<FolderNoteMatch> matches;
    for (const LinkedNoteFolder& folder : folders) {
        const auto listed = NotesFolder::list(QUrl::fromLocalFile(folder.root));
        const auto* listing = std::get_if<NotesFolder::Listing>(&listed);
        // A folder that cannot be listed is passed over, so one unreadable folder does not block
        // notes found in others.
        if (!listing) continue;
        for (const NotesFolderFile& file : listing->files)
            if (sameName(file.relativePath, name) || sameName(withoutExtension(file.relativePath), name))
                matches.push_back({folder.workspaceID, folder.workspace, folder.root, file});
    }
    // The file named in full wins over those that only share its stem.
    const auto exact = std::count_if(matches.begin(), matches.end(),
                                     [&](const FolderNoteMatch& m) { return sameName(m.file.relativePath, name); });
    // For "plan.md", the file "plan.md.txt" matches by its stem as well, and this drops it in
    // favour of the exact name. When two folders each hold a "plan.md" the count is 2, nothing is
    // dropped, and the answer is ambiguous.
    if (exact == 1)
        std::erase_if(matches, [&](const FolderNoteMatch& m) { return !sameName(m.file.relativePath, name); });

    if (matches.size() > 1) {
        QStringList listed;
        // Shown as workspace and path, such as 'Ops/sub/plan.md', which gives the caller both
        // values it may pass to narrow the choice.
        for (const FolderNoteMatch& m : matches) listed.append(m.workspace + QLatin1Char('/') + m.file.relativePath);
        return refused(
            QStringLiteral("'%1' matches %2; pass workspace, or the file's full name").arg(name, quotedList(listed)));
    }
    if (matches.size() == 1) {
        const FolderNoteMatch& match = matches.front();
        // The clash matters only when no source was named; an explicit "folder" settles it for the
        // file.
        if (kind.isEmpty() && runOnMain([&] { return syncedNoteExists(context, name, workspace); }))
            return refused(
                QStringLiteral("'%1' is both a synced note and a file in %2's notes folder; pass source synced "
                               "or folder")
                    .arg(name, match.workspace));
        Source s;
        s.which = Source::Case::folder;
        s.match = match;
        return s;
    }
    // Without a named source an unmatched name goes to synced notes, for writes too, so a new file
    // is made only when the caller asks for "folder".
    if (kind.isEmpty()) return {};
    if (!forWrite)
        return refused(QStringLiteral("no file named '%1' in a linked notes folder; see note.list").arg(name));
    // Folders whose listing failed count here too: a new file may still be made in them.
    if (folders.empty()) {
        if (!workspace.isEmpty())
            return refused(
                QStringLiteral("workspace '%1' has no notes folder linked; the person links one in its Notes pane")
                    .arg(workspace));
        return refused(QStringLiteral("no workspace has a notes folder linked; the person links one in the workspace's "
                                      "Notes pane"));
    }
    // A new file needs exactly one candidate folder. Naming a workspace narrows the list, since
    // linkedFolders was given that filter.
    if (folders.size() > 1) {
        QStringList names;
        for (const LinkedNoteFolder& f : folders) names.append(f.workspace);
        return refused(QStringLiteral("several workspaces have a notes folder (%1); pass workspace to say which")
                           .arg(quotedList(names)));
    }
    Source s;
    s.which = Source::Case::folderNew;
    s.folder = folders.front();
    return s;
}

// Notes-folder files are this computer's disk, which only clients on this computer may read or
// write; others see and change synced notes alone.
static std::optional<QByteArray> folderRefusal(const ControlRequest& request, const ControlCaller& caller) {
    if (isOnThisComputer(caller)) return std::nullopt;
    // Trimmed and lower-cased exactly as in resolveNoteSource, so " Folder " means the same in
    // both places.
    if (trimHorizontalWhitespace(request.source.value_or(QString())).toLower() == QLatin1String("folder"))
        return ControlReply::failure(request.cmd +
                                     QStringLiteral(" with source folder reads this computer's disk, which is for "
                                                    "clients on this computer; synced notes are open to you"));
    return std::nullopt;
}

static std::optional<QString> sourceFor(const ControlRequest& request, const ControlCaller& caller) {
    // A caller elsewhere that names no source, or a blank one, gets "synced", so its request lists
    // no folders and meets no clash with files. Any text it does send is passed on, and an unknown
    // one is refused by resolveNoteSource.
    if (isOnThisComputer(caller) || (request.source && !trimHorizontalWhitespace(*request.source).isEmpty()))
        return request.source;
    return QStringLiteral("synced");
}

QByteArray noteList(ModelContext* context, const std::optional<QString>& workspace, const ControlCaller& caller) {
    const QString filter = trimmedText(workspace);
    // The filter is trimmed once and used for both hops, so notes and folders cover the same
    // workspaces. A change to the library between the hops can still show in one and not in the
    // other.
    std::vector<OJson> rows = runOnMain([&] { return syncedNoteRows(context, filter); });
    OJson entries = OJson::array();
    // Other callers get an empty `folders` array, so the key is present for everyone.
    if (isOnThisComputer(caller))
        for (const LinkedNoteFolder& folder : linkedFolders(context, filter))
            entries.push_back(FolderNotes::folderEntry(folder, rows));
    OJson notes = OJson::array();
    // Moves the rows out, so it has to follow the loop above, which still hands them to
    // folderEntry.
    for (OJson& row : rows) notes.push_back(std::move(row));
    OJson reply;
    reply["ok"] = true;
    reply["notes"] = std::move(notes);
    reply["folders"] = std::move(entries);
    return ControlReply::encode(reply);
}

QByteArray noteGet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    const QString name = trimmedText(request.name);
    if (name.isEmpty()) return ControlReply::failure(QStringLiteral("missing name (the note's title)"));
    // Comes before the source is resolved, so a refused caller causes no folder to be listed.
    if (auto refusal = folderRefusal(request, caller)) return *refusal;
    const QString workspace = trimmedText(request.workspace);
    const Source source = resolveNoteSource(context, sourceFor(request, caller), name, workspace, false);
    switch (source.which) {
    case Source::Case::refused:
        return ControlReply::failure(source.refusal);
    case Source::Case::folder:
        return FolderNotes::readFolderNote(source.match);
    // Does not arise here: with `forWrite` false, resolveNoteSource refuses a missing file before
    // it gets to folderNew.
    case Source::Case::folderNew:  // a read never makes a file
    case Source::Case::synced:
        break;
    }
    return encoded(runOnMain([&] { return readSyncedNote(context, name, workspace); }));
}

QByteArray noteSet(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    // The gate comes before the request is examined, so a caller without the right learns nothing
    // about missing fields or existing notes.
    if (auto refusal = libraryWriteRefusal(caller, QStringLiteral("note.set"))) return *refusal;
    const QString name = trimmedText(request.name);
    if (name.isEmpty()) return ControlReply::failure(QStringLiteral("missing name (the note's title)"));
    // Only an absent body is refused. An empty one is accepted and, without append, clears the
    // note; the text is not trimmed, unlike the name.
    if (!request.body) return ControlReply::failure(QStringLiteral("missing body"));
    const QString& body = *request.body;
    const bool append = request.append.value_or(false);
    if (auto refusal = folderRefusal(request, caller)) return *refusal;
    const QString workspace = trimmedText(request.workspace);
    const Source source = resolveNoteSource(context, sourceFor(request, caller), name, workspace, true);
    switch (source.which) {
    case Source::Case::refused:
        return ControlReply::failure(source.refusal);
    case Source::Case::folder:
        return FolderNotes::writeFolderNote(source.match, body, append);
    case Source::Case::folderNew:
        // `append` is not passed on, since a new file has no text to add to.
        return FolderNotes::createFolderNote(name, source.folder, body);
    case Source::Case::synced:
        break;
    }
    // The lambda may capture by reference because runOnMain returns its result, so these locals
    // outlive the step. Lookup, change and save all happen within that one step.
    return encoded(runOnMain([&] { return writeSyncedNote(context, name, workspace, append, body); }));
}

QByteArray noteVerbs(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    const QString& cmd = request.cmd;
    // The name as sent, untrimmed and possibly empty, because the label is made before the
    // handlers check anything.
    const QString label = request.name.value_or(QString());
    // Listing is neither recorded nor gated; the two branches below differ in that they wrap their
    // handler in runRecorded.
    if (cmd == QLatin1String("note.list")) return noteList(context, request.workspace, caller);
    if (cmd == QLatin1String("note.get"))
        return AuditRecorder::runRecorded(context, request, caller, label,
                                          [&] { return noteGet(context, request, caller); });
    if (cmd == QLatin1String("note.set"))
        return AuditRecorder::runRecorded(context, request, caller, label,
                                          [&] { return noteSet(context, request, caller); });
    return ControlReply::failure(QStringLiteral("unknown note command ") + cmd);
}

void install(ControlService& service) {
    // Read once at installation and captured as a bare pointer, so the context has to outlive the
    // handler.
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::noteVerbs,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return noteVerbs(context, request, caller);
                       });
}

}  // namespace NoteVerbs
