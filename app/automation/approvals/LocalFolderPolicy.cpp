/*
 * Decides whether automation may touch a path, and opens files under that decision.
 * localRootRefusal resolves the path through its links and answers with an empty string for
 * permission or with the text of the refusal; protected locations are tested first, then the
 * folder limit with its grants and extra folders. openForAutomation runs this check on the
 * requested path, opens without following a final link, and runs the check again on the path the
 * kernel reports for the descriptor. Settings are read from the suite on each check, so a change
 * applies to the next one.
 */
#include "automation/approvals/LocalFolderPolicy.h"

#include "automation/approvals/GrantTable.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "common/Paths.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFile>

#include <QMutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace LocalFolderPolicy {
namespace {

// Empty parts are skipped, so "/a//b/" gives a and b, and "/" gives an empty list.
QStringList components(const QString& path) { return path.split(QLatin1Char('/'), Qt::SkipEmptyParts); }

// Fails when any part of the path does not exist; canonicalPath relies on that to climb to an
// existing folder.
std::optional<QString> realPath(const QString& path) {
    char buffer[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), buffer)) return std::nullopt;
    return QFile::decodeName(buffer);
}

// Works on the text alone: the parent of /a/link is /a, wherever the link points.
QString parentOf(const QString& path) { return standardized(path + QStringLiteral("/..")); }

QString outsideAdvice() {
    return QStringLiteral(
        "Ask the person with request.create kind grant.path (orvel_request), naming the folder and why; "
        "they can also change or switch off the boundary in Settings > Automation.");
}

