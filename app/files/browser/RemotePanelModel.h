#pragma once

#include "files/browser/FileBrowserModel.h"
#include "files/backends/RemoteFileBackend.h"
#include "security/TrustChallenge.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Connection;
class RemoteModalHooks;
struct LocalEntry;
struct ConnectionAnalyticsTarget;
enum class ConnectTrigger;

// A trust prompt on screen, identified so the sheet that shows it can tell prompts apart.
struct RemoteTrustPrompt {
    QUuid id;
    TrustChallenge challenge;
};

// The state of one remote panel: its own session (never shared with transfers or comparisons),
// sign-in and trust, the listing of the folder of the last crumb with paging, the shown rows and
// automation's navigation and selection. The view makes one per panel, calls startBrowsing()
// when shown and disappeared() when hidden, and drops it with the panel. GUI thread; every wait
// is a backend future continued on this object, so nothing arrives after it is gone.
class RemotePanelModel : public QObject {
    Q_OBJECT

public:
    // The selection value of the list's ".." row: never a row's path.
    static QString parentRowSelection() { return QString(QChar(0)) + QStringLiteral("orvel.parent"); }

    // `connection` and `model` must outlive the panel model.
    RemotePanelModel(Connection* connection, FileBrowserModel* model, QObject* parent = nullptr);
    ~RemotePanelModel() override;

    // The view's life.
    void startBrowsing();
    void disappeared();
    void setRefreshToken(int token);
    void setShowHidden(bool shows);

