#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>
#include <variant>
#include <vector>

// One entry of a project folder. A symbolic link is a file entry whatever it points at: it is
// never expanded or walked into.
struct ProjectFileNode {
    QUrl url;  // clean absolute file URL
    bool isFolder = false;
    qint64 size = -1;                   // bytes; -1 for folders and when unknown
    std::optional<QDateTime> modified;  // content modification time, when known

    // The absolute path: the key of the entry everywhere.
    QString id() const { return url.toLocalFile(); }
    bool operator==(const ProjectFileNode&) const = default;
};

size_t qHash(const ProjectFileNode& node, size_t seed = 0);

// The file-system side of the project files pane: plain blocking functions without state,
// callable from any thread. They only read.
namespace ProjectFiles {

// Why a folder could not be listed: the system's own text.
struct ListError {
    QString text;
    bool operator==(const ListError&) const = default;
};

// The direct entries of one folder, hidden ones and names that are not UTF-8 passed over, in
// the file manager's order of names (folders not grouped). followLink false refuses a folder
// that is itself a link, so a folder swapped for a link after it was listed is not read.
std::variant<std::vector<ProjectFileNode>, ListError> list(const QUrl& folder, bool followLink = true);

inline constexpr int maximumSearchMatches = 500;

struct SearchResult {
    std::vector<ProjectFileNode> matches;  // walk order
    bool truncated = false;                // more than maximumSearchMatches matched
};

// Folder names (compared lower-cased) that the search neither enters nor matches.
const QSet<QString>& skippedFolderNames();

// The form two names are compared in: case folded, diacritics dropped, no locale.
QString matchKey(const QString& text);

// Walks the whole folder below root depth first for entries whose name contains needle,
// ignoring case and diacritics. Unreadable folders are passed over; a set cancelled flag ends
// the walk with what was found so far.
SearchResult search(const QUrl& root, const QString& needle, const std::atomic<bool>* cancelled = nullptr);

}  // namespace ProjectFiles
