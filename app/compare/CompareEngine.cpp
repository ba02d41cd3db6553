/*
 * Turns two paths into a comparison: folders are listed and paired into items, while files are
 * aligned line by line, or streamed once either is too large. For two folders, session lists both
 * trees, has sameContents read the pairs of equal size on up to four threads, and lets
 * matchListings assign statuses from that finished set. Listing entries carry their errors as
 * text, so one bad folder becomes an item instead of ending the comparison. Copying and saving
 * both prepare a new file first and swap it in as the last step. The only state kept between calls
 * is the test setting copyFailureAfterBytes.
 */
#include "compare/CompareEngine.h"

#include "common/text/FileNameOrder.h"
#include "common/SafeFile.h"
#include "files/backends/RemoteNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QMap>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <tuple>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace CompareEngine {

namespace {

// Negative means no forced failure. It is atomic because a copy may run on another thread than the
// one that sets it; copyItem loads it once, so a change does not affect a copy whose loop has
// begun.
std::atomic<qint64> copyFailureAfterBytes{-1};

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Closes a descriptor when it goes.
struct Fd {
    // A value of -1 means nothing is owned. Copying is forbidden because two owners would close
    // the same number twice, and by then it could belong to another file.
    int fd = -1;
    explicit Fd(int value = -1) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Opens a regular file for reading without blocking on a FIFO or a device; the error's text
// otherwise.
std::variant<int, QString> openRegular(const QString& path, SafeFile::Links links = SafeFile::Links::follow) {
    // A C string ends at its first NUL, so the system call would open a different, shorter name
    // than the text holds.
    if (path.contains(QChar(0))) return SafeFile::Status{SafeFile::Failure::pathHasNul}.reason();
    SafeFile::Opened opened = SafeFile::openAt(AT_FDCWD, pathBytes(path), {links});
    if (!opened.isOpen()) return opened.status().reason();
    // Ownership of the descriptor passes to the caller, which has to put it into an Fd at once or
    // it leaks.
    return opened.release();
}

// Reads up to `limit` bytes (all when negative); the error's text on failure.
std::variant<QByteArray, QString> readUpTo(int fd, qint64 limit) {
    QByteArray data;
    char buffer[65536];
    // With a limit of 2,097,153 and full reads, 32 rounds bring 65,536 bytes and the last asks for
    // the one byte left. A limit beyond the end of the file is no error: the data is then simply
    // shorter.
    while (limit < 0 || data.size() < limit) {
        const qint64 want = limit < 0 ? qint64(sizeof buffer) : std::min<qint64>(sizeof buffer, limit - data.size());
        const ssize_t got = ::read(fd, buffer, size_t(want));
        if (got < 0) {
            if (errno == EINTR) continue;
            return errnoText(errno);
        }
        if (got == 0) break;
        data.append(buffer, got);
    }
    return data;
}

// Streams both descriptors from their current offsets; false on the first difference or error.
bool sameStream(int left, int right) {
    constexpr size_t chunk = 65536;
    QByteArray a(chunk, Qt::Uninitialized);
    QByteArray b(chunk, Qt::Uninitialized);
    for (;;) {
        // A read may return fewer bytes than asked before the end of the file. Filling the whole
        // block keeps both sides in step; otherwise two equal files whose reads were split
        // differently would seem to differ.
        const auto readFull = [](int fd, char* into, size_t want) -> ssize_t {
            size_t have = 0;
            while (have < want) {
                const ssize_t got = ::read(fd, into + have, want - have);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return -1;
                if (got == 0) break;
                have += size_t(got);
            }
            return ssize_t(have);
        };
        const ssize_t gotA = readFull(left, a.data(), chunk);
        const ssize_t gotB = readFull(right, b.data(), chunk);
        // Blocks are full until the end, so unequal counts mean that one file ended first. Two
        // equal files of 70,000 bytes give 65,536, then 4,464, then 0 on both sides, which is
        // where the comparison succeeds.
        if (gotA < 0 || gotB < 0 || gotA != gotB) return false;
        if (gotA == 0) return true;
        if (std::memcmp(a.constData(), b.constData(), size_t(gotA)) != 0) return false;
    }
}

// A zero byte after the first 8,192 bytes goes unnoticed, so such a side is treated as text.
bool holdsZero(const QByteArray& bytes) { return bytes.left(kBinaryProbeBytes).contains('\0'); }

FileComparison unreadable(const QString& message) { return FileComparison{FileComparison::Unreadable{message}}; }

// Two chosen files: small ones are aligned, large ones compared by streaming. A side without a
// path counts as empty.
FileComparison compareChosenFiles(const std::optional<QString>& leftPath, const std::optional<QString>& rightPath) {
    std::optional<Fd> left;
    std::optional<Fd> right;
    struct stat leftStat {};
    struct stat rightStat {};
    // The tuples hold pointers, so the loop fills the variables above. A side without a path keeps
    // an empty Fd and a zeroed stat, whose size of 0 passes the size test below.
    for (auto [path, fd, info] :
         {std::tuple{&leftPath, &left, &leftStat}, std::tuple{&rightPath, &right, &rightStat}}) {
        if (!*path) continue;
        const auto opened = openRegular(**path);
        if (const auto* error = std::get_if<QString>(&opened)) return unreadable(*error);
        fd->emplace(std::get<int>(opened));
        // The size is taken from the open descriptor, not from the path, so it belongs to the very
        // file that is read even if the name is given to another meanwhile.
        if (::fstat((*fd)->fd, info) != 0) return unreadable(errnoText(errno));
    }
    const auto read = [](const std::optional<Fd>& fd, qint64 limit) -> std::variant<QByteArray, QString> {
        return fd ? readUpTo(fd->fd, limit) : std::variant<QByteArray, QString>(QByteArray());
    };

    // One large side is enough to leave this branch: a 10-byte file against one of 3,000,000 bytes
    // is streamed, not aligned.
    if (leftStat.st_size <= kMaxAlignedBytes && rightStat.st_size <= kMaxAlignedBytes) {
        // The limit bounds the read even when a file grows meanwhile.
        const auto leftBytes = read(left, kMaxAlignedBytes + 1);
        if (const auto* error = std::get_if<QString>(&leftBytes)) return unreadable(*error);
        const auto rightBytes = read(right, kMaxAlignedBytes + 1);
        if (const auto* error = std::get_if<QString>(&rightBytes)) return unreadable(*error);
        // A side that grew past the limit arrives here with 2,097,153 bytes, so compareFiles
        // declines to align it.
        return compareFiles(std::get<QByteArray>(leftBytes), std::get<QByteArray>(rightBytes));
    }

    const auto leftHead = read(left, kBinaryProbeBytes);
    if (const auto* error = std::get_if<QString>(&leftHead)) return unreadable(*error);
    const auto rightHead = read(right, kBinaryProbeBytes);
    if (const auto* error = std::get_if<QString>(&rightHead)) return unreadable(*error);
    const QByteArray& a = std::get<QByteArray>(leftHead);
    const QByteArray& b = std::get<QByteArray>(rightHead);
    // The order matters. Reading the heads moved both offsets, so sameStream covers only what
    // follows them and the heads need their own comparison. Sizes are tested first because files
    // of different length need no streaming.
    const bool identical =
        left && right && leftStat.st_size == rightStat.st_size && a == b && sameStream(left->fd, right->fd);
    if (holdsZero(a) || holdsZero(b)) return FileComparison{FileComparison::Binary{identical}};
    return FileComparison{FileComparison::TooLarge{identical}};
}

// In UTC: the same instant as local time, without the time zone lookup that local time costs on
// every call (glibc reads the zone file again each time).
std::optional<QDateTime> modifiedOf(const struct stat& st) {
    // Nanoseconds are cut to whole milliseconds: 5 s and 250,000,000 ns become 5,250.
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000, Qt::UTC);
}

// Takes over dirFd and closes it on both ways out, so the caller must not. The prefix is either
// empty, for the chosen folder, or ends in a slash. One descriptor stays open per level of depth
// while the walk goes down.
void listInto(int dirFd, const QByteArray& prefix, QList<SyncEntry>& out) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    struct Entry {
        QByteArray name;
        struct stat st;
    };
    QList<Entry> entries;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // therefore cleared here and after each entry, since the calls in the loop may leave an old
    // error behind.
    errno = 0;
    while (const dirent* found = ::readdir(dir)) {
        if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) continue;
        // The name is copied because the next readdir may overwrite the buffer it lies in.
        Entry entry{QByteArray(found->d_name), {}};
        if (::fstatat(::dirfd(dir), found->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Named but not to be looked at (a folder without search rights): unreadable, as
            // diff says of it, never left out.
            if (errno != ENOENT) out.append({pathText(prefix + entry.name), false, -1, std::nullopt, errnoText(errno)});
            errno = 0;
            continue;
        }
        entries.append(entry);
        errno = 0;
    }
    // This has to be saved before the walk below, whose system calls change errno.
    const int readError = errno;
    for (const Entry& entry : entries) {
        // The name's own bytes, kept whole in the text: two names that differ only outside
        // UTF-8 stay two items.
        const QByteArray raw = prefix + entry.name;
        const QString path = pathText(raw);
        if (S_ISDIR(entry.st.st_mode)) {
            // The folder goes in before its contents, so out.last() further down is still this
            // folder when it cannot be opened.
            out.append({path, true, -1, modifiedOf(entry.st)});
            const int child =
                ::openat(::dirfd(dir), entry.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // An open that fails with ENOENT means the folder vanished after it was looked at; its
            // entry then stays without an error. O_NOFOLLOW makes the open fail if a link took its
            // place in between.
            if (child >= 0)
                listInto(child, raw + '/', out);
            else if (errno != ENOENT)
                out.last().unreadable = errnoText(errno);
        } else if (SafeFile::kindOf(entry.st) == SafeFile::Kind::regular) {
            out.append({path, false, qint64(entry.st.st_size), modifiedOf(entry.st)});
            // AT_EACCESS asks for the effective user, the one a later open is judged by. The entry
            // keeps its size, so matchListings can still call two files changed when their sizes
            // differ.
            if (::faccessat(::dirfd(dir), entry.name.constData(), R_OK, AT_EACCESS) != 0)
                out.last().unreadable = errnoText(errno);
        }
    }
    ::closedir(dir);
    // A listing cut short is the folder's own failure; what it gave so far stays.
    if (readError != 0 && !prefix.isEmpty())
        out.append({pathText(prefix.chopped(1)), true, -1, std::nullopt, errnoText(readError)});
}

// Matches whole components at any depth: "a/.git/config" is skipped, while ".gitignore" is kept.
bool hasSkippedComponent(const QString& relativePath) {
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(components.cbegin(), components.cend(), [](const QString& component) {
        return component == QLatin1String(".git") || component == QLatin1String(".DS_Store");
    });
}

bool globMatches(const QString& pattern, const QString& text) {
    return ::fnmatch(pattern.toUtf8().constData(), text.toUtf8().constData(), 0) == 0;
}

QString joined(const QString& root, const QString& relativePath) {
    if (root.endsWith(QLatin1Char('/'))) return root + relativePath;
    return root + QLatin1Char('/') + relativePath;
}

// A write may take only part of the data, so the rest is offered again until nothing is left. On
// false, errno holds the reason that copyItem reports.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= size_t(put);
    }
    return true;
}

