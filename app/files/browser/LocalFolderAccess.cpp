/*
 * Reads local folders on background threads and keeps the filtered, sorted rows of the panel.
 * reload() numbers a request and lists the folder on the pool; apply() takes the result on this
 * object's side if its number is still the newest, and derive() rebuilds the visible rows.
 * Changing the sort or the hidden setting goes straight to derive() and needs no disk. Renaming
 * and trashing run on the same pool and end in a reload. Setting a folder alone lists nothing, so
 * callers follow it with reload().
 */
#include "files/browser/LocalFolderAccess.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/threads/FutureDelivery.h"
#include "common/HomePaths.h"
#include "common/threads/MainThread.h"
#include "common/SafeFile.h"
#include "files/transfers/LocalDestinations.h"
#include "files/browser/LocalListingSeam.h"
#include "files/backends/RemoteListingOrder.h"
#include "security/GrantedFoldersStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Local disk work of the browsers: the disk may be slow, so never on the GUI thread.
QThreadPool& localDiskPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("orvel.local-folders"));
        // At most two disk jobs run at once; further listings, renames and trash batches queue
        // behind them.
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

DefaultsSuite& standardDefaults() {
    static DefaultsSuite* const standard = new DefaultsSuite(DefaultsFiles::standardDomain());
    return *standard;
}

QString pathOf(const QUrl& url) { return QDir::cleanPath(url.toLocalFile()); }

bool isFolder(const QString& path) {
    // stat follows links, so a link to a folder counts as a folder.
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const QString& path) {
    // lstat looks at the name itself, so a dangling link still counts as existing and its name as
    // taken.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether `path` is `root` or lies below it, component by component.
bool isWithin(const QString& path, const QString& root) {
    if (path == root) return true;
    // For root "/" the prefix stays "/"; a second slash would match no cleaned path.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

QString systemDescription(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Guards the hook below, which pool threads read while install() may replace it.
std::mutex& listingSeamLock() {
    static std::mutex lock;
    return lock;
}

LocalListingSeam::Failure& listingSeamFailure() {
    static LocalListingSeam::Failure failure;
    return failure;
}

std::optional<QString> seamFailure(const QString& path) {
    const std::lock_guard guard(listingSeamLock());
    // Runs the hook with the lock held, so the hook must not call install(): the mutex is not
    // recursive.
    return listingSeamFailure() ? listingSeamFailure()(path) : std::nullopt;
}

}  // namespace

void LocalListingSeam::install(Failure failure) {
    const std::lock_guard guard(listingSeamLock());
    listingSeamFailure() = std::move(failure);
}

size_t qHash(const LocalEntry& entry, size_t seed) noexcept {
    // Hashing has_value() separately keeps a missing date (false, 0) apart from a date at the
    // epoch (true, 0).
    return qHashMulti(seed, entry.url, entry.isDirectory, entry.size, entry.modified.has_value(),
                      entry.modified ? entry.modified->toMSecsSinceEpoch() : 0, entry.isHidden);
}

LocalFolderAccess::LocalFolderAccess(QObject* parent, DefaultsSuite* defaults) : QObject(parent), m_defaults(defaults) {
    restoreRoot();
}

DefaultsSuite& LocalFolderAccess::defaults() const { return m_defaults ? *m_defaults : standardDefaults(); }

void LocalFolderAccess::restoreRoot() {
    const std::optional<QString> stored = defaults().string(bookmarkKey);
    // A stored folder that is gone, relative or no folder falls through to the home folder. The
    // stored value is left as it is.
    if (stored && QDir::isAbsolutePath(*stored) && !stored->contains(QChar(0)) && isFolder(*stored)) {
        // Nothing is ever stale here, so nothing is written back.
        setRoot(QUrl::fromLocalFile(QDir::cleanPath(*stored)), false);
        return;
    }
    const QString home = realHomeFolder();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The root becomes home while the panel opens in Documents, so going up from there can reach
    // home. Unlike setRoot(), this path does not touch the accessed URL.
    setRootURL(QUrl::fromLocalFile(home));
    setCurrentURL(QUrl::fromLocalFile(isFolder(documents) ? QDir::cleanPath(documents) : home));
    reload();
}

void LocalFolderAccess::setRoot(const QUrl& url, bool saveBookmark) {
    // Root and current folder get the same cleaned URL. canGoUp() compares them by equality, so a
    // trailing slash on one side would make the root look like a subfolder.
    const QUrl root = QUrl::fromLocalFile(pathOf(url));
    setAccessedURL(root);
    setRootURL(root);
    setCurrentURL(root);
    setErrorMessage(std::nullopt);
    reload();
    // A failed save keeps the root for this run only.
    if (saveBookmark) defaults().setString(bookmarkKey, pathOf(root));
}

void LocalFolderAccess::chooseFolder() {
    const auto chooser = GrantedFoldersStore::folderChooser();
    // Without a chooser, or when the choice is cancelled or empty, the present root stays.
    if (!chooser) return;
    FolderPanelRequest request;
    request.message = tr("Choose a folder Orvel can read and write.");
    request.acceptTitle = tr("Grant Access");
    const std::optional<QString> chosen = chooser->chooseFolder(request);
    if (chosen && !chosen->isEmpty()) setRoot(QUrl::fromLocalFile(*chosen), true);
}

bool LocalFolderAccess::canGoUp() const { return m_currentURL && m_rootURL && *m_currentURL != *m_rootURL; }

int LocalFolderAccess::hiddenCount() const {
    // Counts in the full listing, so the number is the same whether hidden entries are shown or
    // not.
    return int(std::count_if(m_listed.cbegin(), m_listed.cend(), [](const LocalEntry& e) { return e.isHidden; }));
}

void LocalFolderAccess::goUp() {
    if (!canGoUp()) return;
    const QString current = pathOf(*m_currentURL);
    const QString parent = QFileInfo(current).path();
    // The first test ends at "/", whose parent is itself. The second keeps the panel from climbing
    // when its current folder is not below the root: with root "/home/u", "/home/u/a" may go up
    // but "/srv/x" may not.
    if (parent == current || !isWithin(parent, pathOf(*m_rootURL))) return;
    setCurrentURL(QUrl::fromLocalFile(parent));
    reload();
}

// Runs on a pool thread and uses only its argument. A failure is returned as text with an empty
// entry list.
LocalFolderAccess::Listing LocalFolderAccess::listFolder(const QString& path) {
    Listing out;
    if (auto failure = seamFailure(path)) {
        out.error = std::move(failure);
        return out;
    }
    const QByteArray encoded = QFile::encodeName(path);
    // O_DIRECTORY makes anything but a folder fail, and O_NONBLOCK keeps the open from waiting on
    // a pipe. O_CLOEXEC stops child programs from inheriting the descriptor.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        // Read before close(), which may overwrite errno. A successful fdopendir() owns the
        // descriptor and closedir() releases it, so the explicit close belongs to the failure
        // path.
        out.error = systemDescription(errno);
        if (fd >= 0) ::close(fd);
        return out;
    }
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    while (const dirent* item = ::readdir(dir)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        const QString name = QFile::decodeName(item->d_name);
        LocalEntry entry;
        entry.url = QUrl::fromLocalFile(prefix + name);
        entry.isHidden = name.startsWith(QLatin1Char('.'));
        struct stat st {};
        // An item whose values cannot be read is still listed, with the fallbacks.
        if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // The values describe a link itself, not its target, so a link to a folder is listed
            // with isDirectory false.
            entry.isDirectory = S_ISDIR(st.st_mode);
            entry.size = SafeFile::kindOf(st) == SafeFile::Kind::regular ? qint64(st.st_size) : 0;
            // Nanoseconds are cut to milliseconds: 5 s and 250000000 ns give 5000 + 250 = 5250.
            entry.modified = QDateTime::fromMSecsSinceEpoch(
                qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, Qt::UTC);
        }
        out.entries.append(std::move(entry));
    }
    ::closedir(dir);
    return out;
}

