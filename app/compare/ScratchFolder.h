#pragma once

// The private folder that holds temporary texts and downloaded copies for comparisons. Any
// thread.
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace CompareEngine {

// The caches folder's "orvel-compare" (the support folder's in a sandboxed process), made 0700.
// None when it cannot be made or is not a private folder of ours (a link, another owner, open
// modes).
std::optional<QString> scratchFolder();

// Writes the text as UTF-8 to a new private file of that name in a new sub-folder of the scratch
// folder. The file's path, or none; the caller owns the sub-folder.
std::optional<QString> writeTemporaryText(const QString& text, const QString& name);

// Copies a file or a folder tree (regular files and folders only, never through a link) into a
// new "orvel-compare-copy-<UUID>" folder inside the scratch folder. The copy's path, or the
// error's text.
std::variant<QString, QString> temporaryCopy(const QString& path);

// A new private "<UUID>" folder inside the scratch folder for one downloaded side; its path, or
// the system's description of why it could not be made.
struct ScratchSubfolder {
    std::optional<QString> path;
    QString error;
};
ScratchSubfolder makeScratchSubfolder();

// Deletes each given path that lies inside the scratch folder once links are resolved; anything
// else, and the scratch folder itself, is left alone.
void removeTemporaryCopies(const QStringList& paths);

// Deletes the scratch folder's entries last modified more than this long ago.
void purgeTemporaryCopies(double olderThanSeconds);

}  // namespace CompareEngine