// The relative paths whose two files hold the same bytes, of those that are listed on both sides
// at the same size, compared on a few threads: the reads are most of a folder comparison.
QSet<QString> sameContents(const QList<SyncEntry>& left, const QList<SyncEntry>& right, const QString& leftRoot,
                           const QString& rightRoot) {
    QHash<QString, qint64> rightSizes;
    for (const SyncEntry& entry : right)
        if (!entry.isDirectory && entry.unreadable.isEmpty()) rightSizes.insert(entry.relativePath, entry.size);
    QStringList paths;
    for (const SyncEntry& entry : left) {
        // Unreadable files are left out here because matchListings settles their status without
        // asking for their contents.
        if (entry.isDirectory || !entry.unreadable.isEmpty() || hasSkippedComponent(entry.relativePath)) continue;
        const auto found = rightSizes.constFind(entry.relativePath);
        if (found != rightSizes.cend() && *found == entry.size) paths.append(entry.relativePath);
    }
    // One char per path, not vector<bool>, which packs its flags into shared bytes: threads
    // setting neighbouring flags would then race.
    std::vector<char> same(size_t(paths.size()), 0);
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        // fetch_add gives each index to exactly one thread, so the slots need no lock, and a slow
        // large file does not hold up the other threads.
        for (qsizetype k = next.fetch_add(1); k < paths.size(); k = next.fetch_add(1))
            same[size_t(k)] = contentsEqual(paths[k], leftRoot, rightRoot) ? 1 : 0;
    };
    // The calling thread is counted in, so the loop below starts at 1. With 300 paths there is no
    // helper, 600 make two threads and 5,000 reach the cap of four.
    const qsizetype threads = std::clamp<qsizetype>(paths.size() / 256, 1, 4);
    std::vector<std::thread> helpers;
    for (qsizetype t = 1; t < threads; ++t) {
        // Letting the exception out would destroy helpers that are still joinable, which ends the
        // program.
        try {
            helpers.emplace_back(work);
        } catch (...) {
            // No thread to be had: the others take its share.
            break;
        }
    }
    // The calling thread works too, so every path is handled even if no helper could start.
    // Joining comes before the results are read and before the locals the helpers refer to go
    // away.
    work();
    for (std::thread& helper : helpers) helper.join();
    QSet<QString> out;
    for (qsizetype k = 0; k < paths.size(); ++k)
        if (same[size_t(k)]) out.insert(paths[k]);
    return out;
}

}  // namespace

