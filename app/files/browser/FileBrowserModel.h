#pragma once

#include "connect/TabModel.h"
#include "files/browser/FileSort.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class DefaultsSuite;
class LocalFolderAccess;
class TransferCenter;
struct RemoteEntry;

// One step of the remote path bar.
struct Crumb {
    QString label;
    QString path;

    bool operator==(const Crumb&) const = default;
};
size_t qHash(const Crumb& crumb, size_t seed = 0) noexcept;

// One listed remote item. Its identity in lists and selections is its path; equality compares
// every field.
struct RemoteRow {
    QString name;
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;

    static RemoteRow from(const RemoteEntry& entry);
    QString id() const { return path; }
    QString sortName() const { return name; }
    bool operator==(const RemoteRow&) const = default;
};
size_t qHash(const RemoteRow& row, size_t seed = 0) noexcept;

// The tag of the local list's ".." row; a custom scheme, so never an entry's file URL.
inline QUrl localParentRowMarker() { return QUrl(QStringLiteral("orvel-parent:up")); }

// The state of one connection's dual file browser that outlives its views: the remote path bar,
// the selection on each side, the remote order, the local side and the transfer queue. Lives on
// the GUI thread; every setter compares first and notifies only a change.
class FileBrowserModel : public FileBrowserTabModel {
    Q_OBJECT

public:
    // `defaults` (the standard defaults file when null) keeps the local side's root.
    explicit FileBrowserModel(QObject* parent = nullptr, DefaultsSuite* defaults = nullptr);
    ~FileBrowserModel() override;

    const QList<Crumb>& remoteStack() const { return m_remoteStack; }
    void setRemoteStack(const QList<Crumb>& stack);
    std::optional<QString> remoteSelection() const { return m_remoteSelection; }
    void setRemoteSelection(const std::optional<QString>& selection);
    FileSort remoteSort() const { return m_remoteSort; }
    void setRemoteSort(const FileSort& sort);
    std::optional<QString> remoteLoadedPath() const { return m_remoteLoadedPath; }
    void setRemoteLoadedPath(const std::optional<QString>& path);
    QString remoteDirectory() const { return m_remoteDirectory; }
    void setRemoteDirectory(const QString& directory);
    std::optional<QUrl> localSelection() const { return m_localSelection; }
    void setLocalSelection(const std::optional<QUrl>& selection);

    LocalFolderAccess* local() const { return m_local; }
    TransferCenter* transfers() const { return m_transfers; }

    // The tab's side.
    void shutdown() override;
    void setContextLabel(const QString& label) override;
    void setLocalFolder(const QString& path) override;
    QList<TransferJobState> transferJobStates() const override;

Q_SIGNALS:
    void remoteStackChanged();
    void remoteSelectionChanged();
    void remoteSortChanged();
    void remoteLoadedPathChanged();
    void remoteDirectoryChanged();
    void localSelectionChanged();

private:
    QList<Crumb> m_remoteStack;
    std::optional<QString> m_remoteSelection;
    FileSort m_remoteSort;
    std::optional<QString> m_remoteLoadedPath;
    QString m_remoteDirectory;
    std::optional<QUrl> m_localSelection;
    LocalFolderAccess* m_local;
    TransferCenter* m_transfers;
};
