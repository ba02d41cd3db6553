/*
 * Turns the editor's state into the stored settings record and writes it, with the connection's
 * other properties, into the library as one change. The settings are built and converted to text
 * first, so a failure there ends the save before the library is touched. The chosen credential,
 * tunnel and workspace are held as ids and looked up as records just before or during the change.
 * Only after the store has accepted it do the automation list, the analytics event and the signals
 * to the sheet follow.
 */
#include "connect/forms/ConnectionForm.h"

#include "common/DebugLog.h"
#include "connect/forms/ConnectionDetailText.h"
#include "connect/credentials/CredentialSections.h"
#include "library/records/AutomationExec.h"
#include "library/records/ColorText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/LibraryRules.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "telemetry/analytics/AnalyticsSeam.h"

namespace {

// Rule T: trimmed, absent when nothing is left.
std::optional<QString> trimmedOrAbsent(const QString& text) {
    // Blanks around " eu-west-1 " are dropped, and a text of blanks alone counts as absent.
    const QString trimmed = ConnectionForm::trimmedBlanks(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Rule E: absent when empty, else trimmed (blanks only stay as an empty text).
std::optional<QString> presentThenTrimmed(const QString& text) {
    // Two spaces give a present but empty text here, where the rule above gives none.
    if (text.isEmpty()) return std::nullopt;
    return ConnectionForm::trimmedBlanks(text);
}

// Rule A: absent when empty, else as typed.
std::optional<QString> asTyped(const QString& text) {
    // Blanks are kept, since they can be a real part of a path, a prefix or a database name.
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The Entra texts also lose line breaks.
std::optional<QString> trimmedWithBreaks(const QString& text) {
    const auto space = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    };
    // Moves both ends inward, so a pasted "\n my tenant \r\n" becomes "my tenant" with its inner
    // space kept. When the ends meet, nothing but blanks was there and the value is absent.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && space(text.at(begin))) ++begin;
    while (end > begin && space(text.at(end - 1))) --end;
    if (begin == end) return std::nullopt;
    return text.mid(begin, end - begin);
}

// Finds the record for a chosen id. No id, or an id that no listed record has, gives null, which
// callers treat as nothing chosen. The record stays owned by whoever owns the list's items.
template <typename T>
T* withID(const QList<T*>& items, const std::optional<QUuid>& id) {
    if (!id) return nullptr;
    for (T* item : items)
        if (item->id() == *id) return item;
    return nullptr;
}

}  // namespace

void ConnectionForm::applySQLServerSignIn(ConnectionFields& fields) const {
    // Cleared before the early return, so a record that already carries sign-in keys loses them
    // when the kind or method changes. A plain SQL login is stored as the absence of all three.
    fields.sqlServerAuth.reset();
    fields.entraAccount.reset();
    fields.entraTenant.reset();
    if (m_kind != ConnectionKind::sqlServer || m_sqlServerAuth == SQLServerAuth::sqlLogin) return;
    fields.sqlServerAuth = storedForm(m_sqlServerAuth);
    // The account is stored only for methods that use one, while the tenant goes with every method
    // other than the SQL login.
    if (usesEntraAccount(m_sqlServerAuth)) fields.entraAccount = trimmedWithBreaks(m_entraAccount);
    fields.entraTenant = trimmedWithBreaks(m_entraTenant);
}

ConnectionFields ConnectionForm::fieldsForSave() const {
    // Starts from an empty record and adds only what the current kind uses. A bucket typed for s3
    // stays in the form after a switch to ftp but is not saved. Host, port, database and path are
    // written for every kind.
    ConnectionFields f;
    if (asksForLogin()) f.asksForLogin = true;
    f.host = presentThenTrimmed(m_host);
    // Text that is not a plain number, such as "54x2", stores no port at all.
    f.port = portFromText(m_port);
    f.database = asTyped(m_database);
    f.path = asTyped(m_path);
    switch (m_kind) {
    case ConnectionKind::ssh:
        f.startupCommand = trimmedOrAbsent(m_startupCommand);
        // The mark is saved only with a command that is still there and still the imported one, so
        // editing or emptying the field ends it.
        if (f.startupCommand && startupCommandImported()) f.startupCommandImported = true;
        break;
    case ConnectionKind::s3:
        f.region = asTyped(m_region);
        f.bucket = asTyped(m_bucket);
        f.prefix = asTyped(m_prefix);
        f.endpoint = asTyped(m_endpoint);
        // Only true is written, because load reads an absent value as false.
        if (m_pathStyleAddressing) f.pathStyleAddressing = true;
        break;
    case ConnectionKind::azureBlob:
        f.prefix = asTyped(m_prefix);
        f.endpoint = asTyped(m_endpoint);
        f.container = presentThenTrimmed(m_container);
        break;
    case ConnectionKind::athena:
    case ConnectionKind::dynamodb:
        f.region = trimmedOrAbsent(m_region);
        f.endpoint = trimmedOrAbsent(m_endpoint);
        break;
    case ConnectionKind::ftp:
        f.ftpSecurity = storedForm(m_ftpSecurity);
        f.passiveMode = m_passiveMode;
        break;
    case ConnectionKind::webdav:
        f.webdavUsesTLS = m_webdavUsesTLS;
        break;
    case ConnectionKind::smb:
        f.share = presentThenTrimmed(m_share);
        f.domain = presentThenTrimmed(m_domain);
        break;
    default:
        break;
    }
    if (ConnectionDetailText::isServerDatabase(m_kind)) {
        // The prefer mode is left out of the record, so a stored mode means one that differs from
        // it.
        if (m_databaseTLS != DatabaseTLSMode::prefer) f.databaseTLS = storedForm(m_databaseTLS);
        f.tlsCACertificatePath = trimmedOrAbsent(m_tlsCACertificatePath);
        f.tlsClientCertificatePath = trimmedOrAbsent(m_tlsClientCertificatePath);
        // A key without its certificate is not stored, even when the field holds a path.
        if (f.tlsClientCertificatePath) f.tlsClientKeyPath = trimmedOrAbsent(m_tlsClientKeyPath);
    }
    applySQLServerSignIn(f);
    f.pinnedCertSHA256 = m_pinnedCertSHA256;
    return f;
}

std::optional<QString> ConnectionForm::fieldsTextForSave(const ConnectionFields& fields) const {
    // Keys this version does not know stay as a newer one wrote them.
    return fields.toJSONTextKeepingUnknown(m_editing ? m_editing->fieldsJSON() : QString());
}

bool ConnectionForm::save(bool open) {
    // Clears the message of an earlier attempt, so that a retry which succeeds leaves no old error
    // showing.
    setSaveError(QString());
    const ConnectionFields fields = fieldsForSave();
    const std::optional<QString> fieldsText = fieldsTextForSave(fields);
    if (!fieldsText) {
        setSaveError(QStringLiteral("The connection could not be saved: a setting holds text that cannot be stored."));
        return false;
    }
    if (!m_context) {
        setSaveError(QStringLiteral("The connection could not be saved: the library is not open."));
        return false;
    }

    // The lookup runs against the current lists, so an id whose record has since been deleted
    // saves the connection without that credential or tunnel.
    Credential* credential = withID(credentials(), m_credentialID);
    SSHTunnel* tunnel = withID(tunnels(), m_tunnelID);
    const QList<Workspace*> workspaceList = workspaces();
    // Cleaning comes first and trimming second, so blanks left at the ends by the cleaning go as
    // well.
    const QString trimmedName = trimmedBlanks(cleanedName(m_name));
    const QString kindRaw = m_unknownKindRaw.value_or(storedForm(m_kind));
    const QString iconHex = m_iconUsesCustomColor ? hexFromColor(m_iconCustomColor) : QString();
    const QString detail = ConnectionDetailText::detailText(m_kind, fields, credential);

    // Declared outside the change because the code after it needs both records. After a failed
    // save neither pointer is used.
    Connection* connection = nullptr;
    Workspace* workspace = nullptr;
    // One change saved on its own: when the save fails, the context is put back as it was and a
    // new connection (or a default workspace made here) leaves it.
    const std::optional<StoreError> error = m_context->saveChange([&] {
        workspace = withID(workspaceList, m_workspaceID);
        // Falls back in steps: the chosen workspace, then the library's default, then a new
        // default made on the spot, so the connection always gets one.
        if (!workspace) workspace = OrvelStore::defaultWorkspace(m_context);
        if (!workspace) {
            workspace = new Workspace(defaultWorkspaceID(), QStringLiteral("Default Workspace"), true, 3);
            m_context->insert(workspace);
        }
        connection = m_editing;
        // A new connection starts with empty texts, and the setters below fill it in exactly as
        // they update an existing one.
        if (!connection) {
            connection = new Connection(QUuid::createUuid(), QString(), QString(), m_kind, false, QString(), workspace,
                                        credential);
            m_context->insert(connection);
        }
        connection->setName(trimmedName);
        connection->setKindRaw(kindRaw);
        connection->setWorkspace(workspace);
        connection->setCredential(credential);
        connection->setTunnel(tunnel);
        connection->setIconSymbol(m_iconSymbol);
        connection->setIconColorIndex(m_iconColorIndex);
        connection->setIconColorHex(iconHex);
        connection->setIconImageData(m_iconImageData);
        connection->setFieldsJSON(*fieldsText);
        connection->setAccessMode(effectiveAccessMode());
        connection->setDetail(detail);
        // Goes through the stored tags and keeps the selected ones, so a selected id whose tag no
        // longer exists is dropped quietly.
        QList<Tag*> tags;
        for (Tag* tag : m_context->fetch<Tag>())
            if (m_selectedTagIDs.contains(tag->id())) tags.append(tag);
        connection->setTags(tags);
    });
    if (error) {
        setSaveError(QStringLiteral("The connection could not be saved: ") + error->message);
        return false;
    }

    const QUuid connectionID = connection->id();
    // Runs only after the store has saved, since the list is kept apart from that change and would
    // not be rolled back with it. A kind that is not based on SSH is taken off the list even if
    // the switch is still on. A failed write is only logged, and the save still counts as
    // successful.
    if (!setAutomationExecAllowed(isSSHBased(m_kind) && m_automationExec, connectionID)) {
        debugLog(LogCategory::connections, [&]() -> QString {
            return QStringLiteral("the automation exec list could not be written for %1").arg(trimmedName);
        });
    }

    AnalyticsSeam::shared()->send(
        QStringLiteral("ConnectionAdded"),
        {{QStringLiteral("ConnectionType"), storedForm(m_kind)},
         {QStringLiteral("Kind"), m_editing ? QStringLiteral("edited") : QStringLiteral("new")},
         {QStringLiteral("HasCredential"), credential ? QStringLiteral("true") : QStringLiteral("false")},
         {QStringLiteral("HasTunnel"), tunnel ? QStringLiteral("true") : QStringLiteral("false")}});
    // The sheet is asked to close before the connection is opened, so the request to open is the
    // last thing the save emits.
    Q_EMIT selectWorkspace(workspace->id());
    Q_EMIT dismissRequested();
    if (open) Q_EMIT openRequested(connection);
    return true;
}
