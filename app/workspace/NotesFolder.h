#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>
#include <vector>

// One regular file of a notes folder, as the listing found it.
struct NotesFolderFile {
    enum class Kind { text, image, binary };

    QUrl url;                           // the file's clean absolute file URL
    QString relativePath;               // below the notes folder, joined by "/"
    std::optional<QDateTime> modified;  // content modification time, when given
    qint64 size = -1;                   // bytes; -1 when unknown
    Kind kind = Kind::text;

    // The absolute path: how selections and open documents name the file.
    QString id() const { return url.toLocalFile(); }
    // relativePath without its last component; none at the top of the notes folder.
    std::optional<QString> parentFolder() const;

    bool operator==(const NotesFolderFile&) const = default;
};

QString kindRawValue(NotesFolderFile::Kind kind);
std::optional<NotesFolderFile::Kind> kindFromRawValue(const QString& raw);

// The on-disk side of a notes folder: plain blocking functions without state, callable from any
// thread.
namespace NotesFolder {

struct Listing {
    std::vector<NotesFolderFile> files;  // in the file manager's order of relativePath
    bool truncated = false;              // the cap was reached and more files were there
    QStringList skippedFolders;          // generated folders passed over, same order
    bool operator==(const Listing&) const = default;
};

// Why a folder could not be listed.
struct Problem {
    enum class Case { unreadable, missing, notADirectory };
    Case which = Case::missing;
    QString reason;  // unreadable only: a sentence for people, lower case
    bool operator==(const Problem&) const = default;
};

inline constexpr int maximumFiles = 1000;
inline constexpr int maximumLevel = 4;
inline constexpr qint64 sniffBytes = 8192;

// The ten lower-case names of folders that tools generate; a folder matches by its own name
// lower-cased.
const QSet<QString>& generatedFolderNames();

// Lists at most 1000 regular files four levels deep, passing over hidden entries, links,
// names that are not UTF-8 and generated folders.
std::variant<Listing, Problem> list(const QUrl& folder);

// The kind from at most the first 8192 bytes; a regular file only, never waiting on a FIFO or
// device. Anything that cannot be read counts as text; a size of 0 is text unopened.
NotesFolderFile::Kind sniffKind(const QUrl& file, qint64 size);

// The orders a listing uses: letter case ignored, digit runs by value.
void sortLikeFileManager(QStringList& names);

// ---- File actions -------------------------------------------------------------------------

// Why a file action refused; decided before anything on disk changed.
struct FileActionError {
    enum class Case { invalidName, nameTaken, unsavedChanges, outsideFolder };
    Case which = Case::invalidName;
    QString name;  // none for outsideFolder
    QString description() const;
    bool operator==(const FileActionError&) const = default;
};

// What a file action did: the file's URL afterwards, or why not.
struct ActionResult {
    QUrl url;
    std::optional<FileActionError> refusal;
    int systemError = 0;  // errno of a failed file-system call
    bool ok() const { return !refusal && systemError == 0; }
    // The text a person sees for a failure.
    QString errorText() const;
};

// The name a new file gets ("plan" becomes "plan.md"), or none when not allowed.
std::optional<QString> newFileName(const QString& typed);
// The name a rename gives: the current extension is kept when the typed name has none.
std::optional<QString> nameForRename(const QString& typed, const QUrl& file);
// Whether url lies in root or is root, both with links resolved.
bool isInside(const QUrl& url, const QUrl& root);

// Creates an empty file (mode 0644 less the umask) under the first free name: "notes.md",
// "notes 2.md", "notes 3.md"... Never writes through a link or over anything there.
ActionResult createFile(const QString& name, const QUrl& folder);
// Renames in place; never replaces another file.
ActionResult rename(const QUrl& file, const QString& typed);
// Moves into another folder of the notes folder; never replaces another file.
ActionResult move(const QUrl& file, const QUrl& destination, const QUrl& root);

}  // namespace NotesFolder