void LocalFolderAccess::reload() {
    if (!m_currentURL) return;
    setErrorMessage(std::nullopt);
    // Outdates listings still under way. If two calls get 7 and 8, the result of 7 is dropped even
    // when it arrives last.
    const quint64 generation = ++m_generation;
    const QString path = pathOf(*m_currentURL);
    deliverFuture(QtConcurrent::run(&localDiskPool(), [path] { return listFolder(path); }), this,
                  [this, generation](std::optional<Listing> listing) {
                      // An empty result carries no listing and leaves the present rows alone.
                      if (listing) apply(generation, *listing);
                  });
}

void LocalFolderAccess::apply(quint64 generation, const Listing& listing) {
    if (generation != m_generation) return;  // a newer listing is on its way
    if (m_listed != listing.entries) {
        m_listed = listing.entries;
        Q_EMIT listedChanged();
    }
    // Set before derive(), so a listener to entriesChanged already sees the matching error. A
    // failed listing has no entries, so the old rows disappear with it.
    setErrorMessage(listing.error);
    derive();
    // Sent even when rows and error are unchanged; code waiting for a reload to end depends on
    // that.
    Q_EMIT listingApplied();
}

void LocalFolderAccess::derive() {
    // Starts from the full listing, so entries hidden earlier can return without another read.
    QList<LocalEntry> shown;
    for (const LocalEntry& e : m_listed)
        if (m_showsHidden || !e.isHidden) shown.append(e);
    const QCollator collator = listingCollator();
    std::sort(shown.begin(), shown.end(),
              [&](const LocalEntry& a, const LocalEntry& b) { return m_sort.inIncreasingOrder(a, b, collator); });
    // The comparison includes the order, so a new sort that moves no row sends no signal.
    if (shown == m_entries) return;
    m_entries = std::move(shown);
    Q_EMIT entriesChanged();
}