void setCopyFailureAfterBytesForTesting(qint64 bytes) { copyFailureAfterBytes = bytes; }

QString pathText(const QByteArray& bytes) { return remoteText(bytes); }

QByteArray pathBytes(const QString& text) { return remoteBytes(text); }

QString shownPath(const QString& text) {
    QString shown = text;
    for (qsizetype k = 0; k < shown.size(); ++k) {
        // A low surrogate after a high one is half of a real character and stays: U+1F480 is
        // stored as D83D DC80. Alone, DC80 to DCFF stands for a raw byte, such as DCFF for 0xFF,
        // and is replaced.
        const char16_t u = shown[k].unicode();
        if (u >= 0xDC80 && u <= 0xDCFF && (k == 0 || !shown[k - 1].isHighSurrogate()))
            shown[k] = QChar(QChar::ReplacementCharacter);
    }
    return shown;
}

FileComparison compareFilePair(const std::optional<QString>& left, const std::optional<QString>& right) {
    return compareChosenFiles(left, right);
}

FileComparison compareFiles(const QByteArray& left, const QByteArray& right, const DiffOptions& options) {
    const bool identical = left == right;
    // The binary test comes before the size test, so a large side with an early zero byte is
    // reported as Binary, not TooLarge. Both results still say whether the bytes are equal.
    if (holdsZero(left) || holdsZero(right)) return FileComparison{FileComparison::Binary{identical}};
    if (left.size() > kMaxAlignedBytes || right.size() > kMaxAlignedBytes)
        return FileComparison{FileComparison::TooLarge{identical}};
    FileComparison::Text text;
    text.rows = alignedRowsOfBytes(left, right, options);
    // A Replace row stands for a line on both sides but counts once.
    text.changedLines = int(std::count_if(text.rows.cbegin(), text.rows.cend(), [](const AlignedRow& row) {
        return row.kind == RowKind::Delete || row.kind == RowKind::Insert || row.kind == RowKind::Replace;
    }));
    return FileComparison{text};
}

