/*
 * Finds out whether a working file still holds matching conflict markers, and reads what git's
 * index knows about its stages. conflictFileURL() gives up at the first step that fails: the path,
 * the opening, then the comparison of marker lengths in the text read. check() and indexSides()
 * run the blocking part on the shared executor and deliver the answer to the context's thread. No
 * state is kept between calls.
 */
#include "scm/ui/GitConflictCheck.h"

#include "common/SafeFile.h"
#include "connect/CoreCallExecutor.h"
#include "scm/GitEngine.h"
#include "scm/GitTabModel.h"

#include <QSet>

#include <cerrno>
#include <unistd.h>

namespace {

// Both an opening and a closing marker must lie within this many bytes for a file to count as
// conflicted.
constexpr qint64 kLookedAt = 1024 * 1024;

// One read may return less than was asked for, so the loop goes on until the limit or the end of
// the file. An interrupted read is tried again.
QByteArray firstBytes(const SafeFile::Opened& file) {
    QByteArray bytes(kLookedAt, Qt::Uninitialized);
    qint64 have = 0;
    while (have < kLookedAt) {
        const ssize_t n = ::read(file.fd(), bytes.data() + have, size_t(kLookedAt - have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};  // a read error counts as nothing read
        if (n == 0) break;
        have += n;
    }
    // The buffer was not initialised, so whatever lies past the bytes read must be cut off before
    // anyone looks at it.
    bytes.truncate(have);
    return bytes;
}

// The lengths of the runs of `c` that begin a line, seven or more long and followed by a space.
QSet<qsizetype> markerRuns(const QString& text, QChar c) {
    QSet<qsizetype> runs;
    // Each pass starts at the beginning of a line and then jumps past the next newline; a search
    // that finds none gives -1 and ends the loop.
    for (qsizetype at = 0; at >= 0 && at < text.size();) {
        qsizetype end = at;
        while (end < text.size() && text[end] == c) ++end;
        // "<<<<<<< HEAD" adds 7, and nine signs followed by a space add 9. Seven signs followed
        // directly by a letter add nothing.
        if (end - at >= 7 && end < text.size() && text[end] == QLatin1Char(' ')) runs.insert(end - at);
        at = text.indexOf(QLatin1Char('\n'), end);
        if (at >= 0) ++at;
    }
    return runs;
}

}  // namespace

std::optional<QString> GitConflictCheck::conflictFileURL(const std::optional<QString>& repository,
                                                         const QString& relative) {
    if (!repository || repository->isEmpty()) return std::nullopt;
    const std::optional<QString> full = GitTabModel::workingFilePath(*repository, relative);
    if (!full) return std::nullopt;
    const SafeFile::Opened file = SafeFile::open(*full, SafeFile::Options{SafeFile::Links::refuse, -1, false});
    if (!file.isOpen()) return std::nullopt;
    // Bytes that are not valid UTF-8, such as a character cut at the limit, become replacement
    // characters. The markers are plain ASCII, so they are still found.
    const QString text = QString::fromUtf8(firstBytes(file));
    // Markers of one length open and close a conflict: seven, or what the path's attributes say.
    const QSet<qsizetype> opens = markerRuns(text, QLatin1Char('<'));
    // Opening lengths {7} and closing lengths {7, 9} share 7 and give the location; {7} against
    // {9} gives none.
    if (opens.isEmpty() || !opens.intersects(markerRuns(text, QLatin1Char('>')))) return std::nullopt;
    return full;
}

void GitConflictCheck::check(const std::optional<QString>& repository, const QString& relative, QObject* context,
                             std::function<void(const std::optional<QString>&)> answer) {
    // The strings are captured by value because the task may run after the caller has returned.
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([repository, relative] { return conflictFileURL(repository, relative); },
                                          CoreCallPriority::userInitiated),
        context, std::move(answer));
}

void GitConflictCheck::indexSides(const QString& repository, const QString& relative, QObject* context,
                                  std::function<void(const std::optional<MergeIndexSides>&)> answer) {
    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                  [repository, relative]() -> std::optional<MergeIndexSides> {
                                      // The engine is created inside the task, so no engine object
                                      // is shared between threads.
                                      const auto sides = GitEngine(repository).conflictSides(relative);
                                      if (!sides) return std::nullopt;
                                      const auto end = [](const GitEngine::TextEnd& e) {
                                          return MergeSideEnds::End{e.lineFeed, e.carriageReturns};
                                      };
                                      MergeIndexSides index;
                                      // Slots 0, 1 and 2 follow git's stages 1, 2 and 3: base,
                                      // ours, theirs. Mixing them up would give one side the line
                                      // ending of another.
                                      index.ends.base = end(sides->ends[0]);
                                      index.ends.ours = end(sides->ends[1]);
                                      index.ends.theirs = end(sides->ends[2]);
                                      index.markerSize = sides->markerSize;
                                      index.choices = sides->choices;
                                      return index;
                                  },
                                  CoreCallPriority::userInitiated),
                              context, std::move(answer));
}
