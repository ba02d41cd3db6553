#include "scm/ui/GitConflictCheck.h"

#include "common/SafeFile.h"
#include "connect/CoreCallExecutor.h"
#include "scm/GitEngine.h"
#include "scm/GitTabModel.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr qint64 kLookedAt = 1024 * 1024;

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
    bytes.truncate(have);
    return bytes;
}

}  // namespace

std::optional<QString> GitConflictCheck::conflictFileURL(const std::optional<QString>& repository,
                                                         const QString& relative) {
    if (!repository || repository->isEmpty()) return std::nullopt;
    const std::optional<QString> full = GitTabModel::workingFilePath(*repository, relative);
    if (!full) return std::nullopt;
    const SafeFile::Opened file = SafeFile::open(*full, SafeFile::Options{SafeFile::Links::refuse, -1, false});
    if (!file.isOpen()) return std::nullopt;
    const QString text = QString::fromUtf8(firstBytes(file));
    const bool opens = text.startsWith(QLatin1String("<<<<<<< ")) || text.contains(QLatin1String("\n<<<<<<< "));
    if (!opens || !text.contains(QLatin1String("\n>>>>>>> "))) return std::nullopt;
    return full;
}

void GitConflictCheck::check(const std::optional<QString>& repository, const QString& relative, QObject* context,
                             std::function<void(const std::optional<QString>&)> answer) {
    CoreCallExecutor::deliver(
        CoreCallExecutor::shared().submit([repository, relative] { return conflictFileURL(repository, relative); },
                                          CoreCallPriority::userInitiated),
        context, std::move(answer));
}

void GitConflictCheck::sideEnds(const QString& repository, const QString& relative, QObject* context,
                                std::function<void(const std::optional<MergeSideEnds>&)> answer) {
    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                  [repository, relative]() -> std::optional<MergeSideEnds> {
                                      const auto ends = GitEngine(repository).conflictEnds(relative);
                                      if (!ends) return std::nullopt;
                                      const auto end = [](const GitEngine::TextEnd& e) {
                                          return MergeSideEnds::End{e.lineFeed, e.carriageReturns};
                                      };
                                      MergeSideEnds sides;
                                      sides.base = end((*ends)[0]);
                                      sides.ours = end((*ends)[1]);
                                      sides.theirs = end((*ends)[2]);
                                      return sides;
                                  },
                                  CoreCallPriority::userInitiated),
                              context, std::move(answer));
}
