/*
 * Turns stored path texts into live grants, answers lookups on them and writes changes back.
 * Loading splits each stored list into resolved grants and unresolved texts, and saving writes
 * both parts again. Adding and revoking change the lists in memory first, then save, and put the
 * old lists back if that fails; signals go out only after a successful save. The panel methods
 * obtain a path from the registered chooser and hand it to addFolder.
 */
#include "security/GrantedFoldersStore.h"
#include "common/HomePaths.h"

#include "common/prefs/DefaultsSuite.h"
#include "security/KnownHosts.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// One chooser serves the whole process, not one per store. Returning a reference lets registration
// assign through it.
std::shared_ptr<FolderChooser>& registeredChooser() {
    static std::shared_ptr<FolderChooser> chooser;
    return chooser;
}

// The cleaning is textual: from /work, "docs/../src" becomes "/work/src". Symbolic links are not
// resolved, so two names for one folder make two grants.
QString cleanedAbsolute(const QString& path) { return QDir::cleanPath(QDir::current().absoluteFilePath(path)); }

// A folder grant needs a folder; a file grant anything that is there.
bool grantLocationExists(const QString& path, bool folder) {
    // QFileInfo follows links, so a link to a folder passes as a folder and a dangling link does
    // not exist.
    const QFileInfo info(path);
    return folder ? info.isDir() : info.exists();
}

void sortGrantsByPath(QList<GrantedFolder>& grants) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(grants.begin(), grants.end(), [&](const GrantedFolder& a, const GrantedFolder& b) {
        return collator.compare(a.path(), b.path()) < 0;
    });
}

// The stored form of grants: the path, renewed at every save.
nlohmann::ordered_json grantArray(const QList<GrantedFolder>& grants, const QStringList& unresolved) {
    // Unresolved texts go last, so ["/gone", "/b", "/a"] is saved as ["/a", "/b", "/gone"] when
    // only /gone is missing.
    auto array = nlohmann::ordered_json::array();
    for (const GrantedFolder& g : grants) array.push_back(g.path().toStdString());
    for (const QString& u : unresolved) array.push_back(u.toStdString());
    return array;
}

}  // namespace

GrantedFoldersStore& GrantedFoldersStore::shared() {
    // Neither object is deleted, so no exit-time destructor can leave the store with a dead suite.
    static DefaultsSuite* const standard = new DefaultsSuite(DefaultsFiles::standardDomain());
    static GrantedFoldersStore* const store = new GrantedFoldersStore(*standard);
    return *store;
}

void GrantedFoldersStore::registerFolderChooser(std::shared_ptr<FolderChooser> chooser) {
    registeredChooser() = std::move(chooser);
}

std::shared_ptr<FolderChooser> GrantedFoldersStore::folderChooser() { return registeredChooser(); }

GrantedFoldersStore::GrantedFoldersStore(DefaultsSuite& defaults, QObject* parent)
    : QObject(parent), m_defaults(defaults) {
    load();
}

QStringList GrantedFoldersStore::storedList(const QString& key) const {
    // Anything but an array of texts reads as no grants; the next save replaces it.
    const QVariant value = m_defaults.object(key);
    if (value.typeId() != QMetaType::QVariantList) return {};
    QStringList out;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QString) return {};
        out.append(item.toString());
    }
    return out;
}

GrantedFoldersStore::Resolved GrantedFoldersStore::resolve(const QStringList& stored, bool folders) const {
    Resolved out;
    for (const QString& text : stored) {
        // A relative text is not resolved, as its meaning would change with the working directory.
        if (!QDir::isAbsolutePath(text) || text.contains(QChar(0)) || !grantLocationExists(text, folders)) {
            out.unresolved.append(text);
            continue;
        }
        // The url holds the cleaned path and bookmark the text as read. Saving uses the path, so
        // "/a//b" is written back as "/a/b".
        out.grants.append(GrantedFolder{QUuid::createUuid(), QUrl::fromLocalFile(QDir::cleanPath(text)), text});
    }
    sortGrantsByPath(out.grants);
    return out;
}

void GrantedFoldersStore::load() {
    Resolved folders = resolve(storedList(defaultsKey), true);
    Resolved files = resolve(storedList(filesKey), false);
    m_folders = std::move(folders.grants);
    m_unresolved = std::move(folders.unresolved);
    m_files = std::move(files.grants);
    m_unresolvedFiles = std::move(files.unresolved);
    m_unavailableCount = int(m_unresolved.size() + m_unresolvedFiles.size());
    // Nothing is ever stale here, so loading writes nothing.
}

