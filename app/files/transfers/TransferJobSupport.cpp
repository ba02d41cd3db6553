/*
 * Measures a local folder tree and picks a free name in a remote folder. The measurement walks the
 * tree through open descriptors, returns the bytes and adds the item count to the shared progress.
 * The name search gathers lower-cased names from the listing, then tries the wished name and its
 * numbered forms in turn. Each candidate is reserved in a process-wide set before the server is
 * asked about it, and the reservation ends when its last holder drops it.
 */
#include "files/transfers/TransferJobSupport.h"

#include "common/SafeFile.h"
#include "files/transfers/FolderWalks.h"
#include "files/transfers/TransferWorkers.h"

#include <QFile>
#include <QSet>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Held {
    std::mutex mutex;
    QSet<QString> keys;
};

// Built on first use and shared by all threads; keys may be touched only while mutex is held, as
// reserve() and release() do.
Held& held() {
    static Held h;
    return h;
}

// The null characters keep the parts apart: folder "a" with name "bc" can't give the key of folder
// "ab" with name "c". Lower-casing makes Report.txt and report.txt compete for one reservation.
QString keyOf(const QUuid& connection, const QString& folder, const QString& name) {
    return connection.toString() + QChar(0) + folder + QChar(0) + name.toLower();
}

}  // namespace

namespace {

// Sums the folder open at fd: each entry is read relative to its folder, so no path grows past
// the system's limit, and an entry or folder that cannot be read is passed over, not the walk.
void sumFolder(int fd, int depth, qint64& bytes, qint64& files) {
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    // On success the stream owns fd and closedir() closes it; on failure fd is still ours and has
    // to be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++files;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Links are items of their own, never followed; folders that cannot be read are skipped.
            if (depth >= FolderWalks::maxDepth) continue;
            // The entry may have become a link since fstatat(); O_NOFOLLOW then makes the open
            // fail and the folder is passed over. This level's stream stays open during the
            // recursion, so the depth limit also bounds the descriptors in use.
            const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) sumFolder(child, depth + 1, bytes, files);
            continue;
        }
        ++files;
        const qint64 size =
            SafeFile::kindOf(st) == SafeFile::Kind::regular || SafeFile::kindOf(st) == SafeFile::Kind::link
                ? qint64(st.st_size)
                : 0;
        // Compares with the room left, because adding first could overflow; a sum too large stays
        // at the maximum.
        bytes = size > most - bytes ? most : bytes + size;
    }
    ::closedir(dir);
}

}  // namespace

// A folder that can't be opened gives 0 and leaves progress untouched. Unlike the folders below
// it, the top one may be a link and is followed.
qint64 localFolderSize(const QString& folder, const std::shared_ptr<TransferItemProgress>& progress) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    qint64 bytes = 0;
    qint64 files = 0;
    sumFolder(fd, 0, bytes, files);
    if (progress) progress->addTotal(files);
    return bytes;
}

namespace RemoteDestinations {

// Lookup and insertion share one lock, so of two threads asking for the same key just one gets
// true. That caller owes a release(), or the name stays taken until the process ends.
bool reserve(const QUuid& connection, const QString& folder, const QString& name) {
    Held& h = held();
    std::lock_guard hold(h.mutex);
    const QString key = keyOf(connection, folder, name);
    if (h.keys.contains(key)) return false;
    h.keys.insert(key);
    return true;
}

void release(const QUuid& connection, const QString& folder, const QString& name) {
    Held& h = held();
    std::lock_guard hold(h.mutex);
    h.keys.remove(keyOf(connection, folder, name));
}

}  // namespace RemoteDestinations

// Reserves nothing itself: the caller must already hold the key through reserve(), since the
// destructor removes it no matter who inserted it.
RemoteNameReservation::RemoteNameReservation(QUuid connection, QString folder, QString name)
    : m_connection(connection), m_folder(std::move(folder)), m_name(std::move(name)) {}

RemoteNameReservation::~RemoteNameReservation() { RemoteDestinations::release(m_connection, m_folder, m_name); }

QString numberedName(const QString& wished, qint64 n) {
    const qsizetype dot = wished.lastIndexOf(QLatin1Char('.'));
    // A dot at either end starts no extension: in "notes." it is the last character, so the result
    // is "notes. 2".
    const bool hasExtension = dot > 0 && dot < wished.size() - 1;
    const QString base = hasExtension ? wished.left(dot) : wished;
    QString name = base + QLatin1Char(' ') + QString::number(n);
    if (hasExtension) name += wished.mid(dot);
    return name;
}

RemoteNameChoice availableRemoteName(RemoteFileBackend& backend, const std::shared_ptr<RemoteSession>& session,
                                     const QString& folder, const QString& wished, const QUuid& connection,
                                     bool isDirectory) {
    constexpr int pageBudget = 20;
    QSet<QString> taken;
    bool complete = false;
    std::optional<QString> token;
    for (int pages = 0;;) {
        const std::optional<RemoteListing> page = TransferWorkers::await(backend.list(session, folder, token));
        ++pages;
        if (!page || !page->succeeded()) {
            // Whatever earlier pages held: stat decides.
            taken.clear();
            break;
        }
        for (const RemoteEntry& e : page->entries) taken.insert(e.name.toLower());
        if (!page->isTruncated) {
            complete = true;
            break;
        }
        // Leaves complete false, so a later stat that can't tell becomes a failure instead of
        // trusting a partial listing.
        if (pages >= pageBudget || !page->continuationToken) break;
        token = page->continuationToken;
    }
    // A server that answers every stat with "found" would hold the job for ever.
    constexpr int foundBudget = 256;
    int foundByStat = 0;
    for (qint64 n = 1;; ++n) {
        const QString candidate = n == 1 ? wished : numberedName(wished, n);
        if (taken.contains(candidate.toLower())) continue;
        if (!RemoteDestinations::reserve(connection, folder, candidate)) continue;
        // Held before stat is asked, so no other upload in this process can pick the name during
        // the wait. When the round ends without returning it, the object goes out of scope and
        // frees the name.
        auto reservation = std::make_shared<RemoteNameReservation>(connection, folder, candidate);
        // The listing may have missed it: beyond the budget, or not listed at all.
        const RemoteStatOutcome stat =
            TransferWorkers::await(backend.stat(session, backend.childPath(folder, candidate, isDirectory)))
                .value_or(RemoteStatOutcome::failure(operationFailedMessage(), false));
        if (stat.kind == RemoteStatOutcome::Kind::notFound) return {reservation, std::nullopt};
        if (stat.kind == RemoteStatOutcome::Kind::found) {
            // Counts just the names stat found; those skipped through the listing or a reservation
            // cost no request and don't use up the budget.
            if (++foundByStat >= foundBudget)
                return {nullptr,
                        QStringLiteral(
                            "Couldn't find a free name for “%1”: the server reports the %2 names tried as taken.")
                            .arg(wished)
                            .arg(foundBudget)};
            continue;
        }
        if (complete) return {reservation, std::nullopt};
        return {nullptr, QStringLiteral("Couldn't check whether “%1” already exists: %2").arg(candidate, stat.message)};
    }
}
