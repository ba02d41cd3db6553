#pragma once

#include "files/FileBrowserModel.h"
#include "files/RemoteFileBackend.h"
#include "security/TrustChallenge.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class Connection;
class RemoteModalHooks;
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
};
