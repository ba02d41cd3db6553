#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

class DefaultsSuite;

// One folder or file the person granted. Here a grant is the cleaned absolute path; there is no
// sandbox and no security-scoped access to start or stop.
struct GrantedFolder {
    QUuid id;          // new whenever the grant is made or loaded; not stored
    QUrl url;          // the location, a local file URL
    QString bookmark;  // the stored form: the path text as made or as loaded

    QString path() const { return url.toLocalFile(); }
    bool operator==(const GrantedFolder&) const = default;
};

// What an open panel that grants a folder shows.
struct FolderPanelRequest {
    QString message;
    // Where the panel starts; "" for the panel's own choice.
    QString startFolder;
    bool showsHiddenFiles = false;
    // The accept button's title.
    QString acceptTitle = QStringLiteral("Grant Access");
};

// The folder panel, supplied by the widgets (GrantPanels) and registered at start-up; the
// store has none before that, and then grants nothing.
class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // Modal; the chosen folder's path, or none when the person cancels.
    virtual std::optional<QString> chooseFolder(const FolderPanelRequest& request) = 0;
};

// The folders and single files the person granted, kept in the standard-domain defaults file
// under "grantedFolderBookmarks" and "grantedFileBookmarks" as arrays of paths. A stored grant
// whose location is gone is kept, unresolved, and written back at every save; nothing ever
// deletes it. Lives on the GUI thread.
class GrantedFoldersStore : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultsKey = QStringLiteral("grantedFolderBookmarks");
    static inline const QString filesKey = QStringLiteral("grantedFileBookmarks");

    // The one store, over DefaultsFiles::standardDomain(); made (and loaded) on first use.
    static GrantedFoldersStore& shared();
    static void registerFolderChooser(std::shared_ptr<FolderChooser> chooser);
    static std::shared_ptr<FolderChooser> folderChooser();

    // Loads at once. The suite must outlive the store.
    explicit GrantedFoldersStore(DefaultsSuite& defaults, QObject* parent = nullptr);

    // Sorted by path, case-insensitively.
    const QList<GrantedFolder>& folders() const { return m_folders; }
    const QList<GrantedFolder>& files() const { return m_files; }
    // Stored grants that could not be resolved at load, in stored order.
    const QStringList& unresolved() const { return m_unresolved; }
    const QStringList& unresolvedFiles() const { return m_unresolvedFiles; }
    // Unresolved folders and files together, as counted at load.
    int unavailableCount() const { return m_unavailableCount; }

    // The folder panel, then addFolder of the choice; none when cancelled, without a panel, or
    // when no grant could be made.
    std::optional<GrantedFolder> grantFolder(const std::optional<QString>& startFolder = std::nullopt);
    std::optional<GrantedFolder> grantHomeFolder();
    // The panel shows hidden files and starts in ~/.ssh when something is there.
    std::optional<GrantedFolder> grantSSHFolder();

    // A folder the person chose: the existing grant when it is granted already (nothing is
    // written), else a new one, saved. None when it is not an existing folder or the save
    // failed (then nothing changes).
    std::optional<GrantedFolder> addFolder(const QString& path);
    // The same for a single file.
    std::optional<GrantedFolder> addFile(const QString& path);
    // True for a granted file, a granted folder or anything under one (cleaned paths).
    bool isGranted(const QString& path) const;
    // Ends the grant. False when the save failed; the grant then stays.
    bool revoke(const GrantedFolder& grant);

Q_SIGNALS:
    void foldersChanged();
    void filesChanged();
    void unavailableCountChanged();

private:
    struct Resolved {
        QList<GrantedFolder> grants;
        QStringList unresolved;
    };
    void load();
    Resolved resolve(const QStringList& stored, bool folders) const;
    QStringList storedList(const QString& key) const;
    std::optional<GrantedFolder> add(const QString& path, bool folder);
    bool save();

    DefaultsSuite& m_defaults;
    QList<GrantedFolder> m_folders;
    QList<GrantedFolder> m_files;
    QStringList m_unresolved;
    QStringList m_unresolvedFiles;
    int m_unavailableCount = 0;
};