// The first link on the walked path whose folder lies inside the root and whose destination
// does not: {link as walked, destination}.
std::optional<std::pair<QString, QString>> escapingLink(const QString& walked, const QString& root) {
    QString prefix;
    for (const QString& component : components(walked)) {
        prefix += QLatin1Char('/') + component;
        struct stat info {};
        // lstat looks at the link itself, not its destination. Components that do not exist are
        // passed over.
        if (::lstat(QFile::encodeName(prefix).constData(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
        const QString destination = canonicalPath(prefix);
        // The folder test ignores links above the root. With root /home/u/work, a link at /home
        // has "/" as its folder and does not count, while /home/u/work/data pointing to /mnt/big
        // is returned with that destination.
        const QString folder = canonicalPath(parentOf(prefix));
        if (isPathInside(root, folder) && !isPathInside(root, destination)) return std::pair{prefix, destination};
    }
    return std::nullopt;
}

}  // namespace

// Makes a path absolute and removes "." and ".." by text, without looking at the disk. A relative
// path counts from the current folder, so the result depends on the process's working directory.
QString standardized(const QString& path) {
    const QString absolute = QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    return QDir::cleanPath(absolute);
}

// Resolves links even for a path that does not exist yet: it climbs to the nearest ancestor that
// resolves, then puts the missing names back. If /home/u links to /data/u and "new" is missing,
// /home/u/new/a.txt collects new and a.txt, resolves /home/u and gives /data/u/new/a.txt.
QString canonicalPath(const QString& path) {
    QString current = standardized(path);
    QStringList missing;
    while (true) {
        if (const auto resolved = realPath(current)) {
            current = *resolved;
            break;
        }
        const QString parent = parentOf(current);
        // Ends the climb at the root folder, which has no parent to try.
        if (parent == current || components(current).isEmpty()) break;
        // Prepended because the climb meets the names from last to first.
        missing.prepend(components(current).constLast());
        current = parent;
    }
    for (const QString& component : missing) current += QLatin1Char('/') + component;
    // Cleans the double slash that arises when the names were appended to "/".
    return standardized(current);
}

// Compares whole components, so /home/u/work2 is not inside /home/u/work as a text prefix would
// suggest. A folder is inside itself, and everything is inside "/". Links are not followed here;
// callers who need them resolved pass canonical paths.
bool isPathInside(const QString& folder, const QString& path) {
    const QStringList outer = components(standardized(folder));
    const QStringList inner = components(standardized(path));
    if (inner.size() < outer.size()) return false;
    for (qsizetype i = 0; i < outer.size(); ++i)
        if (inner.at(i) != outer.at(i)) return false;
    return true;
}

bool isInTemporaryFolder(const QString& path) {
    // Both sides are made canonical, since the temporary folder or the path may be reached through
    // a link and would otherwise not match.
    const QString target = canonicalPath(expandingTilde(path));
    return isPathInside(canonicalPath(QDir::tempPath()), target) ||
           isPathInside(canonicalPath(QStringLiteral("/tmp")), target);
}

QStringList protectedLocations(const QString& homeFolder) {
    static constexpr std::array homeRelative = {".ssh",
                                                ".gnupg",
                                                ".aws",
                                                ".config/gcloud",
                                                ".netrc",
                                                ".pgpass",
                                                ".kube",
                                                ".docker",
                                                ".git-credentials",
                                                ".config/gh",
                                                ".mozilla",
                                                ".config/chromium",
                                                ".config/google-chrome",
                                                ".local/share/keyrings"};
    // Each location is made canonical as well, because localRootRefusal compares it with a
    // resolved target: if .ssh links to /data/keys, the entry becomes /data/keys. Single files
    // such as .netrc work too, as a path counts as inside itself. Empty names are left out below,
    // since an empty path would resolve to the current folder.
    const QString home = canonicalPath(homeFolder);
    QStringList locations;
    for (const char* relative : homeRelative)
        locations << canonicalPath(home + QLatin1Char('/') + QLatin1String(relative));
    // The suite (grants, the exec list, these settings), the library store, the request file,
    // the secret files and the logs: an agent writing there could grant itself rights.
    for (const QString& own : {OrvelPaths::applicationSupport(), OrvelPaths::defaultsSuite(), OrvelPaths::logs()})
        if (!own.isEmpty()) locations << canonicalPath(own);
    return locations;
}

// The limit is on until a value is stored; only a stored false switches it off.
bool localRootEnabled(const DefaultsSuite& suite) {
    return !suite.hasStoredValue(QString::fromLatin1(enabledKey)) || suite.boolValue(QString::fromLatin1(enabledKey));
}

// A missing or blank setting means the home folder. The result may still contain links;
// localRootRefusal resolves them before comparing.
QString localRootFolder(const DefaultsSuite& suite, const QString& home) {
    const QString stored = suite.string(QString::fromLatin1(pathKey)).value_or(QString()).trimmed();
    if (stored.isEmpty()) return standardized(home);
    return standardized(expandingTilde(stored));
}

namespace {
// The folders of the live path grants of the registered table; taken without the lock held,
// since the table's operations take it themselves.
QStringList livePathGrants() {
    std::shared_ptr<TemporaryGrants::Table> table;
    {
        QMutexLocker locker(&TemporaryGrants::lock());
        // The shared pointer keeps the table alive after the lock is released, even if it is
        // unregistered meanwhile.
        table = TemporaryGrants::table();
    }
    const auto grants = std::dynamic_pointer_cast<GrantTable>(table);
    // No table, or one of another type, simply adds no folders.
    return grants ? grants->activePathGrants(QDateTime::currentDateTimeUtc()) : QStringList();
}

QStringList alsoAllowed(const DefaultsSuite& suite) {
    QStringList folders;
    const QVariant stored = suite.object(QString::fromLatin1(alsoAllowedKey));
    // Both list types are accepted, since setLocalRootAlsoAllowed stores a string list. Elements
    // that are not strings are skipped.
    if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList) return folders;
    for (const QVariant& item : stored.toList())
        if (item.typeId() == QMetaType::QString) folders << item.toString();
    return folders;
}
}  // namespace

bool setLocalRootAlsoAllowed(DefaultsSuite& suite, const QStringList& folders) {
    QStringList unique;
    for (const QString& folder : folders)
        if (!unique.contains(folder)) unique << folder;
    // An empty list is stored as no key at all.
    if (unique.isEmpty()) return suite.remove(QString::fromLatin1(alsoAllowedKey));
    return suite.setObject(QString::fromLatin1(alsoAllowedKey), unique);
}

bool addLocalRootAlsoAllowed(DefaultsSuite& suite, const QString& folder) {
    // Stored in canonical form because localRootRefusal compares the entry as it stands with a
    // resolved target; a folder written through a link would not match.
    const QString canonical = canonicalPath(expandingTilde(folder));
    // Reading and writing happen inside one update call, so a folder added elsewhere in between is
    // not overwritten by an older list.
    return suite.update(QString::fromLatin1(alsoAllowedKey), [&](const QVariant& stored) -> QVariant {
        QStringList list;
        for (const QVariant& item : stored.toList())
            if (item.typeId() == QMetaType::QString) list << item.toString();
        if (!list.contains(canonical)) list << canonical;
        return list;
    });
}

// An empty result means allowed. The order matters: protected locations come before the switch,
// the grants and the extra folders, so none of those can open them.
QString localRootRefusal(const DefaultsSuite& suite, const QString& home, const QString& path, const QString& verb) {
    // Unlike a sandboxed build, nothing here confines the process, so no environment switches
    // the policy off.
    const QString walked = standardized(expandingTilde(path));
    // walked keeps the links as the caller wrote them, for the message; the decisions use target,
    // where they are resolved.
    const QString target = canonicalPath(walked);
    for (const QString& location : protectedLocations(home)) {
        if (!isPathInside(location, target)) continue;
        return verb + QStringLiteral(" refused: ") + target + QStringLiteral(" is inside ") + location +
               QStringLiteral(", which holds credentials or Orvel's own records. ") +
               QStringLiteral("Automation cannot read or write there, whatever the folder limit is set to.");
    }
    if (!localRootEnabled(suite)) return {};
    const QString root = canonicalPath(localRootFolder(suite, home));
    // A relative entry is ignored, because isPathInside would resolve it against the current
    // folder and its meaning would change with that.
    for (const QString& extra : livePathGrants() + alsoAllowed(suite))
        if (QDir::isAbsolutePath(extra) && isPathInside(extra, target)) return {};
    if (isPathInside(root, target)) return {};
    QString text = verb + QStringLiteral(" refused: ") + target +
                   QStringLiteral(" is outside the folder automation may use (") + root + QStringLiteral("). ");
    // The refusal is already decided here. The link is looked up only so that the text can name
    // the folder a grant has to cover.
    if (const auto link = escapingLink(walked, root)) {
        text += link->first + QStringLiteral(" is a link to ") + link->second +
                QStringLiteral(", which is outside that folder; a grant.path for ") + link->second +
                QStringLiteral(" covers everything reached through it. ");
    }
    return text + outsideAdvice();
}

QString localRootRefusal(const QString& path, const QString& verb) {
    return localRootRefusal(appGroupDefaults(), realHomeFolder(), path, verb);
}

}  // namespace LocalFolderPolicy

