/*
 * Keeps each stage as a folder with a JSON file beside it under one root, so the disk is the whole
 * record and the functions share no other state. create() sweeps, checks the owner's count, makes
 * the folder and writes the metadata last; writePiece() then fills the folder, and resolve() turns
 * a reference into a path for its owner. Owner and expiry are looked at in resolve(), while
 * writePiece(), listFiles() and remove() take an id as given and rely on the caller having settled
 * both. Below a stage's folder, walking and writing go from descriptor to descriptor and do not
 * follow links.
 */
#include "automation/staging/StagingArea.h"

#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/text/Sha256.h"
#include "common/text/UuidText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace StagingArea {

namespace {

using OJson = nlohmann::ordered_json;

// Metadata files are a few hundred bytes; anything far larger is not ours.
constexpr qint64 maxMetadataBytes = 65'536;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Owns one descriptor and closes it on leaving the scope, so the early returns in writePiece()
// leak nothing. Copying is deleted because two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and tells whether the close itself failed (errno set).
    bool close() {
        // The descriptor is given up before the close, even one that fails, so the destructor
        // cannot close a number the system has since handed to another open.
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// The metadata lies beside the stage folder, not in it, so files written into a stage cannot
// replace it and walkFiles() does not count it. Both helpers only join text: they expect a root
// that is not empty and an id already known to be well formed.
QString metadataPath(const QString& fileID) { return root() + QLatin1Char('/') + fileID + QStringLiteral(".json"); }
QString folderPath(const QString& fileID) { return root() + QLatin1Char('/') + fileID; }

// No root, a failed read and text that does not decode all give the same empty answer. stages()
// then skips the id, resolve() calls it missing and sweepExpired() deletes it.
std::optional<Metadata> readMetadata(const QString& fileID) {
    if (root().isEmpty()) return std::nullopt;
    const SafeFile::Read read = SafeFile::read(metadataPath(fileID), maxMetadataBytes);
    if (!read.ok()) return std::nullopt;
    return decodeMetadata(read.bytes);
}

// The names are taken in one go, so sweepExpired() can delete entries while it loops over them.
QStringList rootNames() {
    if (root().isEmpty()) return {};
    return QDir(root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

// Every regular file under the folder with its path relative to it; the visitor answers false
// to stop. Links are never followed, and a folder that cannot be opened is passed over.
void walkFiles(const QString& folder, const std::function<bool(const QString& relative, qint64 size)>& visit) {
    // One open folder on the way down. After fdopendir() the fd belongs to dir, so closedir()
    // releases both; fd is kept for the calls relative to it. The prefix is empty at the top and
    // ends in a slash below, as in "a/b/".
    struct Level {
        int fd;
        DIR* dir;
        QString prefix;
    };
    const int top = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top < 0) return;
    DIR* topDir = ::fdopendir(top);
    if (topDir == nullptr) {
        ::close(top);
        return;
    }
    std::vector<Level> stack{{top, topDir, QString()}};
    bool going = true;
    while (!stack.empty()) {
        // This reference must not be used after the push_back below, which may move the vector's
        // storage; each turn takes it afresh.
        Level& level = stack.back();
        errno = 0;
        // Once the visitor has said stop, this gives null for each level in turn, so the stack
        // unwinds through the same closedir() as a folder read to its end.
        const dirent* entry = going ? ::readdir(level.dir) : nullptr;
        if (entry == nullptr) {
            ::closedir(level.dir);
            stack.pop_back();
            continue;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat info {};
        if (::fstatat(level.fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const QString relative = level.prefix + QFile::decodeName(name);
        if (S_ISREG(info.st_mode)) {
            going = visit(relative, static_cast<qint64>(info.st_size));
        } else if (S_ISDIR(info.st_mode)) {
            // Opening relative to the parent's descriptor with O_NOFOLLOW keeps the walk inside
            // the tree even if the name became a link after the fstatat().
            const int sub = ::openat(level.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) continue;
            DIR* subDir = ::fdopendir(sub);
            if (subDir == nullptr) {
                ::close(sub);
                continue;
            }
            stack.push_back({sub, subDir, relative + QLatin1Char('/')});
        }
    }
}

// Opens (and with `create`, makes) each folder of the parts below the open folder, never
// through a link; the descriptor of the last, or -1 with errno set.
int openFolders(int fd, const QStringList& parts, bool create) {
    // Works on a duplicate, so the loop can close each level while the caller keeps fd. With no
    // parts, as for a file at the top of a stage, the duplicate itself is returned; the caller
    // owns the result either way.
    int current = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    for (const QString& part : parts) {
        if (current < 0) return -1;
        const QByteArray name = QFile::encodeName(part);
        int next = -1;
        // EEXIST only says the name is taken; openat() then decides whether it is a folder. After
        // another mkdirat() error next stays -1, and that errno is carried past the close() for
        // the caller.
        if (!create || ::mkdirat(current, name.constData(), 0700) == 0 || errno == EEXIST)
            next = ::openat(current, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(current);
        errno = error;
        current = next;
    }
    return current;
}

bool writeAll(int fd, const QByteArray& bytes, qint64 at) {
    qint64 done = 0;
    while (done < bytes.size()) {
        // A call may write fewer bytes than asked, so each turn goes on where the last one ended:
        // if 4 of 10 bytes at offset 100 were written, the next call writes 6 at 104.
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), at + done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool setModificationTime(int fd, double seconds) {
    // Beyond what a file date can hold (and NaN) is no time at all.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) {
        errno = EINVAL;
        return false;
    }
    // Rounding down keeps the nanoseconds from going negative for dates before 1970: -0.25 becomes
    // second -1 plus 750,000,000.
    const double whole = std::floor(seconds);
    long nanos = static_cast<long>(std::llround((seconds - whole) * 1e9));
    time_t secs = static_cast<time_t>(whole);
    // Rounding can reach a full second, which futimens() refuses: 1.9999999999 gives 1 and
    // 1,000,000,000, carried over to 2 and 0.
    if (nanos >= 1'000'000'000) {
        nanos -= 1'000'000'000;
        ++secs;
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {secs, nanos}};
    // The descriptor form of utimensat: the file written, not whatever the name holds now.
    return ::futimens(fd, times) == 0;
}

}  // namespace

QString rootFromEnvironment() {
    auto given = [](const char* name) {
        const QString value = QString::fromLocal8Bit(qgetenv(name));
        // A relative path counts as not given, as the XDG base directory rules have it.
        return !value.isEmpty() && QDir::isAbsolutePath(value);
    };
    const bool home = !qgetenv("HOME").isEmpty();
    // Without a home, the XDG fall-backs would name a folder under "/" that every user shares.
    if (given("XDG_DATA_HOME") || home)
        return QDir::cleanPath(OrvelPaths::applicationSupport() + QStringLiteral("/Staging"));
    if (given("XDG_CACHE_HOME")) return QDir::cleanPath(OrvelPaths::caches() + QStringLiteral("/Staging"));
    return {};
}

QString root() {
    // Set on the first call and kept, so a later change to the environment cannot split one run
    // over two roots.
    static const QString path = rootFromEnvironment();
    return path;
}

// The result is stored in the metadata and compared as plain text by stages() and resolve(), so a
// change to its form would cut clients off from stages they hold. The prefixes keep the kinds
// apart: a caller named "this Mac" that is not on this computer becomes "caller:this Mac".
QString ownerKey(const std::optional<ControlCaller>& caller) {
    if (isOnThisComputer(caller)) return thisComputerOwner;
    if (caller->clientID) return QStringLiteral("client:") + uuidText(*caller->clientID);
    return QStringLiteral("caller:") + caller->name;
}

bool isStageID(const QString& text) { return uuidFromText(text).has_value(); }

std::optional<QString> stageID(const QString& reference) {
    if (!reference.startsWith(referencePrefix)) return std::nullopt;
    const qsizetype slash = reference.indexOf(QLatin1Char('/'), referencePrefix.size());
    // A length of -1 takes the rest. With a 36-character id and a path after it the slash is at
    // 42, and 42 - 6 gives the 36 characters.
    const QString id = reference.mid(referencePrefix.size(), slash < 0 ? -1 : slash - referencePrefix.size());
    if (!isStageID(id)) return std::nullopt;
    return id;
}

QString dateText(const QDateTime& date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> dateFromText(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    // Date and time apart: read as one, a time in a gap of the local zone would be refused.
    const QDate day = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11, 8), QStringLiteral("HH:mm:ss"));
    // The pattern checks only the shape: 2023-02-30 matches it and is turned away here.
    if (!day.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(day, time, Qt::UTC);
}

QByteArray encodeMetadata(const Metadata& metadata) {
    OJson object;
    object["owner"] = metadata.owner.toStdString();
    object["name"] = metadata.name.toStdString();
    object["created"] = dateText(metadata.created).toStdString();
    object["expires"] = dateText(metadata.expires).toStdString();
    return QByteArray::fromStdString(object.dump());
}

std::optional<Metadata> decodeMetadata(const QByteArray& bytes) {
    // With exceptions off, bad JSON comes back as a discarded value, which is not an object and so
    // is refused by the next test.
    const nlohmann::json object = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!object.is_object()) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<QString> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    };
    const std::optional<QString> owner = text("owner");
    const std::optional<QString> name = text("name");
    const std::optional<QString> created = text("created");
    const std::optional<QString> expires = text("expires");
    if (!owner || !name || !created || !expires) return std::nullopt;
    const std::optional<QDateTime> createdDate = dateFromText(*created);
    const std::optional<QDateTime> expiresDate = dateFromText(*expires);
    if (!createdDate || !expiresDate) return std::nullopt;
    return Metadata{*owner, *name, *createdDate, *expiresDate};
}

Created create(const QString& owner, const QString& name, const QDateTime& now) {
    // Sweeping first keeps expired stages from counting towards the owner's limit.
    sweepExpired(now);
    const QList<std::pair<QString, Metadata>> held = stages(owner);
    if (held.size() >= maxStagesPerOwner) {
        QStringList references;
        for (const auto& stage : held) references.append(referencePrefix + stage.first);
        return StageError{QStringLiteral("this client already has ") + QString::number(held.size()) +
                          QStringLiteral(" stages, the most it may hold; delete one with stage.delete (") +
                          references.join(QStringLiteral(", ")) + QLatin1Char(')')};
    }
    const QString id = uuidText(QUuid::createUuid());
    // dateText() writes whole seconds, so the fraction is dropped here; otherwise the metadata
    // returned now would differ from what is read back later. 12:00:00.700 becomes 12:00:00.
    const QDateTime created = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
    const Metadata metadata{owner, name, created, created.addSecs(lifetimeSeconds)};

    // The way out for the failures below. It takes away a folder already made, since a folder
    // without metadata is no usable stage.
    auto failed = [&](const QString& why) -> Created {
        if (!root().isEmpty()) QDir(folderPath(id)).removeRecursively();
        return StageError{QStringLiteral("could not create a stage: ") + why};
    };
    if (root().isEmpty()) return failed(QStringLiteral("no folder for stages (neither a data nor a cache home)"));
    if (!OrvelPaths::ensurePrivateDir(root()))
        return failed(QStringLiteral("the folder ") + root() + QStringLiteral(" could not be made"));
    // Excluding the root from backups has no standard on this system; there is nothing to mark.
    if (::mkdir(QFile::encodeName(folderPath(id)).constData(), 0700) != 0) return failed(systemText(errno));
    ::chmod(QFile::encodeName(folderPath(id)).constData(), 0700);
    QString error;
    // Written last: stages() and resolve() go by the metadata, so they do not see a stage before
    // its folder is there.
    if (!SafeFile::replacePrivate(metadataPath(id), encodeMetadata(metadata), &error)) return failed(error);
    return std::pair{id, metadata};
}

QList<std::pair<QString, Metadata>> stages(const QString& owner) {
    QList<std::pair<QString, Metadata>> out;
    for (const QString& name : rootNames()) {
        if (!name.endsWith(QLatin1String(".json"))) continue;
        const QString id = name.chopped(5);
        if (!isStageID(id)) continue;
        const std::optional<Metadata> metadata = readMetadata(id);
        if (metadata && metadata->owner == owner) out.append({id, *metadata});
    }
    // Creation times are whole seconds, so ties can happen; those keep the order in which the
    // folder listed them.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
    return out;
}

void sweepExpired(const QDateTime& now) {
    // Names as they stand on disk: each stage is met twice, by its folder and by its metadata.
    for (const QString& name : rootNames()) {
        // At the second meeting both halves may be gone already; readMetadata() then finds nothing
        // and remove() runs again without effect. Going by the folder's name as well catches a
        // folder left without metadata.
        const QString id = name.endsWith(QLatin1String(".json")) ? name.chopped(5) : name;
        if (!isStageID(id)) continue;
        const std::optional<Metadata> metadata = readMetadata(id);
        // A stage ends at the very instant of its expiry, the same test that resolve() makes.
        if (!metadata || metadata->expires <= now) remove(id);
    }
}

void remove(const QString& id) {
    // The id becomes a path deleted with everything below it, so the strict form is required: ".."
    // would name the parent of the root.
    if (root().isEmpty() || !isStageID(id)) return;
    QDir(folderPath(id)).removeRecursively();
    QFile::remove(metadataPath(id));
}

Resolved resolve(const QString& reference, const QString& owner, const QDateTime& now) {
    if (!reference.startsWith(referencePrefix))
        return StageError{QStringLiteral("not a stage reference: ") + reference};
    const qsizetype slash = reference.indexOf(QLatin1Char('/'), referencePrefix.size());
    const QString id = reference.mid(referencePrefix.size(), slash < 0 ? -1 : slash - referencePrefix.size());
    QString path = slash < 0 ? QString() : reference.mid(slash);
    while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);

    // One answer serves for a malformed id, an unknown one and another owner's stage, so a caller
    // cannot learn that someone else's stage exists. Expiry is told only once the owner matches.
    const StageError missing{QStringLiteral("no such stage: stage:") + id};
    if (!isStageID(id)) return missing;
    // A lower-case reference names the same stage on a file system that tells cases apart.
    const QString fileID = id.toUpper();
    const std::optional<Metadata> metadata = readMetadata(fileID);
    if (!metadata || metadata->owner != owner) return missing;
    if (metadata->expires <= now)
        return StageError{referencePrefix + id + QStringLiteral(" has expired; stage the files again")};
    if (path.isEmpty()) return folderPath(fileID);
    const std::optional<QStringList> parts = safeComponents(path);
    if (!parts) return StageError{QStringLiteral("not a path inside a stage: ") + path};
    return folderPath(fileID) + QLatin1Char('/') + parts->join(QLatin1Char('/'));
}

std::optional<QStringList> safeComponents(const QString& path) {
    // A NUL would cut the name short in the system calls, which take C strings.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(u'\0')))
        return std::nullopt;
    QStringList parts = path.split(QLatin1Char('/'));
    // One trailing slash is forgiven, so "a/b/" gives a and b, while "a//b" keeps an empty part
    // and is refused below.
    if (parts.size() > 1 && parts.last().isEmpty()) parts.removeLast();
    if (parts.isEmpty() || parts.size() > 64) return std::nullopt;
    for (const QString& part : parts) {
        // The length counts UTF-8 bytes, not characters: 128 times "é" makes 256 bytes and is
        // refused.
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.toUtf8().size() > 255)
            return std::nullopt;
    }
    return parts;
}

Usage usage(const QString& folder) {
    Usage out;
    walkFiles(folder, [&](const QString&, qint64 size) {
        ++out.files;
        out.bytes += size;
        return true;
    });
    return out;
}

// Offset 0 starts the file afresh, and a later offset may not lie past the bytes already there, so
// a file never gets a gap. A failure midway leaves what was written; the client can resend from
// any offset up to that size.
std::optional<QString> writePiece(const QByteArray& bytes, const QString& id, const QString& path, qint64 offset,
                                  std::optional<double> mtime) {
    const std::optional<QStringList> parts = safeComponents(path);
    if (!parts)
        return QStringLiteral("not a relative path: ") + path +
               QStringLiteral(" (use / between folders, no .. or leading /)");
    auto failure = [&](int error) -> QString { return path + QStringLiteral(": ") + systemText(error); };

    Fd stage(::open(QFile::encodeName(folderPath(id.toUpper())).constData(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (stage.get() < 0) return failure(errno);
    // Missing folders above the file are made on the way: for "a/b/c.txt" this opens a and b, and
    // c.txt is left to the openat() below.
    Fd parent(openFolders(stage.get(), parts->mid(0, parts->size() - 1), true));
    if (parent.get() < 0) return failure(errno);
    const QByteArray name = QFile::encodeName(parts->last());

    struct stat info {};
    const bool exists = ::fstatat(parent.get(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return failure(errno);
    if (!exists && offset != 0)
        return path + QStringLiteral(": offset ") + QString::number(offset) +
               QStringLiteral(" for a file not started; send offset 0 first");
    if (exists && S_ISDIR(info.st_mode)) return path + QStringLiteral(" is a folder in this stage");

    // Never through a link, never waiting on a FIFO; a new file is private.
    const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (offset == 0 ? O_CREAT | O_TRUNC : 0);
    Fd file(::openat(parent.get(), name.constData(), flags, 0600));
    if (file.get() < 0) return failure(errno);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return failure(errno);
    // Asked of the opened file itself, since the name may have come to mean something else after
    // the fstatat() above.
    if (!S_ISREG(opened.st_mode)) return path + QStringLiteral(": not a regular file");
    if (offset > 0) {
        const qint64 size = static_cast<qint64>(opened.st_size);
        if (size < offset)
            return path + QStringLiteral(": offset ") + QString::number(offset) + QStringLiteral(" is past the ") +
                   QString::number(size) + QStringLiteral(" bytes received; resend from ") + QString::number(size);
        // Cutting at the offset makes a resent piece replace the old tail: with 10 bytes received,
        // 3 bytes at offset 6 leave a file of 9.
        if (::ftruncate(file.get(), offset) != 0) return failure(errno);
    }
    if (!writeAll(file.get(), bytes, offset)) return failure(errno);
    // Comes after the writing, because a write sets the modification time anew.
    if (mtime && !setModificationTime(file.get(), *mtime)) return failure(errno);
    // Some file systems report a failed write only at the close, so success is not told before it.
    if (!file.close()) return failure(errno);
    return std::nullopt;
}

Listing listFiles(const QString& id, int limit) {
    const QString folder = folderPath(id.toUpper());
    Listing out;
    QList<std::pair<QString, qint64>> found;
    walkFiles(folder, [&](const QString& relative, qint64 size) {
        // The mark is set only when one more file turns up, so a stage with exactly `limit` files
        // is listed as complete.
        if (found.size() >= limit) {
            out.truncated = true;
            return false;
        }
        found.append({relative, size});
        return true;
    });
    // Digests wait until the walk is over, so only the files kept in the list are hashed.
    for (const auto& [relative, size] : found)
        out.files.append({relative, size, fileSHA256(folder + QLatin1Char('/') + relative)});
    // A truncated list holds whichever files the walk met first, so sorting it would not make it
    // the first `limit` by path.
    if (!out.truncated)
        std::sort(out.files.begin(), out.files.end(),
                  [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return out;
}

OJson summary(const QString& id, const Metadata& metadata) {
    // Walks the whole stage on each call, so the figures are current and the cost grows with the
    // number of files.
    const Usage used = usage(folderPath(id.toUpper()));
    OJson entry;
    entry["stage"] = QString(referencePrefix + id).toStdString();
    entry["name"] = metadata.name.toStdString();
    entry["created"] = dateText(metadata.created).toStdString();
    entry["expires"] = dateText(metadata.expires).toStdString();
    entry["fileCount"] = used.files;
    entry["bytes"] = used.bytes;
    return entry;
}

}  // namespace StagingArea