void LocalFolderAccess::setCurrentURL(const std::optional<QUrl>& url) {
    if (url == m_currentURL) return;
    m_currentURL = url;
    Q_EMIT currentURLChanged();
}

void LocalFolderAccess::setSort(const FileSort& sort) {
    if (sort == m_sort) return;
    m_sort = sort;
    // Listeners are told while the rows still have the old order; entriesChanged follows if the
    // order differs.
    Q_EMIT sortChanged();
    derive();
}

void LocalFolderAccess::setShowsHidden(bool shows) {
    if (shows == m_showsHidden) return;
    m_showsHidden = shows;
    Q_EMIT showsHiddenChanged();
    derive();
}

void LocalFolderAccess::setRootURL(const std::optional<QUrl>& url) {
    if (url == m_rootURL) return;
    m_rootURL = url;
    Q_EMIT rootURLChanged();
}

void LocalFolderAccess::setAccessedURL(const std::optional<QUrl>& url) {
    if (url == m_accessedURL) return;
    m_accessedURL = url;
    Q_EMIT accessedURLChanged();
}

void LocalFolderAccess::setErrorMessage(const std::optional<QString>& message) {
    if (message == m_errorMessage) return;
    m_errorMessage = message;
    Q_EMIT errorMessageChanged();
}

// Returns the text to show, or nullopt when none of these checks objects. A slash would turn the
// rename into a move to another folder.
std::optional<QString> LocalFolderAccess::nameProblem(const QString& name) {
    if (name.contains(QLatin1Char('/'))) return tr("A name cannot contain “/”. To move an item, drag it instead.");
    if (name.contains(QChar(0))) return tr("A name cannot contain a NUL character.");
    if (name == QLatin1String(".") || name == QLatin1String("..")) return tr("“.” and “..” cannot be used as names.");
    return std::nullopt;
}

// The future holds nullopt on success and a message on failure. A refused name is answered at once
// without touching the disk.
QFuture<std::optional<QString>> LocalFolderAccess::rename(const QUrl& url, const QString& newName) {
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    promise->start();
    QFuture<std::optional<QString>> future = promise->future();
    if (const auto problem = nameProblem(newName)) {
        promise->addResult(problem);
        promise->finish();
        return future;
    }
    const QString from = pathOf(url);
    const QString to = QFileInfo(from).path() + QLatin1Char('/') + newName;
    // Passed through the pool thread but dereferenced only in the posted step, so the object may
    // go away while the rename runs.
    QPointer<LocalFolderAccess> self(this);
    localDiskPool().start([self, promise, from, to, newName] {
        std::optional<QString> failure;
        // Never over an existing item: rename(2) would replace it silently.
        if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD, QFile::encodeName(to).constData(),
                        RENAME_NOREPLACE) != 0) {
            // Copied at once because later calls may change errno.
            const int error = errno;
            failure = error == EEXIST ? tr("“%1” already exists here.").arg(newName) : systemDescription(error);
        }
        MainThread::post([self, promise, failure] {
            // Reloads after a failure too, since the folder may no longer match the rows. The
            // reload has only been started when the future finishes, so the new name may not be
            // listed yet.
            if (self) self->reload();
            promise->addResult(failure);
            promise->finish();
        });
    });
    return future;
}

void LocalFolderAccess::moveToTrash(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) paths.append(pathOf(url));
    const auto moved = QtConcurrent::run(&localDiskPool(), [paths] {
        // An item that cannot go is skipped; the others still go.
        for (const QString& path : paths) QFile::moveToTrash(path);
        return true;
    });
    // One reload follows the whole batch, whatever became of the single items.
    deliverFuture(moved, this, [this](std::optional<bool>) { reload(); });
}

QUrl LocalFolderAccess::uniqueDestination(const QUrl& folder, const QString& name) {
    const QString base = pathOf(folder);
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The dot must be neither first nor last: ".profile" and "notes." have no extension and get
    // the number at the end.
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot + 1) : QString();
    QString candidate = prefix + name;
    for (qint64 n = 2;; ++n) {
        // A reserved path counts as taken even with nothing on disk. With "report.pdf" taken, the
        // next candidates are "report 2.pdf" and "report 3.pdf"; "a.tar.gz" becomes "a.tar 2.gz",
        // since only the last dot splits the name.
        if (!exists(candidate) && !LocalDestinations::isReserved(candidate)) return QUrl::fromLocalFile(candidate);
        candidate = prefix + stem + QLatin1Char(' ') + QString::number(n);
        if (hasExtension) candidate += QLatin1Char('.') + extension;
    }
}

#include "moc_LocalFolderAccess.cpp"