namespace LocalFolderPolicy {

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_refusal(std::move(other.m_refusal)) {}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak. Zero is a valid
        // descriptor, hence the test for negative values only.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_refusal = std::move(other.m_refusal);
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (m_fd >= 0) ::close(m_fd);
}

// Ownership passes to the caller, who has to close the descriptor.
int OpenedFile::release() { return std::exchange(m_fd, -1); }

namespace {

QMutex g_hookMutex;
std::function<void()> g_betweenCheckAndOpen;

void runHook() {
    std::function<void()> hook;
    {
        QMutexLocker locker(&g_hookMutex);
        // Copied under the lock and called without it, so a hook may itself call
        // setBetweenCheckAndOpen without a deadlock.
        hook = g_betweenCheckAndOpen;
    }
    if (hook) hook();
}

// The path the kernel holds for an opened descriptor.
QString descriptorPath(int fd) {
    const QString link = QStringLiteral("/proc/self/fd/") + QString::number(fd);
    // Links are already resolved in this path, as it names what was really opened. It is empty
    // when the entry cannot be read.
    return QFile::symLinkTarget(link);
}

}  // namespace

namespace testing {
void setBetweenCheckAndOpen(std::function<void()> hook) {
    QMutexLocker locker(&g_hookMutex);
    g_betweenCheckAndOpen = std::move(hook);
}
}  // namespace testing

