#pragma once

#include "connect/engines/ConnectionTestResult.h"
#include "connect/engines/ConnectorRequest.h"
#include "library/records/ConnectionFields.h"
#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"
#include "security/TrustChallenge.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

class Connection;
class Credential;
class ModelContext;
class SSHTunnel;
class Tag;
class Workspace;

// The state of the connection editor and every rule of it that is not drawing: loading, the
// name that follows the values, default port and TLS mode, the port rules of the security
// pickers, the save into the library and the test request. The sheet's widgets bind to it;
// it holds no widget. Assigning an equal value emits nothing and runs no reaction.
class ConnectionForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(ConnectionKind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(std::optional<QUuid> workspaceID READ workspaceID WRITE setWorkspaceID NOTIFY workspaceIDChanged)
    Q_PROPERTY(std::optional<QUuid> credentialID READ credentialID WRITE setCredentialID NOTIFY credentialIDChanged)
    Q_PROPERTY(std::optional<QUuid> tunnelID READ tunnelID WRITE setTunnelID NOTIFY tunnelIDChanged)
    Q_PROPERTY(bool isCreatingTunnel READ isCreatingTunnel WRITE setIsCreatingTunnel NOTIFY isCreatingTunnelChanged)
    Q_PROPERTY(bool isCreatingCredential READ isCreatingCredential WRITE setIsCreatingCredential NOTIFY
                   isCreatingCredentialChanged)
    Q_PROPERTY(QString autoFilledName READ autoFilledName WRITE setAutoFilledName NOTIFY autoFilledNameChanged)
    Q_PROPERTY(QString iconSymbol READ iconSymbol WRITE setIconSymbol NOTIFY iconSymbolChanged)
    Q_PROPERTY(qint64 iconColorIndex READ iconColorIndex WRITE setIconColorIndex NOTIFY iconColorIndexChanged)
    Q_PROPERTY(bool iconUsesCustomColor READ iconUsesCustomColor WRITE setIconUsesCustomColor NOTIFY
                   iconUsesCustomColorChanged)
    Q_PROPERTY(QColor iconCustomColor READ iconCustomColor WRITE setIconCustomColor NOTIFY iconCustomColorChanged)
    Q_PROPERTY(
        std::optional<QByteArray> iconImageData READ iconImageData WRITE setIconImageData NOTIFY iconImageDataChanged)
    Q_PROPERTY(bool isShowingIconPicker READ isShowingIconPicker WRITE setIsShowingIconPicker NOTIFY
                   isShowingIconPickerChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(QString port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString database READ database WRITE setDatabase NOTIFY databaseChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString startupCommand READ startupCommand WRITE setStartupCommand NOTIFY startupCommandChanged)
    Q_PROPERTY(QString region READ region WRITE setRegion NOTIFY regionChanged)
    Q_PROPERTY(QString bucket READ bucket WRITE setBucket NOTIFY bucketChanged)
    Q_PROPERTY(QString prefix READ prefix WRITE setPrefix NOTIFY prefixChanged)
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY endpointChanged)
    Q_PROPERTY(bool pathStyleAddressing READ pathStyleAddressing WRITE setPathStyleAddressing NOTIFY
                   pathStyleAddressingChanged)
    Q_PROPERTY(FTPSecurity ftpSecurity READ ftpSecurity WRITE setFtpSecurity NOTIFY ftpSecurityChanged)
    Q_PROPERTY(bool webdavUsesTLS READ webdavUsesTLS WRITE setWebdavUsesTLS NOTIFY webdavUsesTLSChanged)
    Q_PROPERTY(DatabaseTLSMode databaseTLS READ databaseTLS WRITE setDatabaseTLS NOTIFY databaseTLSChanged)
    Q_PROPERTY(SQLServerAuth sqlServerAuth READ sqlServerAuth WRITE setSqlServerAuth NOTIFY sqlServerAuthChanged)
    Q_PROPERTY(QString entraAccount READ entraAccount WRITE setEntraAccount NOTIFY entraAccountChanged)
    Q_PROPERTY(QString entraTenant READ entraTenant WRITE setEntraTenant NOTIFY entraTenantChanged)
    Q_PROPERTY(bool tlsModeTouched READ tlsModeTouched WRITE setTlsModeTouched NOTIFY tlsModeTouchedChanged)
    Q_PROPERTY(QString tlsCACertificatePath READ tlsCACertificatePath WRITE setTlsCACertificatePath NOTIFY
                   tlsCACertificatePathChanged)
    Q_PROPERTY(QString tlsClientCertificatePath READ tlsClientCertificatePath WRITE setTlsClientCertificatePath NOTIFY
                   tlsClientCertificatePathChanged)
    Q_PROPERTY(QString tlsClientKeyPath READ tlsClientKeyPath WRITE setTlsClientKeyPath NOTIFY tlsClientKeyPathChanged)
    Q_PROPERTY(QString share READ share WRITE setShare NOTIFY shareChanged)
    Q_PROPERTY(QString domain READ domain WRITE setDomain NOTIFY domainChanged)
    Q_PROPERTY(QString container READ container WRITE setContainer NOTIFY containerChanged)
    Q_PROPERTY(bool passiveMode READ passiveMode WRITE setPassiveMode NOTIFY passiveModeChanged)
    Q_PROPERTY(bool showAdvanced READ showAdvanced WRITE setShowAdvanced NOTIFY showAdvancedChanged)
    Q_PROPERTY(QSet<QUuid> selectedTagIDs READ selectedTagIDs WRITE setSelectedTagIDs NOTIFY selectedTagIDsChanged)
    Q_PROPERTY(ConnectionAccessMode accessMode READ accessMode WRITE setAccessMode NOTIFY accessModeChanged)
    Q_PROPERTY(bool automationExec READ automationExec WRITE setAutomationExec NOTIFY automationExecChanged)
    Q_PROPERTY(std::optional<QDateTime> temporaryExecUntil READ temporaryExecUntil WRITE setTemporaryExecUntil NOTIFY
                   temporaryExecUntilChanged)
    Q_PROPERTY(bool isTesting READ isTesting WRITE setIsTesting NOTIFY isTestingChanged)
    Q_PROPERTY(
        std::optional<ConnectionTestResult> testResult READ testResult WRITE setTestResult NOTIFY testResultChanged)
    Q_PROPERTY(bool isShowingTestResult READ isShowingTestResult WRITE setIsShowingTestResult NOTIFY
                   isShowingTestResultChanged)
    Q_PROPERTY(std::optional<QString> pinnedCertSHA256 READ pinnedCertSHA256 WRITE setPinnedCertSHA256 NOTIFY
                   pinnedCertSHA256Changed)
    Q_PROPERTY(
        std::optional<TrustChallenge> trustPrompt READ trustPrompt WRITE setTrustPrompt NOTIFY trustPromptChanged)
    Q_PROPERTY(QString saveError READ saveError WRITE setSaveError NOTIFY saveErrorChanged)

public:
    // What the window hands a new connection, as plain values (the sheet reads them from
    // UIState and applies the consumed signals back to it).
    struct HandOver {
        std::optional<ConnectionKind> pendingKind;
        std::optional<QUuid> pendingWorkspaceID;
        // UIState.selectedWorkspace's id for the sheet's lists; none when it gives none.
        std::optional<QUuid> selectedWorkspaceID;
        // The preference newConnectionsUseSelectedWorkspace.
        bool useSelectedWorkspace = true;
    };

    // `context` is the library store's main context; `editing` none for a new connection.
    ConnectionForm(ModelContext* context, Connection* editing, ConnectionKind initialKind = ConnectionKind::postgres,
                   QObject* parent = nullptr);

    Connection* editing() const { return m_editing; }
    ModelContext* context() const { return m_context; }
    ConnectionKind initialKind() const { return m_initialKind; }

    // Fills the state (once, when the sheet is shown) and then starts the reactions, so loaded
    // values never fire them. The hand-over is read only for a new connection.
    void load(const HandOver& handOver);
    void load();

    // The sheet's live queries, oldest first (allConnections in store order).
    QList<Workspace*> workspaces() const;
    QList<Credential*> credentials() const;
    QList<SSHTunnel*> tunnels() const;
    QList<Connection*> allConnections() const;

    QString title() const;
    QString confirmTitle() const;
    // The name, trimmed of spaces and tabs and cleaned as it is saved, is not empty, and the host
    // and port have no problem.
    bool canSave() const;
    // Why the host row or the port cannot be saved as they are; empty when they can. Only what the
    // person changed is checked: a stored value read back (port 70000 in an old file) stays.
    QString hostProblem() const;
    // What is wrong with the database or file row: a password typed into it.
    QString databaseProblem() const;
    QString portProblem() const;
    // When the host holds an address of this kind (or of a scheme no kind claims), puts its host,
    // port and database or path into their fields and offers its user and password through
    // loginOffered; the password is never kept in the form. False when there was nothing to take.
    bool takeHostAddress();

    QString suggestedName() const;
    void autoFillName();
    void applyDefaultPort();
    void applyDefaultTLSMode();
    // The Encryption picker's binding: choosing a mode also marks it as the person's own.
    DatabaseTLSMode tlsModeBinding() const { return m_databaseTLS; }
    void setTlsModeBinding(DatabaseTLSMode mode);
    // Port rules of the Security pickers: a port that is the old choice's default, or empty,
    // becomes the new choice's default. They run by themselves on a change after load.
    void webdavSecurityChanged(bool oldUsesTLS, bool newUsesTLS);
    void ftpSecurityChanged(FTPSecurity oldSecurity, FTPSecurity newSecurity);

    ConnectionAccessMode effectiveAccessMode() const;
    QString execNote() const;
    QString execLoginName() const;
    // Ends the live exec grant of the edited connection and drops the row; saves nothing.
    void endTemporaryExec();

    // The credential choice is "Ask When Connecting" and the kind may ask.
    bool asksForLogin() const;
    // Writes (or, for any kind but sqlServer, clears) the three sign-in keys.
    void applySQLServerSignIn(ConnectionFields& fields) const;
    // The per-kind settings the save stores.
    ConnectionFields fieldsForSave() const;

    // Writes the form into the library and saves the store. On success: the exec list, the
    // "ConnectionAdded" event, selectWorkspace, dismissRequested and, when asked,
    // openRequested; true. On failure the context is as before, saveError holds the text, the
    // state stays and nothing else happens; false.
    bool save(bool open);

    // The unsaved request a connection test runs, with the preference's timeout.
    ConnectorRequest makeTestRequest() const;

    // Text rules: trimming removes U+0020 and U+0009 only.
    static QString trimmedBlanks(const QString& text);
    // An optional sign and ASCII digits, nothing else; none otherwise (overflow included).
    static std::optional<int> portFromText(const QString& text);

    ConnectionKind kind() const { return m_kind; }
    void setKind(ConnectionKind value);
    QString name() const { return m_name; }
    void setName(const QString& value);
    std::optional<QUuid> workspaceID() const { return m_workspaceID; }
    void setWorkspaceID(const std::optional<QUuid>& value);
    std::optional<QUuid> credentialID() const { return m_credentialID; }
    void setCredentialID(const std::optional<QUuid>& value);
    std::optional<QUuid> tunnelID() const { return m_tunnelID; }
    void setTunnelID(const std::optional<QUuid>& value);
    bool isCreatingTunnel() const { return m_isCreatingTunnel; }
    void setIsCreatingTunnel(bool value);
    bool isCreatingCredential() const { return m_isCreatingCredential; }
    void setIsCreatingCredential(bool value);
    QString autoFilledName() const { return m_autoFilledName; }
    void setAutoFilledName(const QString& value);
    QString iconSymbol() const { return m_iconSymbol; }
    void setIconSymbol(const QString& value);
    qint64 iconColorIndex() const { return m_iconColorIndex; }
    void setIconColorIndex(qint64 value);
    bool iconUsesCustomColor() const { return m_iconUsesCustomColor; }
    void setIconUsesCustomColor(bool value);
    QColor iconCustomColor() const { return m_iconCustomColor; }
    void setIconCustomColor(const QColor& value);
    std::optional<QByteArray> iconImageData() const { return m_iconImageData; }
    void setIconImageData(const std::optional<QByteArray>& value);
    bool isShowingIconPicker() const { return m_isShowingIconPicker; }
    void setIsShowingIconPicker(bool value);
    QString host() const { return m_host; }
    void setHost(const QString& value);
    QString port() const { return m_port; }
    void setPort(const QString& value);
    QString database() const { return m_database; }
    void setDatabase(const QString& value);
    QString path() const { return m_path; }
    void setPath(const QString& value);
    QString startupCommand() const { return m_startupCommand; }
    // The loaded startup command came from an imported file and was never accepted: it stays
    // marked (and is asked about on connect) until the person changes it or accepts it.
    bool startupCommandImported() const {
        return m_loadedStartupImported && m_startupCommand.trimmed() == m_loadedStartupCommand.trimmed();
    }
    void setStartupCommand(const QString& value);
    QString region() const { return m_region; }
    void setRegion(const QString& value);
    QString bucket() const { return m_bucket; }
    void setBucket(const QString& value);
    QString prefix() const { return m_prefix; }
    void setPrefix(const QString& value);
    QString endpoint() const { return m_endpoint; }
    void setEndpoint(const QString& value);
    bool pathStyleAddressing() const { return m_pathStyleAddressing; }
    void setPathStyleAddressing(bool value);
    FTPSecurity ftpSecurity() const { return m_ftpSecurity; }
    void setFtpSecurity(FTPSecurity value);
    bool webdavUsesTLS() const { return m_webdavUsesTLS; }
    void setWebdavUsesTLS(bool value);
    DatabaseTLSMode databaseTLS() const { return m_databaseTLS; }
    void setDatabaseTLS(DatabaseTLSMode value);
    SQLServerAuth sqlServerAuth() const { return m_sqlServerAuth; }
    void setSqlServerAuth(SQLServerAuth value);
    QString entraAccount() const { return m_entraAccount; }
    void setEntraAccount(const QString& value);
    QString entraTenant() const { return m_entraTenant; }
    void setEntraTenant(const QString& value);
    bool tlsModeTouched() const { return m_tlsModeTouched; }
    void setTlsModeTouched(bool value);
    QString tlsCACertificatePath() const { return m_tlsCACertificatePath; }
    void setTlsCACertificatePath(const QString& value);
    QString tlsClientCertificatePath() const { return m_tlsClientCertificatePath; }
    void setTlsClientCertificatePath(const QString& value);
    QString tlsClientKeyPath() const { return m_tlsClientKeyPath; }
    void setTlsClientKeyPath(const QString& value);
    QString share() const { return m_share; }
    void setShare(const QString& value);
    QString domain() const { return m_domain; }
    void setDomain(const QString& value);
    QString container() const { return m_container; }
    void setContainer(const QString& value);
    bool passiveMode() const { return m_passiveMode; }
    void setPassiveMode(bool value);
    bool showAdvanced() const { return m_showAdvanced; }
    void setShowAdvanced(bool value);
    QSet<QUuid> selectedTagIDs() const { return m_selectedTagIDs; }
    void setSelectedTagIDs(const QSet<QUuid>& value);
    ConnectionAccessMode accessMode() const { return m_accessMode; }
    void setAccessMode(ConnectionAccessMode value);
    bool automationExec() const { return m_automationExec; }
    void setAutomationExec(bool value);
    std::optional<QDateTime> temporaryExecUntil() const { return m_temporaryExecUntil; }
    void setTemporaryExecUntil(const std::optional<QDateTime>& value);
    bool isTesting() const { return m_isTesting; }
    void setIsTesting(bool value);
    std::optional<ConnectionTestResult> testResult() const { return m_testResult; }
    void setTestResult(const std::optional<ConnectionTestResult>& value);
    bool isShowingTestResult() const { return m_isShowingTestResult; }
    void setIsShowingTestResult(bool value);
    std::optional<QString> pinnedCertSHA256() const { return m_pinnedCertSHA256; }
    void setPinnedCertSHA256(const std::optional<QString>& value);
    std::optional<TrustChallenge> trustPrompt() const { return m_trustPrompt; }
    void setTrustPrompt(const std::optional<TrustChallenge>& value);
    QString saveError() const { return m_saveError; }
    void setSaveError(const QString& value);

Q_SIGNALS:
    void kindChanged();
    void nameChanged();
    void workspaceIDChanged();
    void credentialIDChanged();
    void tunnelIDChanged();
    void isCreatingTunnelChanged();
    void isCreatingCredentialChanged();
    void autoFilledNameChanged();
    void iconSymbolChanged();
    void iconColorIndexChanged();
    void iconUsesCustomColorChanged();
    void iconCustomColorChanged();
    void iconImageDataChanged();
    void isShowingIconPickerChanged();
    void hostChanged();
    void portChanged();
    void databaseChanged();
    void pathChanged();
    void startupCommandChanged();
    void regionChanged();
    void bucketChanged();
    void prefixChanged();
    void endpointChanged();
    void pathStyleAddressingChanged();
    void ftpSecurityChanged();
    void webdavUsesTLSChanged();
    void databaseTLSChanged();
    void sqlServerAuthChanged();
    void entraAccountChanged();
    void entraTenantChanged();
    void tlsModeTouchedChanged();
    void tlsCACertificatePathChanged();
    void tlsClientCertificatePathChanged();
    void tlsClientKeyPathChanged();
    void shareChanged();
    void domainChanged();
    void containerChanged();
    void passiveModeChanged();
    void showAdvancedChanged();
    void selectedTagIDsChanged();
    void accessModeChanged();
    void automationExecChanged();
    void temporaryExecUntilChanged();
    void isTestingChanged();
    void testResultChanged();
    void isShowingTestResultChanged();
    void pinnedCertSHA256Changed();
    void trustPromptChanged();
    void saveErrorChanged();
    // Loading a new connection took UIState's pending kind (only when one was set) and its
    // pending workspace (always): the sheet clears them.
    void pendingKindConsumed();
    void pendingWorkspaceConsumed();
    // After a successful save.
    void selectWorkspace(const QUuid& id);
    void dismissRequested();
    void openRequested(Connection* connection);
    // A pasted address named a login: the sheet offers a new credential with it, whose password
    // goes to the keychain as the credential editor's own field would send it.
    void loginOffered(const QString& user, const QString& password);

private:
    void startReactions();
    std::optional<QString> fieldsTextForSave(const ConnectionFields& fields) const;

    ModelContext* m_context = nullptr;
    Connection* m_editing = nullptr;
    ConnectionKind m_initialKind = ConnectionKind::postgres;
    bool m_reactionsLive = false;
    // The edited connection's stored kind text when it names no kind: saved back unchanged.
    std::optional<QString> m_unknownKindRaw;

    ConnectionKind m_kind = ConnectionKind::postgres;
    QString m_name;
    std::optional<QUuid> m_workspaceID;
    std::optional<QUuid> m_credentialID;
    std::optional<QUuid> m_tunnelID;
    bool m_isCreatingTunnel = false;
    bool m_isCreatingCredential = false;
    QString m_autoFilledName;
    QString m_iconSymbol;
    qint64 m_iconColorIndex = -1;
    bool m_iconUsesCustomColor = false;
    QColor m_iconCustomColor;
    std::optional<QByteArray> m_iconImageData;
    bool m_isShowingIconPicker = false;
    QString m_host;
    QString m_port;
    // The host and port as loaded, which are kept as they are (see hostProblem).
    QString m_loadedHost;
    QString m_loadedPort;
    QString m_loadedStartupCommand;
    bool m_loadedStartupImported = false;
    QString m_database;
    QString m_path;
    QString m_startupCommand;
    QString m_region;
    QString m_bucket;
    QString m_prefix;
    QString m_endpoint;
    bool m_pathStyleAddressing = false;
    FTPSecurity m_ftpSecurity = FTPSecurity::ftpsExplicit;
    bool m_webdavUsesTLS = true;
    DatabaseTLSMode m_databaseTLS = DatabaseTLSMode::prefer;
    SQLServerAuth m_sqlServerAuth = SQLServerAuth::sqlLogin;
    QString m_entraAccount;
    QString m_entraTenant;
    bool m_tlsModeTouched = false;
    QString m_tlsCACertificatePath;
    QString m_tlsClientCertificatePath;
    QString m_tlsClientKeyPath;
    QString m_share;
    QString m_domain;
    QString m_container;
    bool m_passiveMode = true;
    bool m_showAdvanced = false;
    QSet<QUuid> m_selectedTagIDs;
    ConnectionAccessMode m_accessMode = ConnectionAccessMode::readWrite;
    bool m_automationExec = false;
    std::optional<QDateTime> m_temporaryExecUntil;
    bool m_isTesting = false;
    std::optional<ConnectionTestResult> m_testResult;
    bool m_isShowingTestResult = false;
    std::optional<QString> m_pinnedCertSHA256;
    std::optional<TrustChallenge> m_trustPrompt;
    QString m_saveError;
};
