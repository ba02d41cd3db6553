#pragma once

#include "compare/merge/MergeDocument.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

// Whether a listed file still holds git's conflict markers, for the row menu's "Resolve
// Conflicts…". Only the first MiB is looked at, of a regular file that is no link and whose
// folder lies inside the repository, so a planted FIFO or a link out of the tree gives no item.
namespace GitConflictCheck {

// The file's location when a line of its text begins with "<<<<<<< " and another with
// ">>>>>>> ", or with markers of one other length past seven (git's conflict-marker-size); none
// otherwise. Blocking: may wait on the disk.
std::optional<QString> conflictFileURL(const std::optional<QString>& repository, const QString& relative);

// The same on the core-call executor, answered on `context`'s thread; nothing is answered once
// `context` is gone.
void check(const std::optional<QString>& repository, const QString& relative, QObject* context,
           std::function<void(const std::optional<QString>&)> answer);

// What git's index tells about the unmerged file's markers (how its stages end, the markers'
// length, each side chosen throughout), from the core-call executor, answered on `context`'s
// thread (none when git has no stages for it); nothing once `context` is gone.
void indexSides(const QString& repository, const QString& relative, QObject* context,
                std::function<void(const std::optional<MergeIndexSides>&)> answer);

}  // namespace GitConflictCheck
