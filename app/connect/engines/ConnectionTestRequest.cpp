/*
 * Turns the values typed in a form into the request that a connection test runs on, without saving
 * anything. Text fields are copied with empty ones left absent, and the chosen credential and
 * tunnel are found by id in the lists passed in. The request carries no secret: it names the
 * credential, and resolveSecrets() fills the rest in later. The form's own makeTestRequest()
 * supplies its lists and the timeout setting.
 */
#include "connect/engines/ConnectionTestRequest.h"

#include "connect/credentials/SecretGate.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/forms/ConnectionForm.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"

namespace ConnectionTestRequest {

namespace {

// Only empty text becomes absent; blanks are kept, so a database of " " goes into the request
// unchanged.
std::optional<QString> nonEmptyText(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Blanks around the text are dropped: " /a.pem " gives "/a.pem", and text of blanks alone counts
// as absent.
std::optional<QString> trimmedText(const QString& text) {
    const QString trimmed = ConnectionForm::trimmedBlanks(text);
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

}  // namespace

// The list is built on the first call and lives as long as the process, so callers may keep the
// reference.
const QList<ConnectionKind>& hostRequiredKinds() {
    static const QList<ConnectionKind> kinds = {
        ConnectionKind::ssh,    ConnectionKind::sftp,       ConnectionKind::ftp,   ConnectionKind::webdav,
        ConnectionKind::smb,    ConnectionKind::postgres,   ConnectionKind::mysql, ConnectionKind::sqlServer,
        ConnectionKind::oracle, ConnectionKind::clickhouse,
    };
    return kinds;
}

ConnectorRequest makeTestRequest(const ConnectionForm& form, const QList<Credential*>& credentials,
                                 const QList<SSHTunnel*>& tunnels, qint64 timeoutSeconds) {
    ConnectorRequest request;
    request.kind = form.kind();
    ConnectionFields& f = request.fields;
    // As the save stores it, so a host typed with a blank tests the connection that is saved.
    if (!form.host().isEmpty()) f.host = ConnectionForm::trimmedBlanks(form.host());
    f.port = ConnectionForm::portFromText(form.port());
    f.database = nonEmptyText(form.database());
    f.path = nonEmptyText(form.path());
    f.region = nonEmptyText(form.region());
    f.bucket = nonEmptyText(form.bucket());
    f.prefix = nonEmptyText(form.prefix());
    f.endpoint = nonEmptyText(form.endpoint());
    // Set only when on: an unset option stays absent in the request instead of being stored as
    // false. The databaseTLS mode `prefer` is left out in the same way.
    if (form.pathStyleAddressing()) f.pathStyleAddressing = true;
    f.ftpSecurity = storedForm(form.ftpSecurity());
    f.passiveMode = form.passiveMode();
    f.webdavUsesTLS = form.webdavUsesTLS();
    if (form.databaseTLS() != DatabaseTLSMode::prefer) f.databaseTLS = storedForm(form.databaseTLS());
    form.applySQLServerSignIn(f);
    f.tlsCACertificatePath = trimmedText(form.tlsCACertificatePath());
    f.tlsClientCertificatePath = trimmedText(form.tlsClientCertificatePath());
    f.tlsClientKeyPath = trimmedText(form.tlsClientKeyPath());
    f.share = nonEmptyText(form.share());
    f.domain = nonEmptyText(form.domain());
    f.container = nonEmptyText(form.container());
    f.pinnedCertSHA256 = form.pinnedCertSHA256();
    if (form.asksForLogin()) f.asksForLogin = true;

    const Credential* credential = nullptr;
    if (form.credentialID()) {
        for (const Credential* c : credentials)
            if (c->id() == *form.credentialID()) {
                credential = c;
                break;
            }
    }
    if (credential) {
        // resolveSecrets() reads the keychain under credentialID, so the id is passed on only when
        // SecretGate confirms the items belong to this credential. The identity and type are
        // copied either way.
        if (SecretGate::ownsItems(*credential, credential->id())) request.credentialID = credential->id();
        request.identity = credential->identity();
        request.credentialType = readCredentialType(credential->typeRaw());
    }
    request.timeoutSeconds = timeoutSeconds;
    if (form.tunnelID()) {
        for (const SSHTunnel* t : tunnels)
            if (t->id() == *form.tunnelID()) {
                // The config is the request's own object, so the runner can replace its
                // pinnedHostKey for one test while the tunnel record stays as it is.
                request.tunnel = SSHTunnelPool::Config::fromTunnel(*t);
                break;
            }
    }
    request.accessMode = ConnectionAccessMode::readWrite;
    request.connectionName = QString();
    request.connectionID = std::nullopt;
    // A credential that was found wins over asking: the form's flag may still be true in the
    // fields, yet the request then asks for no login.
    request.asksForLogin = !credential && f.asksForLogin.value_or(false);
    return request;
}

}  // namespace ConnectionTestRequest

ConnectorRequest ConnectionForm::makeTestRequest() const {
    return ConnectionTestRequest::makeTestRequest(
        *this, credentials(), tunnels(),
        OrvelPreferences::shared().readInteger(QStringLiteral("testConnectionTimeout"), false));
}