bool GrantedFoldersStore::save() {
    const auto folders = grantArray(m_folders, m_unresolved);
    // With no files at all the key is removed, whereas the folders key is written even as an empty
    // array.
    const bool dropFiles = m_files.isEmpty() && m_unresolvedFiles.isEmpty();
    const auto files = grantArray(m_files, m_unresolvedFiles);
    return m_defaults.edit([&](DefaultsSuite::Json& values) {
        values[defaultsKey.toStdString()] = folders;
        if (dropFiles)
            values.erase(filesKey.toStdString());
        else
            values[filesKey.toStdString()] = files;
    });
}

std::optional<GrantedFolder> GrantedFoldersStore::add(const QString& path, bool folder) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (path.isEmpty() || path.contains(QChar(0))) return std::nullopt;
    const QString location = cleanedAbsolute(path);
    QList<GrantedFolder>& list = folder ? m_folders : m_files;
    // The match is exact and case-sensitive, and comes before the existence check: a folder
    // granted earlier and since removed still returns its grant.
    for (const GrantedFolder& g : list)
        if (g.path() == location) return g;
    if (!grantLocationExists(location, folder)) return std::nullopt;
    const GrantedFolder grant{QUuid::createUuid(), QUrl::fromLocalFile(location), location};
    // Sorting moves the new entry, so undoing needs the whole earlier list, not just removal of
    // the last item.
    const QList<GrantedFolder> before = list;
    list.append(grant);
    sortGrantsByPath(list);
    if (!save()) {
        // A grant that is not stored would vanish at the next launch: it is not made.
        list = before;
        return std::nullopt;
    }
    if (folder)
        Q_EMIT foldersChanged();
    else
        Q_EMIT filesChanged();
    return grant;
}

std::optional<GrantedFolder> GrantedFoldersStore::addFolder(const QString& path) { return add(path, true); }

std::optional<GrantedFolder> GrantedFoldersStore::addFile(const QString& path) { return add(path, false); }

bool GrantedFoldersStore::isGranted(const QString& path) const {
    if (path.isEmpty()) return false;
    const QString p = cleanedAbsolute(path);
    for (const GrantedFolder& g : m_files)
        if (g.path() == p) return true;
    for (const GrantedFolder& g : m_folders) {
        const QString f = g.path();
        if (p == f) return true;
        // The added slash makes "/data/app" cover "/data/app/x" but not "/data/apple". The root
        // already ends in one, and "//" would match nothing.
        if (p.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'))) return true;
    }
    return false;
}

bool GrantedFoldersStore::revoke(const GrantedFolder& grant) {
    Q_ASSERT(QThread::currentThread() == thread());
    const QList<GrantedFolder> folders = m_folders, files = m_files;
    // Ids are renewed at each load, so a grant kept from an earlier run matches nothing. The save
    // still happens then, and true is returned without a signal.
    const auto sameID = [&](const GrantedFolder& g) { return g.id == grant.id; };
    const bool inFolders = m_folders.removeIf(sameID) > 0;
    const bool inFiles = m_files.removeIf(sameID) > 0;
    if (!save()) {
        m_folders = folders;
        m_files = files;
        return false;
    }
    if (inFolders) Q_EMIT foldersChanged();
    if (inFiles) Q_EMIT filesChanged();
    return true;
}

std::optional<GrantedFolder> GrantedFoldersStore::grantFolder(const std::optional<QString>& startFolder) {
    // The local shared pointer keeps the chooser alive while its modal panel is open, even if
    // another is registered meanwhile.
    const auto chooser = folderChooser();
    if (!chooser) return std::nullopt;
    FolderPanelRequest request;
    request.message = QStringLiteral("Choose a folder Orvel can read and write.");
    request.startFolder = startFolder.value_or(QString());
    const auto chosen = chooser->chooseFolder(request);
    if (!chosen) return std::nullopt;
    return addFolder(*chosen);
}

// Home is only where the panel starts; the grant goes to whatever folder is chosen.
std::optional<GrantedFolder> GrantedFoldersStore::grantHomeFolder() { return grantFolder(realHomeFolder()); }

std::optional<GrantedFolder> GrantedFoldersStore::grantSSHFolder() {
    const auto chooser = folderChooser();
    if (!chooser) return std::nullopt;
    const QString home = realHomeFolder();
    const QString ssh = home + QStringLiteral("/.ssh");
    FolderPanelRequest request;
    request.message = QStringLiteral("Choose your .ssh folder so Orvel can read SSH keys and known_hosts.");
    request.startFolder = QFileInfo::exists(ssh) ? ssh : home;
    request.showsHiddenFiles = true;
    const auto chosen = chooser->chooseFolder(request);
    if (!chosen) return std::nullopt;
    // The choice is not compared with the .ssh path, so another existing folder is granted just
    // the same.
    return addFolder(*chosen);
}

#include "moc_GrantedFoldersStore.cpp"