// The path can change between the check and the open, so the first check alone does not settle the
// matter; the one on the opened descriptor does. The result holds either an open descriptor or a
// refusal text.
OpenedFile openForAutomation(const DefaultsSuite& suite, const QString& home, const QString& path, const QString& verb,
                             OpenAccess access) {
    if (QString refusal = localRootRefusal(suite, home, path, verb); !refusal.isEmpty()) return OpenedFile(refusal);
    runHook();
    const QString walked = standardized(expandingTilde(path));

    if (access == OpenAccess::createNew) {
        // A new file has no descriptor to check yet, so its folder is opened and checked in its
        // place.
        const QString parent = parentOf(walked);
        // For "/" the index is -1 and value() returns an empty string, which is refused below.
        const QString name = components(walked).value(components(walked).size() - 1);
        if (name.isEmpty())
            return OpenedFile(verb + QStringLiteral(" refused: ") + walked + QStringLiteral(" names no file."));
        // O_NOFOLLOW covers only the last component, so a parent that is itself a link is refused.
        // Links further up are followed, and the check on the real path judges where they led.
        OpenedFile folder(
            ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.isOpen())
            return OpenedFile(verb + QStringLiteral(" refused: ") + parent +
                              QStringLiteral(" is not a folder that can be opened."));
        const QString real = descriptorPath(folder.fd());
        if (real.isEmpty())
            return OpenedFile(verb + QStringLiteral(" refused: ") + parent + QStringLiteral(" could not be checked."));
        // Checked with the file name added, because the name itself can be a protected location: a
        // new .netrc in the home folder is refused although the folder is allowed.
        const QString target = real + QLatin1Char('/') + name;
        if (QString refusal = localRootRefusal(suite, home, target, verb); !refusal.isEmpty())
            return OpenedFile(refusal);
        // Made relative to the checked descriptor, so renaming or replacing the folder's path now
        // does not redirect the file. O_EXCL fails on an existing name, including a link; the
        // umask reduces 0666.
        const int fd = ::openat(folder.fd(), QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0)
            return OpenedFile(verb + QStringLiteral(" refused: ") + target + QStringLiteral(" could not be made: ") +
                              QString::fromLocal8Bit(::strerror(errno)));
        return OpenedFile(fd);
    }

    // Writing neither creates nor truncates: a missing file fails, and existing content stays
    // until the caller changes it.
    const int mode = access == OpenAccess::read ? O_RDONLY : O_WRONLY;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a partner, since the file type is
    // known only after fstat. O_NOCTTY keeps a terminal from becoming the controlling one.
    OpenedFile file(
        ::open(QFile::encodeName(walked).constData(), mode | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen())
        return OpenedFile(verb + QStringLiteral(" refused: ") + walked + QStringLiteral(" could not be opened: ") +
                          QString::fromLocal8Bit(::strerror(errno)));
    const QString real = descriptorPath(file.fd());
    if (real.isEmpty())
        return OpenedFile(verb + QStringLiteral(" refused: ") + walked + QStringLiteral(" could not be checked."));
    // Returning a refusal here lets file's destructor close the descriptor, so the caller never
    // receives it.
    if (QString refusal = localRootRefusal(suite, home, real, verb); !refusal.isEmpty()) return OpenedFile(refusal);
    struct stat info {};
    // fstat examines the opened object itself, so the type cannot belong to something put at the
    // path later.
    if (::fstat(file.fd(), &info) != 0 || SafeFile::kindOf(info) != SafeFile::Kind::regular)
        return OpenedFile(verb + QStringLiteral(" refused: ") + real + QStringLiteral(" is not a regular file."));
    // Reads and writes of a regular file may block as usual.
    ::fcntl(file.fd(), F_SETFL, ::fcntl(file.fd(), F_GETFL) & ~O_NONBLOCK);
    return file;
}

OpenedFile openForAutomation(const QString& path, const QString& verb, OpenAccess access) {
    return openForAutomation(appGroupDefaults(), realHomeFolder(), path, verb, access);
}

}  // namespace LocalFolderPolicy