    std::shared_ptr<RemoteFileBackend> backend() const { return m_backend; }
    std::shared_ptr<RemoteSession> session() const { return m_session; }
    const QList<RemoteRow>& listedRows() const { return m_listedRows; }
    const QList<RemoteRow>& rows() const { return m_rows; }
    bool showHidden() const { return m_showHidden; }
    quint64 listingGeneration() const { return m_listingGeneration; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingMore() const { return m_isLoadingMore; }
    bool isTruncated() const { return m_isTruncated; }
    std::optional<QString> continuationToken() const { return m_continuationToken; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    std::optional<QString> errorHint() const { return m_errorHint; }
    std::optional<RemoteTrustPrompt> trustPrompt() const { return m_trustPrompt; }
    std::optional<QString> operationError() const { return m_operationError; }
    void setOperationError(const std::optional<QString>& error);

    QString currentPath() const;
    QString currentFolderLabel() const;

    // What the area below the header shows, the first that applies.
    enum class Shown { noBrowser, error, loading, list };
    Shown shown() const;
    QString loadingText() const;
    // Where browsing starts without a start folder or key prefix, unless the panel is there.
    std::optional<QString> fallbackFolderPath() const;
    // The error message (never the hint) says a folder is missing and a fall-back exists.
    bool isMissingFolderError() const;
    // One crumb at the fall-back folder, the error cleared, listed; the stored fields stay.
    void goToFallbackFolder();

    // Lists the folder of the last crumb; the outcome arrives later.
    void loadCurrentDirectory(const std::optional<QString>& pinnedCertificate = std::nullopt, bool reconnect = false,
                              bool retryIfSessionLost = true);
    void closeSession();
    // The next page of the folder shown; nothing while one loads.
    void loadMore();
    void openInitialFolder();
    // The trust sheet's three answers for the prompt shown.
    void trustOnce();
    void trustAlways();
    void declineTrust();

    // Automation.
    void navigate(const QString& target);
    bool consumeAutomationNavigation();
    void applyAutomationSelection();

    // File management: a backend that manages files (or uploads, for new files) on a connection
    // that is not read-only. The operations refuse before any request otherwise.
    bool canManageFiles() const;
    bool canUpload() const;
    // The prompts, opened by the view and closed by every way of dismissing them.
    const QList<RemoteRow>& pendingDelete() const { return m_pendingDelete; }
    void setPendingDelete(const QList<RemoteRow>& rows);
    std::optional<RemoteRow> renaming() const { return m_renaming; }
    void setRenaming(const std::optional<RemoteRow>& row);
    QString renameText() const { return m_renameText; }
    void setRenameText(const QString& text);
    bool isCreatingFolder() const { return m_isCreatingFolder; }
    void setCreatingFolder(bool creating);
    QString newFolderName() const { return m_newFolderName; }
    void setNewFolderName(const QString& name);
    bool isCreatingFile() const { return m_isCreatingFile; }
    void setCreatingFile(bool creating);
    QString newFileName() const { return m_newFileName; }
    void setNewFileName(const QString& name);
    void askDelete(const QList<RemoteRow>& rows);
    void askRename(const RemoteRow& row);
    void askNewFolder();
    void askNewFile();
    // Each checks the typed name, runs on the panel's session, records an activity row, shows a
    // failure in operationError and lists the folder again.
    void confirmDelete(const QList<RemoteRow>& rows);
    void commitRename(const RemoteRow& row);
    void commitNewFolder();
    void commitNewFile();
    bool isWorking() const { return m_isWorking; }

    // Comparing with the local side, through RemoteCompareService; one at a time.
    void compareCurrentFolder();
    void compareRow(const RemoteRow& row, const LocalEntry& local);
    void startComparison(const QUrl& localURL, const QString& remotePath, const QString& remoteLabel, bool isFolder);
    bool isComparing() const { return m_isComparing; }

Q_SIGNALS:
    void sessionChanged();
    void listedRowsChanged();
    void rowsChanged();
    void showHiddenChanged();
    void isLoadingChanged();
    void isLoadingMoreChanged();
    void isTruncatedChanged();
    void continuationTokenChanged();
    void errorMessageChanged();
    void errorHintChanged();
    void trustPromptChanged();
    void operationErrorChanged();
    void pendingDeleteChanged();
    void renamingChanged();
    void renameTextChanged();
    void isCreatingFolderChanged();
    void newFolderNameChanged();
    void isCreatingFileChanged();
    void newFileNameChanged();
    void isWorkingChanged();
    void isComparingChanged();
    // The connection's pin was saved: its pending automation trust requests can go.
    void trustedPermanently(const QUuid& connectionID);

private:
    struct LoadTask;
    void runLoad(std::shared_ptr<LoadTask> task);
    void connectFor(std::shared_ptr<LoadTask> task);
    void listFor(std::shared_ptr<LoadTask> task, std::shared_ptr<RemoteSession> session, bool freshlyConnected);
    void applyListing(const RemoteListing& listing, const QString& path, quint64 generation);
    void showLoadFailure(const QString& message, const std::optional<QString>& hint, quint64 generation);
    void rebuildRows();
    void publishAutomationSnapshot(const QString& path);
    void closeQuietly(std::shared_ptr<RemoteSession> session);
    void setSession(std::shared_ptr<RemoteSession> session);
    void setListedRows(const QList<RemoteRow>& rows);
    void setIsLoading(bool loading);
    void setIsLoadingMore(bool loading);
    void setIsTruncated(bool truncated);
    void setContinuationToken(const std::optional<QString>& token);
    void setError(const std::optional<QString>& message, const std::optional<QString>& hint);
    void setTrustPrompt(const std::optional<RemoteTrustPrompt>& prompt);
    void setStatus(const QString& raw, const QString& detail);
    void setIsWorking(bool working);
    void setIsComparing(bool comparing);
    enum class NameUse { rename, folder, file };
    // The checks of a typed name that need no request; the trimmed name when it may go on.
    std::optional<QString> checkedName(NameUse use, const QString& typed, const std::optional<RemoteRow>& row);
    bool refusesWrites();
    // Asks the server whether the new path is free; `proceed` runs only when it is not there.
    void whenFree(const QString& name, const QString& path, std::function<void()> proceed);
    void deleteFrom(std::shared_ptr<RemoteSession> session, QList<RemoteRow> rows, qsizetype index);
    void finishOperation(const QString& action, const QString& detail, qint64 count,
                         const std::optional<QString>& failure);

    QPointer<Connection> m_connection;
    QPointer<FileBrowserModel> m_model;
    QUuid m_connectionID;
    std::shared_ptr<RemoteFileBackend> m_backend;
    RemoteModalHooks* m_modalHooks;
    std::shared_ptr<RemoteSession> m_session;
    QList<RemoteRow> m_listedRows;
    QList<RemoteRow> m_rows;
    bool m_showHidden = false;
    int m_refreshToken = 0;
    quint64 m_listingGeneration = 0;
    bool m_isLoading = false;
    bool m_isLoadingMore = false;
    bool m_isTruncated = false;
    std::optional<QString> m_continuationToken;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_errorHint;
    std::optional<RemoteTrustPrompt> m_trustPrompt;
    std::optional<QString> m_operationError;
    QList<RemoteRow> m_pendingDelete;
    std::optional<RemoteRow> m_renaming;
    QString m_renameText;
    bool m_isCreatingFolder = false;
    QString m_newFolderName;
    bool m_isCreatingFile = false;
    QString m_newFileName;
    bool m_isWorking = false;
    bool m_isComparing = false;
};