SessionResult session(const QString& left, const QString& right, const std::optional<QString>& label) {
    const QFileInfo leftInfo(left);
    // QFileInfo follows links, so a link whose target is gone counts as missing. When both sides
    // are missing, the left path is the one reported.
    if (!leftInfo.exists()) return Failure{left};
    const QFileInfo rightInfo(right);
    if (!rightInfo.exists()) return Failure{right};

    CompareSession built;
    built.label = label;
    built.left = left;
    built.right = right;
    if (leftInfo.isDir() && rightInfo.isDir()) {
        FolderComparison folder;
        const QList<SyncEntry> leftListing = listing(left);
        const QList<SyncEntry> rightListing = listing(right);
        // Contents are compared before the matching, so the callback below is a mere lookup and
        // matchListings itself reads no files.
        const QSet<QString> same = sameContents(leftListing, rightListing, left, right);
        folder.items = matchListings(leftListing, rightListing,
                                     [&](const QString& relativePath) { return same.contains(relativePath); });
        folder.counts = CompareCounts(folder.items);
        built.mode = folder;
        return built;
    }
    // A folder against a file means the file of the same name directly inside that folder: "/a"
    // against "/b/notes.txt" compares "/a/notes.txt". The session keeps the joined path, so it
    // names the file that was really read.
    if (leftInfo.isDir()) {
        built.left = joined(left, rightInfo.fileName());
        if (!QFileInfo::exists(built.left)) return Failure{built.left};
    } else if (rightInfo.isDir()) {
        built.right = joined(right, leftInfo.fileName());
        if (!QFileInfo::exists(built.right)) return Failure{built.right};
    }
    built.mode = compareChosenFiles(built.left, built.right);
    return built;
}

