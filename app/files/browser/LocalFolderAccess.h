#pragma once

#include "files/browser/FileSort.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class DefaultsSuite;

// One item of a local folder, as lstat sees it: a symbolic link is an item of its own.
struct LocalEntry {
    QUrl url;
    bool isDirectory = false;
    qint64 size = 0;  // 0 for folders and what is not a regular file
    std::optional<QDateTime> modified;
    bool isHidden = false;

    QString sortName() const { return url.fileName(); }
    bool operator==(const LocalEntry&) const = default;
};
size_t qHash(const LocalEntry& entry, size_t seed = 0) noexcept;

// The local side of a file browser: the folder the person granted (the root), the folder listed
// below it, its filtered and sorted listing, rename, move to the Trash and the free local names
// downloads use. Lives on the GUI thread; the disk is read on a worker and each result applied
// back here, the newest listing only.
//
// The root is kept as its absolute path under "localBrowserRootBookmark" in the standard
// defaults file, one key for every browser.
class LocalFolderAccess : public QObject {
    Q_OBJECT

public:
    static inline const QString bookmarkKey = QStringLiteral("localBrowserRootBookmark");

    // `defaults` is the standard defaults file when null; it must outlive the model.
    explicit LocalFolderAccess(QObject* parent = nullptr, DefaultsSuite* defaults = nullptr);

    std::optional<QUrl> rootURL() const { return m_rootURL; }
    std::optional<QUrl> currentURL() const { return m_currentURL; }
    void setCurrentURL(const std::optional<QUrl>& url);
    const QList<LocalEntry>& entries() const { return m_entries; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    const QList<LocalEntry>& listed() const { return m_listed; }
    FileSort sort() const { return m_sort; }
    void setSort(const FileSort& sort);
    bool showsHidden() const { return m_showsHidden; }
    void setShowsHidden(bool shows);
    // Nothing here limits access to a folder; kept as the folder last granted.
    std::optional<QUrl> accessedURL() const { return m_accessedURL; }

    bool hasAccess() const { return m_rootURL.has_value(); }
    bool canGoUp() const;
    int hiddenCount() const;

    // Lists the current folder again on a worker; nothing without a current folder.
    void reload();
    // To the parent of the current folder, when that lies inside the root.
    void goUp();
    // Asks the registered folder chooser for a new root; nothing without one or on cancel.
    void chooseFolder();
    void setRoot(const QUrl& url, bool saveBookmark);
    // Renames within the item's folder, never over an existing item; the failure's text, or none.
    // The listing is reloaded either way (except for a name refused before anything was tried).
    QFuture<std::optional<QString>> rename(const QUrl& url, const QString& newName);
    // Moves each item to the Trash, skipping those that cannot go, then lists the folder once.
    void moveToTrash(const QList<QUrl>& urls);

    // The first name for `name` in the folder that no entry takes (lstat: a dangling link is
    // taken) and no unfinished download has reserved. Reads the disk: call it on a worker.
    static QUrl uniqueDestination(const QUrl& folder, const QString& name);
    // Why a new name cannot be used, or none.
    static std::optional<QString> nameProblem(const QString& name);

Q_SIGNALS:
    void rootURLChanged();
    void currentURLChanged();
    void entriesChanged();
    void errorMessageChanged();
    void listedChanged();
    void sortChanged();
    void showsHiddenChanged();
    void accessedURLChanged();
    // A listing was applied (equal or not).
    void listingApplied();

private:
    struct Listing {
        QList<LocalEntry> entries;
        std::optional<QString> error;
    };
    static Listing listFolder(const QString& path);
    void restoreRoot();
    void apply(quint64 generation, const Listing& listing);
    void derive();
    void setRootURL(const std::optional<QUrl>& url);
    void setAccessedURL(const std::optional<QUrl>& url);
    void setErrorMessage(const std::optional<QString>& message);
    DefaultsSuite& defaults() const;

    DefaultsSuite* m_defaults;
    std::optional<QUrl> m_rootURL;
    std::optional<QUrl> m_currentURL;
    QList<LocalEntry> m_entries;
    std::optional<QString> m_errorMessage;
    QList<LocalEntry> m_listed;
    FileSort m_sort;
    bool m_showsHidden = false;
    std::optional<QUrl> m_accessedURL;
    quint64 m_generation = 0;
};
