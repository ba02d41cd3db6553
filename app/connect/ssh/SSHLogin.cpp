/*
 * Prepares and reports a single SSH login. Record::from turns a connector request into the record
 * that the login template hands to its core call, and writeLogLine then logs the outcome, whether
 * a success, a failure or no answer at all. shownFailure is separate from that path and only
 * rewords an error for display.
 */
#include "connect/ssh/SSHLogin.h"

#include "connect/CoreReply.h"
#include "connect/LoginFailureText.h"
#include "telemetry/ConnectionLog.h"

namespace SSHLogin {

QString ShownFailure::text() const {
    QString out = message;
    if (hint && !hint->isEmpty()) out += QStringLiteral(" \u2014 ") + *hint;
    if (detail && !detail->isEmpty()) out += QStringLiteral("\n") + *detail;
    return out;
}

ShownFailure shownFailure(const QString& error, const std::optional<QString>& hint) {
    if (!AutomationSessionPool::isAuthRefusal(error, hint)) return {error, hint, std::nullopt};
    const QString title = QString::fromLatin1(signInFailedMessage);
    // The core's own classification already says it; its hint stands.
    if (error == title)
        return {error, hint ? hint : std::optional<QString>(QString::fromLatin1(signInFailedHint)), std::nullopt};
    // The raw error moves to the detail and the hint passed in is dropped for the standard one.
    return {title, QString::fromLatin1(signInFailedHint), error};
}

Record Record::from(const ConnectorRequest& request) {
    Record r;
    r.host = request.fields.host.value_or(QString());
    r.user = request.identity.value_or(QString());
    // A host of "root@db1" gives user "root" and host "db1"; with the identity "admin" the user
    // stays "admin" and the prefix is simply dropped.
    if (const qsizetype at = r.host.indexOf(u'@'); at >= 0) {
        if (r.user.isEmpty()) r.user = r.host.left(at);
        r.host = r.host.mid(at + 1);
    }
    r.port = request.fields.port.value_or(22);
    // Every credential type other than an SSH key counts as a password.
    r.secretSource = request.credentialType == CredentialType::sshKey ? SecretSource::key : SecretSource::password;
    r.secret = request.secret.value_or(QString());
    if (r.secretSource == SecretSource::key) r.passphrase = request.keyPassphrase.value_or(QString());
    r.timeoutSeconds = request.timeoutSeconds;
    return r;
}

// One member holds either the password or the key text, so each accessor checks the source first;
// key text is never handed over as a password.
QByteArray Record::password() const { return secretSource == SecretSource::password ? secret.toUtf8() : QByteArray(); }

QByteArray Record::keyText() const { return secretSource == SecretSource::key ? secret.toUtf8() : QByteArray(); }

QByteArray Record::keyPassphrase() const {
    return secretSource == SecretSource::key ? passphrase.toUtf8() : QByteArray();
}

void writeLogLine(const Record& record, const LogLine& line, const QDateTime& at, qint64 durationMS,
                  const std::optional<Answer>& answer) {
    ConnectionLog::Entry entry;
    entry.at = at;
    entry.event = ConnectionLog::eventName(ConnectionLog::Event::login);
    // The server logged into, also through a jump host.
    entry.server = ConnectionLog::serverKey(record.host, record.port);
    if (line.connection && !line.connection->isEmpty()) entry.connection = line.connection;
    entry.kind = line.kind;
    ConnectionLog::setCaller(entry, line.caller);
    // No answer counts as a failure. The value is set in either case, which the dereference
    // further down relies on.
    entry.ok = answer ? answer->ok : false;
    entry.durationMS = durationMS;
    const std::optional<QString> errorText =
        answer ? CoreReply::errorText(answer->error, answer->hint)
               : std::optional<QString>(QStringLiteral("the SSH core returned nothing"));
    // Through a jump host the reply's address is the forward's loopback end, which says nothing.
    if (!record.jump && answer && answer->remoteAddress && !answer->remoteAddress->isEmpty())
        entry.address = answer->remoteAddress;
    else if (errorText)
        entry.address = CoreReply::addressIn(*errorText);
    // A success writes no error. The line's own text is used only when the failed reply yields no
    // error text.
    if (!*entry.ok) entry.error = errorText ? errorText : line.unnamedFailure;
    if (line.detail)
        entry.detail = line.detail;
    else if (record.jump)
        entry.detail = QStringLiteral("via jump host ") + record.jump->jumpHost;
    ConnectionLog::append(entry);
}

}  // namespace SSHLogin