QList<SyncEntry> listing(const QString& folder) {
    QList<SyncEntry> entries;
    // The chosen folder itself may be a link, so O_NOFOLLOW is absent here, unlike for the folders
    // below it. A folder that does not exist gives an empty list and no error.
    const int root = ::open(pathBytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root >= 0)
        listInto(root, QByteArray(), entries);
    else if (errno != ENOENT)
        entries.append({QString(), true, -1, std::nullopt, errnoText(errno)});  // the folder itself
    return entries;
}

// Gives one item per path: first the unreadable folders, then the left files with their partners,
// then the right files without one. The final sort mixes these groups.
QList<CompareItem> matchListings(const QList<SyncEntry>& left, const QList<SyncEntry>& right,
                                 const ContentsEqual& contentsEqual) {
    const auto kept = [](const QList<SyncEntry>& entries) {
        QList<SyncEntry> files;
        for (const SyncEntry& entry : entries) {
            if (!entry.isDirectory && !hasSkippedComponent(entry.relativePath)) files.append(entry);
        }
        return files;
    };
    // A folder that one side cannot list is one unreadable item, with what is below it on either
    // side left out: nothing there can be said to be absent or changed.
    QMap<QString, QString> unreadableFolders;
    // The left side is visited first and a known path is not replaced, so when both sides fail the
    // reason shown is that of A. The empty path stands for a chosen folder itself.
    for (const auto& [entries, side] : {std::pair{&left, "A: "}, std::pair{&right, "B: "}})
        for (const SyncEntry& entry : *entries)
            if (entry.isDirectory && !entry.unreadable.isEmpty() && !hasSkippedComponent(entry.relativePath) &&
                !unreadableFolders.contains(entry.relativePath))
                unreadableFolders.insert(entry.relativePath, QString::fromLatin1(side) + entry.unreadable);
    // Tests the folders above a path, not the path itself: "a/b/c" looks up "a" and "a/b". An
    // unreadable folder is thus not below itself and can still become an item. An unreadable
    // chosen folder covers everything but itself.
    const auto belowUnreadable = [&](const QString& path) {
        if (unreadableFolders.contains(QString()) && !path.isEmpty()) return true;
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1))
            if (unreadableFolders.contains(path.left(slash))) return true;
        return false;
    };
    const auto visible = [&](QList<SyncEntry> files) {
        files.removeIf([&](const SyncEntry& entry) { return belowUnreadable(entry.relativePath); });
        return files;
    };
    const QList<SyncEntry> leftFiles = visible(kept(left));
    const QList<SyncEntry> rightFiles = visible(kept(right));
    QHash<QString, SyncEntry> rightIndex;
    for (const SyncEntry& entry : rightFiles) rightIndex.insert(entry.relativePath, entry);
    QSet<QString> leftPaths;
    for (const SyncEntry& entry : leftFiles) leftPaths.insert(entry.relativePath);

    QList<CompareItem> items;
    for (auto it = unreadableFolders.cbegin(); it != unreadableFolders.cend(); ++it) {
        // An unreadable folder inside another one, as seen from either side, is already covered by
        // the outer item.
        if (belowUnreadable(it.key())) continue;
        CompareItem item;
        // A chosen folder that cannot be listed is the one item, named ".".
        item.relativePath = it.key().isEmpty() ? QStringLiteral(".") : it.key();
        item.rawPath = pathBytes(item.relativePath);
        item.status = CompareStatus::Unreadable;
        item.reason = it.value();
        items.append(item);
    }
    for (const SyncEntry& entry : leftFiles) {
        CompareItem item;
        item.relativePath = entry.relativePath;
        item.rawPath = pathBytes(entry.relativePath);
        item.leftSize = entry.size;
        item.leftModified = entry.modified;
        const auto other = rightIndex.constFind(entry.relativePath);
        // A negative size on a file marks an entry whose stat failed. It is reset below so that -1
        // is not taken for a real size.
        if (other == rightIndex.cend() && entry.size < 0) {
            // Named, but what it is could not be looked at.
            item.status = CompareStatus::Unreadable;
            item.reason = QStringLiteral("A: ") + entry.unreadable;
            item.leftSize.reset();
        } else if (other == rightIndex.cend()) {
            item.status = CompareStatus::OnlyLeft;
        } else {
            item.rightSize = other->size;
            item.rightModified = other->modified;
            // Sizes that differ say the files differ without reading them, as diff knows it.
            const bool sizesDiffer = entry.size >= 0 && other->size >= 0 && entry.size != other->size;
            // With 10 and 12 bytes the files are Changed even if one cannot be read; with 10 and
            // 10 an unreadable side makes the item Unreadable. A size of -1 is unknown, so it
            // proves no difference.
            if (!sizesDiffer && (!entry.unreadable.isEmpty() || !other->unreadable.isEmpty())) {
                // As diff reports it: the first side that cannot be read.
                item.status = CompareStatus::Unreadable;
                item.reason = !entry.unreadable.isEmpty() ? QStringLiteral("A: ") + entry.unreadable
                                                          : QStringLiteral("B: ") + other->unreadable;
                if (item.leftSize && *item.leftSize < 0) item.leftSize.reset();
                if (item.rightSize && *item.rightSize < 0) item.rightSize.reset();
            } else {
                // contentsEqual is the callback passed in, not the function of that name below. It
                // is asked only when the sizes match; with an empty callback, files of equal size
                // count as Changed.
                const bool same = entry.size == other->size && contentsEqual && contentsEqual(entry.relativePath);
                item.status = same ? CompareStatus::Identical : CompareStatus::Changed;
            }
        }
        items.append(item);
    }
    for (const SyncEntry& entry : rightFiles) {
        if (leftPaths.contains(entry.relativePath)) continue;
        CompareItem item;
        item.relativePath = entry.relativePath;
        item.rawPath = pathBytes(entry.relativePath);
        item.status = CompareStatus::OnlyRight;
        item.rightSize = entry.size;
        item.rightModified = entry.modified;
        if (entry.size < 0) {
            item.status = CompareStatus::Unreadable;
            item.reason = QStringLiteral("B: ") + entry.unreadable;
            item.rightSize.reset();
        }
        items.append(item);
    }

    const FileNameOrder order(FileNameOrder::Ties::byText);
    std::stable_sort(items.begin(), items.end(),
                     [&](const CompareItem& a, const CompareItem& b) { return order(a.relativePath, b.relativePath); });
    return items;
}

