#pragma once

#include "common/text/BinaryVerdict.h"
#include "common/text/TextCodec.h"
#include "workspace/NotesFolder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <vector>

class Workspace;

// A workspace's linked notes folder: root is the clean absolute path as linked, links unresolved.
struct LinkedNoteFolder {
    QUuid workspaceID;
    QString workspace;
    QString root;
    bool operator==(const LinkedNoteFolder&) const = default;
};

// One listed file of a linked folder.
struct FolderNoteMatch {
    QUuid workspaceID;
    QString workspace;
    QString root;
    NotesFolderFile file;
};

// The folder side of the note verbs: the linked folders, their rows for note.list, and reading,
// replacing, extending and creating one file in place. File work runs on the caller's thread;
// the notes pane is asked on the GUI thread.
namespace FolderNotes {

inline constexpr qint64 byteLimit = 1'048'576;

QString encodingName(TextEncoding encoding);
QString verdictSentence(BinaryVerdict verdict);
QString problemText(const NotesFolder::Problem& problem);

// The workspaces with a notes folder, the filter (trimmed; empty for none) matching names without
// regard to case, sorted by name. GUI thread (reads the records).
std::vector<LinkedNoteFolder> linkedNoteFolders(const QList<Workspace*>& workspaces, const QString& filter);

// The "folders" entry of note.list; the folder's file rows are appended to rows.
nlohmann::ordered_json folderEntry(const LinkedNoteFolder& folder, std::vector<nlohmann::ordered_json>& rows);
nlohmann::ordered_json folderNoteRow(const NotesFolderFile& file, const LinkedNoteFolder& folder);

// The reply of note.get for one file.
QByteArray readFolderNote(const FolderNoteMatch& match);
// The reply of note.set for an existing file of the folder.
QByteArray writeFolderNote(const FolderNoteMatch& match, const QString& body, bool append);
// The reply of note.set for a new file under name (trimmed) in the folder.
QByteArray createFolderNote(const QString& name, const LinkedNoteFolder& folder, const QString& body);

}  // namespace FolderNotes