bool contentsEqual(const QString& relativePath, const QString& leftRoot, const QString& rightRoot) {
    // Refusing links matches the listing, which leaves them out. A file that became a link since
    // then compares as not equal, as does one that cannot be opened.
    const auto leftOpened = openRegular(joined(leftRoot, relativePath), SafeFile::Links::refuse);
    if (!std::holds_alternative<int>(leftOpened)) return false;
    const Fd left(std::get<int>(leftOpened));
    const auto rightOpened = openRegular(joined(rightRoot, relativePath), SafeFile::Links::refuse);
    if (!std::holds_alternative<int>(rightOpened)) return false;
    const Fd right(std::get<int>(rightOpened));
    return sameStream(left.fd, right.fd);
}

QStringList excludePatterns(const QString& text) {
    QStringList patterns;
    // "*.o, ,my dir" gives "*.o" and "my dir": blanks inside a pattern stay. A comma cannot be
    // part of a pattern, as there is no way to escape it.
    for (const QString& piece : text.split(QLatin1Char(','))) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
        while (start < end && blank(piece[start])) ++start;
        while (end > start && blank(piece[end - 1])) --end;
        if (end > start) patterns.append(piece.mid(start, end - start));
    }
    return patterns;
}

// Testing the components lets a plain name exclude a whole subtree: "build" matches
// "out/build/x.o" through its middle part. An empty pattern list excludes nothing.
bool isExcluded(const QString& relativePath, const QStringList& patterns) {
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& pattern : patterns) {
        if (globMatches(pattern, relativePath)) return true;
        for (const QString& component : components) {
            if (globMatches(pattern, component)) return true;
        }
    }
    return false;
}

std::optional<QString> copyItem(const QString& relativePath, const QString& sourceRoot,
                                const QString& destinationRoot) {
    const QStringList components = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Refusing dot components keeps the walk below both roots. Empty components are dropped by the
    // split, so a leading slash does not make the path absolute.
    if (components.isEmpty() || relativePath.contains(QChar(0)) ||
        std::any_of(components.cbegin(), components.cend(), [](const QString& component) {
            return component == QLatin1String(".") || component == QLatin1String("..");
        }))
        return QStringLiteral("The path %1 does not name an item below the folder.").arg(relativePath);

    // The source is opened before anything is created, so an unreadable source leaves no new
    // folders in the destination.
    const auto sourceOpened = openRegular(joined(sourceRoot, relativePath), SafeFile::Links::refuse);
    if (const auto* error = std::get_if<QString>(&sourceOpened)) return *error;
    const Fd source(std::get<int>(sourceOpened));
    struct stat sourceStat {};
    if (::fstat(source.fd, &sourceStat) != 0) return errnoText(errno);

    // Walk down the destination one folder at a time, never through a link.
    Fd parent(::open(pathBytes(destinationRoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent.fd < 0) return errnoText(errno);
    QString walked = destinationRoot;
    // Stops before the last component, which is the file: "a/b/c.txt" walks through "a" and "b".
    // The text in walked serves the messages only; the work is done relative to the open parent.
    for (qsizetype index = 0; index + 1 < components.size(); ++index) {
        const QByteArray name = pathBytes(components[index]);
        walked = joined(walked, components[index]);
        // A name that already exists is fine here; the checks below decide whether it is a folder
        // that can be entered.
        if (::mkdirat(parent.fd, name.constData(), 0777) != 0 && errno != EEXIST) return errnoText(errno);
        struct stat st {};
        if (::fstatat(parent.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoText(errno);
        // This check gives a clear message. O_NOFOLLOW in the open below is still needed, since
        // the name could become a link after this look.
        if (S_ISLNK(st.st_mode)) return QStringLiteral("%1 is a link; nothing is copied through it.").arg(walked);
        const int child = ::openat(parent.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) return QStringLiteral("%1: %2").arg(walked, errnoText(errno));
        ::close(parent.fd);
        // The old descriptor was closed just before, so the Fd now owns the child and nothing is
        // closed twice.
        parent.fd = child;
    }

    const QByteArray finalName = pathBytes(components.last());
    // The temporary file lies in the destination's own folder because a rename replaces a file in
    // one step only within a single file system. The random part keeps copies running at once
    // apart.
    const QByteArray siblingName =
        "." + finalName + ".orvel-copy-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    // Mode 0600 keeps the half-written file private until fchmod sets the source's mode. No Fd
    // owns this descriptor, so each way out below has to close it exactly once.
    const int sibling =
        ::openat(parent.fd, siblingName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sibling < 0) return errnoText(errno);
    // The error comes in as a value because close and unlinkat may change errno before the text is
    // made.
    const auto discard = [&](int error) {
        ::close(sibling);
        ::unlinkat(parent.fd, siblingName.constData(), 0);
        return errnoText(error);
    };
    const qint64 failAfter = copyFailureAfterBytes.load();
    qint64 written = 0;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(source.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return discard(errno);
        if (got == 0) break;
        // Checked before a block is written, so the copy stops at a block boundary: with 5,000 set
        // and full blocks, it writes 8,192 bytes and fails on the third. A file that ends by then
        // is still copied, and so is an empty one with 0 set.
        if (failAfter >= 0 && written >= failAfter) return discard(EIO);
        if (!writeAll(sibling, buffer, size_t(got))) return discard(errno);
        written += got;
    }
    // fchmod is not narrowed by the umask, so the source's mode arrives in full. The sync comes
    // before the rename so that the final name does not point to data that has yet to reach the
    // disk.
    if (::fchmod(sibling, sourceStat.st_mode & 07777) != 0 || ::fsync(sibling) != 0) return discard(errno);
    // close can report a late write error, so it counts as a failed copy. discard is not used here
    // because it would close the descriptor a second time.
    if (::close(sibling) != 0) {
        const int error = errno;
        ::unlinkat(parent.fd, siblingName.constData(), 0);
        return errnoText(error);
    }
    // An existing file is replaced in one step. If the destination is a link, the link itself is
    // replaced and its target stays untouched; if it is a folder, the rename fails and the
    // temporary file is removed.
    if (::renameat(parent.fd, siblingName.constData(), parent.fd, finalName.constData()) != 0) {
        const int error = errno;
        ::unlinkat(parent.fd, siblingName.constData(), 0);
        return errnoText(error);
    }
    return std::nullopt;
}

std::optional<QByteArray> textBytes(const QString& text, TextEncoding encoding, bool byteOrderMark) {
    // Reading leaves the file's own mark out of the text, so it goes first again; a mark the
    // text holds after it (a file that began with two) is the text's own and stays.
    const bool addMark = encoding == TextEncoding::utf8 && byteOrderMark;
    return encodeText(text, addMark ? TextEncoding::utf8BOM : encoding, LineEndingStyle::lf);
}

std::optional<QString> writeText(const QString& text, TextEncoding encoding, const QString& path, bool byteOrderMark) {
    // Encoding comes before any file is touched, so text that does not fit the encoding leaves the
    // old file as it was.
    const std::optional<QByteArray> encoded = textBytes(text, encoding, byteOrderMark);
    if (!encoded)
        return QStringLiteral("The text cannot be written in %1.")
            .arg(encoding == TextEncoding::isoLatin1 ? QStringLiteral("Latin-1") : displayName(encoding));
    const QByteArray& bytes = *encoded;

    // Saved by its text's name, which would be another file's for a name outside UTF-8.
    if (pathBytes(path) != QFile::encodeName(path))
        return QStringLiteral("%1 cannot be saved here: its name is not UTF-8.").arg(shownPath(path));
    // The person's own file: a link is written through to its target, whose mode stays.
    const QFileInfo info(path);
    // For a link without a target canonicalFilePath is empty, hence the exists test; the given
    // path is then used as it is.
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    const QString parent = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(parent)) return QStringLiteral("The folder %1 could not be created.").arg(parent);
    // QSaveFile writes to a temporary file and puts it in place on commit, so each return before
    // that leaves the old contents.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // The new file would otherwise bring its own permissions, so the old ones are set before the
    // swap. A file that did not exist has none to keep.
    if (QFileInfo::exists(target)) file.setPermissions(QFileInfo(target).permissions());
    if (file.write(bytes) != bytes.size()) return file.errorString();
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

}  // namespace CompareEngine
