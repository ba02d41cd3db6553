/*
 * Holds the connection editor's state and the rules that tie its fields together. The setters
 * store a value and signal only when it differs, which keeps two-way bindings from looping; those
 * for FTP and WebDAV security can also move the port. canSave is decided by the problem texts,
 * which delegate to ConnectionFieldChecks. takeHostAddress spreads an address over the fields
 * through the same setters. The automatic name and TLS mode give way once the user has chosen
 * their own. Record lists are fetched anew on each call.
 */
#include "connect/forms/ConnectionForm.h"

#include "common/HomePaths.h"
#include "common/Paths.h"
#include "connect/forms/ConnectionDetailText.h"
#include "connect/forms/ConnectionFieldChecks.h"
#include "connect/credentials/CredentialSections.h"
#include "connect/ssh/HostAddress.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/ExecGrants.h"
#include "library/records/KindFacts.h"
#include "library/LibraryRules.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

// Works without a context by answering an empty list, so the form's lists can be asked for at any
// time.
template <typename T>
QList<T*> oldestFirst(ModelContext* context) {
    if (!context) return {};
    FetchDescriptor<T> d;
    d.sortBy = {SortDescriptor{QStringLiteral("createdAt")}};
    return context->fetch<T>(d);
}

QColor systemAccentColor() {
    // The palette belongs to a GUI application. With a plain QCoreApplication, or none at all, the
    // cast gives null and the fixed blue is used.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::Highlight);
    return QColor(0x00, 0x7A, 0xFF);
}

// The part after the last "@" when there is one.
QString afterLastAt(const QString& text) {
    // The last "@" is taken because a login may contain one itself: "me@corp@web1" gives "web1".
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? text : text.mid(at + 1);
}

// "/data/app/" gives "app", "/data/shop.db" gives "shop.db" with its extension, and "/" gives an
// empty text.
QString lastPathComponent(const QString& path) {
    QString p = ConnectionForm::trimmedBlanks(path);
    while (p.startsWith(QLatin1Char('/'))) p.remove(0, 1);
    while (p.endsWith(QLatin1Char('/'))) p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

// Implicit FTPS has its own port, as it encrypts from the first byte; the other modes start on the
// ordinary control port.
int ftpDefaultPort(FTPSecurity security) { return security == FTPSecurity::ftpsImplicit ? 990 : 21; }

}  // namespace

// Only keeps its arguments: no field is filled here from the edited record or from initialKind. A
// null editing means a new connection, which the titles and the automatic name and TLS mode go by.
ConnectionForm::ConnectionForm(ModelContext* context, Connection* editing, ConnectionKind initialKind, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_editing(editing),
      m_initialKind(initialKind),
      m_iconCustomColor(systemAccentColor()) {}

QList<Workspace*> ConnectionForm::workspaces() const { return oldestFirst<Workspace>(m_context); }
QList<Credential*> ConnectionForm::credentials() const { return oldestFirst<Credential>(m_context); }
QList<SSHTunnel*> ConnectionForm::tunnels() const { return oldestFirst<SSHTunnel>(m_context); }
// Unlike the three lists above, this one asks for no order.
QList<Connection*> ConnectionForm::allConnections() const {
    return m_context ? m_context->fetch<Connection>() : QList<Connection*>();
}

// Removes spaces and tabs only, unlike QString::trimmed. A line break at the end stays, so the
// host check can still see and refuse it.
QString ConnectionForm::trimmedBlanks(const QString& text) {
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin))) ++begin;
    while (end > begin && blank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

// Takes an optional sign and ASCII digits, nothing else: "+22" gives 22, "-1" gives -1 and is left
// for the range check, "22a" and " 22" give no value. The scan comes before toInt, which would
// accept surrounding blanks.
std::optional<int> ConnectionForm::portFromText(const QString& text) {
    qsizetype i = 0;
    if (!text.isEmpty() && (text.at(0) == QLatin1Char('+') || text.at(0) == QLatin1Char('-'))) i = 1;
    // Catches both the empty text and a sign with no digits after it.
    if (i == text.size()) return std::nullopt;
    for (qsizetype k = i; k < text.size(); ++k)
        if (text.at(k) < QLatin1Char('0') || text.at(k) > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Digits that do not fit an int, such as 99999999999, end here.
    if (!ok) return std::nullopt;
    return value;
}

QString ConnectionForm::title() const {
    if (m_editing) return QStringLiteral("Edit Connection");
    return QStringLiteral("New ") + displayName(m_kind) + QStringLiteral(" Connection");
}

QString ConnectionForm::confirmTitle() const { return m_editing ? QStringLiteral("Save") : QStringLiteral("Add"); }

// The name must still hold something after cleaning and trimming. databaseProblem covers the path
// too, so the path needs no term of its own.
bool ConnectionForm::canSave() const {
    return !trimmedBlanks(cleanedName(m_name)).isEmpty() && hostProblem().isEmpty() && portProblem().isEmpty() &&
           databaseProblem().isEmpty();
}

// One text serves two fields: a problem with the database name hides one with the path until it is
// solved. Both are checked in every kind, whether or not the kind uses them.
QString ConnectionForm::databaseProblem() const {
    if (const QString problem = ConnectionFieldChecks::databaseProblem(trimmedBlanks(m_database)); !problem.isEmpty())
        return problem;
    return ConnectionFieldChecks::pathProblem(trimmedBlanks(m_path));
}

QString ConnectionForm::hostProblem() const {
    if (kindFacts(m_kind).reach != KindReach::host) return QString();
    const QString host = trimmedBlanks(m_host);
    // A host left as it was loaded is not judged, so a stored record with a host refused today can
    // still be saved after a change elsewhere. Blanks at the ends do not count as a change.
    if (host == trimmedBlanks(m_loadedHost)) return QString();
    return ConnectionFieldChecks::hostProblem(m_kind, host);
}

QString ConnectionForm::portProblem() const {
    if (kindFacts(m_kind).reach != KindReach::host) return QString();
    const QString port = trimmedBlanks(m_port);
    // An empty port is allowed, and a loaded one left unchanged is not judged, as with the host.
    if (port.isEmpty() || port == trimmedBlanks(m_loadedPort)) return QString();
    const std::optional<int> value = portFromText(port);
    // Text that is no number must not be passed on as an unset port, which counts as fine. 0 is
    // out of range and brings up the message.
    if (!value) return ConnectionFieldChecks::portProblem(0);
    return ConnectionFieldChecks::portProblem(*value);
}

// Returns true only when the address was split; on false no field has been touched. In a postgres
// form, an address read as host db1, port 5433 and path /sales fills host, port and database with
// db1, 5433 and sales.
bool ConnectionForm::takeHostAddress() {
    if (kindFacts(m_kind).reach != KindReach::host) return false;
    const std::optional<HostAddress> address = readHostAddress(trimmedBlanks(m_host));
    if (!address || address->host.isEmpty()) return false;
    // The address of another kind stays in the host field, where hostProblem can name the
    // mismatch.
    const std::optional<ConnectionKind> other = kindOfScheme(address->scheme);
    if (other && *other != m_kind) return false;
    const HostAddress taken = *address;
    // A user without a password stays in an SSH host, where "user@host" names the login.
    const bool userInHost = (m_kind == ConnectionKind::ssh || m_kind == ConnectionKind::sftp) &&
                            !taken.user.isEmpty() && taken.password.isEmpty();
    // This takes the password out of the host field. From here on the login lives only in the
    // local copy, until the signal at the end passes it on.
    setHost(userInHost ? taken.user + QLatin1Char('@') + taken.host : taken.host);
    // An address without a port leaves the present port in place.
    if (taken.port) setPort(QString::number(*taken.port));
    QString path = taken.path;
    if (ConnectionDetailText::isServerDatabase(m_kind)) {
        while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
        if (!path.isEmpty()) setDatabase(path);
    } else if (m_kind == ConnectionKind::smb) {
        while (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
        // The first segment is the share and the rest the path: "media/films/a" gives share
        // "media" and path "/films/a", its slash kept because mid starts at it. "media/" sets the
        // share alone.
        const qsizetype slash = path.indexOf(QLatin1Char('/'));
        if (!path.isEmpty()) setShare(slash < 0 ? path : path.left(slash));
        if (slash >= 0 && slash + 1 < path.size()) setPath(path.mid(slash));
    } else if (!path.isEmpty() && path != QLatin1String("/")) {
        setPath(path);
    }
    // Comes after setPort, because flipping TLS may run webdavSecurityChanged. That moves only an
    // empty port or the old mode's default, so 8443 from the address survives.
    if (m_kind == ConnectionKind::webdav &&
        (taken.scheme == QLatin1String("http") || taken.scheme == QLatin1String("https")))
        setWebdavUsesTLS(taken.scheme == QLatin1String("https"));
    // Sent last, when the other fields already hold their new values. A password without a user
    // name is offered too.
    if (!userInHost && (!taken.user.isEmpty() || !taken.password.isEmpty()))
        Q_EMIT loginOffered(taken.user, taken.password);
    return true;
}

// Offers the part that best tells connections of the kind apart, or an empty text while it is not
// filled in. A login in the host is left out: "deploy@web1" gives "web1".
QString ConnectionForm::suggestedName() const {
    const QString host = afterLastAt(trimmedBlanks(m_host));
    switch (m_kind) {
    case ConnectionKind::sqlite:
    case ConnectionKind::duckdb:
    case ConnectionKind::localFolder:
    case ConnectionKind::gitRepository:
    case ConnectionKind::svnWorkingCopy:
        return lastPathComponent(m_path);
    case ConnectionKind::ssh:
    case ConnectionKind::sftp:
    case ConnectionKind::ftp:
    case ConnectionKind::webdav:
        return host;
    case ConnectionKind::smb: {
        const QString share = trimmedBlanks(m_share);
        // Either part alone will do, and the slash appears only between two: "nas/media", "nas" or
        // "media".
        if (!host.isEmpty() && !share.isEmpty()) return host + QLatin1Char('/') + share;
        return host.isEmpty() ? share : host;
    }
    case ConnectionKind::s3:
        return trimmedBlanks(m_bucket);
    case ConnectionKind::azureBlob:
        return trimmedBlanks(m_container);
    case ConnectionKind::dynamodb: {
        const QString region = trimmedBlanks(m_region);
        return region.isEmpty() ? QString() : QStringLiteral("DynamoDB ") + region;
    }
    case ConnectionKind::postgres:
    case ConnectionKind::mysql:
    case ConnectionKind::sqlServer:
    case ConnectionKind::oracle:
    case ConnectionKind::clickhouse:
    case ConnectionKind::athena: {
        // The database name comes before the host, which is used only while no database is given.
        const QString database = trimmedBlanks(m_database);
        return database.isEmpty() ? host : database;
    }
    }
    return QString();
}

void ConnectionForm::autoFillName() {
    if (m_editing) return;
    // The name follows the fields only while it is empty or still the one filled in last. After
    // "db1" was filled in, a new host "db2" replaces it; a typed "Main" stays. Clearing the name
    // lets the suggestions start again.
    if (!m_name.isEmpty() && m_name != m_autoFilledName) return;
    const QString suggested = suggestedName();
    if (suggested == m_name) return;
    setName(suggested);
    // Remembered so that the next call can tell this name from a typed one. Without it the first
    // suggestion would stick.
    setAutoFilledName(suggested);
}

// Overwrites the port whatever it holds, a typed one included, and clears it for a kind without a
// default.
void ConnectionForm::applyDefaultPort() {
    const std::optional<int> port = defaultPort(m_kind);
    setPort(port ? QString::number(*port) : QString());
}

void ConnectionForm::applyDefaultTLSMode() {
    if (m_editing || m_tlsModeTouched || !kindFacts(m_kind).takesTLSMode) return;
    // A local or private host may fall back to no encryption; any other must encrypt, though the
    // certificate is not verified. The plain setter leaves the touched flag alone, so a later host
    // can change the mode again.
    setDatabaseTLS(isLocalOrPrivateHost(m_host) ? DatabaseTLSMode::prefer : DatabaseTLSMode::require);
}

// The way in for the user's own choice. The flag is set even when the mode equals the present one,
// so picking the default by hand also fixes it against applyDefaultTLSMode.
void ConnectionForm::setTlsModeBinding(DatabaseTLSMode mode) {
    setDatabaseTLS(mode);
    setTlsModeTouched(true);
}

// The port follows the switch only if it is empty or the old default: turning TLS off makes 443
// into 80, while 8443 stays.
void ConnectionForm::webdavSecurityChanged(bool oldUsesTLS, bool newUsesTLS) {
    const auto portFor = [](bool tls) { return QString::number(tls ? 443 : 80); };
    if (m_port.isEmpty() || m_port == portFor(oldUsesTLS)) setPort(portFor(newUsesTLS));
}

// The same rule as for WebDAV: 21 becomes 990 on a change to implicit FTPS and goes back
// afterwards, while 2121 stays. Between two modes that share 21 nothing moves.
void ConnectionForm::ftpSecurityChanged(FTPSecurity oldSecurity, FTPSecurity newSecurity) {
    if (m_port.isEmpty() || m_port == QString::number(ftpDefaultPort(oldSecurity)))
        setPort(QString::number(ftpDefaultPort(newSecurity)));
}

// For a kind with a fixedAccessNote the chosen mode is ignored but kept, so it counts again if the
// kind changes back.
ConnectionAccessMode ConnectionForm::effectiveAccessMode() const {
    return kindFacts(m_kind).fixedAccessNote ? ConnectionAccessMode::readWrite : m_accessMode;
}

QString ConnectionForm::execLoginName() const {
    // Asked first, since the ID is then a marker and not that of a stored credential.
    if (asksForLogin()) return QStringLiteral("the login typed when connecting");
    if (m_credentialID) {
        // A credential that is gone or has an empty identity falls through to the general wording.
        for (const Credential* credential : credentials())
            if (credential->id() == *m_credentialID && !credential->identity().isEmpty()) return credential->identity();
    }
    return QStringLiteral("this connection's login");
}

QString ConnectionForm::execNote() const {
    if (!m_automationExec)
        return QStringLiteral("Off: the orvel CLI and AI agents over MCP can use this connection's files but cannot "
                              "run commands on the server.");
    // Uses the effective mode, so a kind with fixed access never gets this warning over a leftover
    // choice.
    if (effectiveAccessMode() != ConnectionAccessMode::readWrite)
        return QStringLiteral("On, but Access refuses writes from automation, so every command is refused until "
                              "Access is Read and write.");
    const QString commandsFolder = abbreviatingHome(OrvelPaths::logs() + QStringLiteral("/Commands"));
    return QStringLiteral("On, for this computer only: the orvel CLI and AI agents over MCP can run any command on "
                          "this server as ") +
           execLoginName() +
           QStringLiteral(", without a prompt. Your other devices keep their own setting. Each one is recorded in "
                          "the Automation Log, with its full output in ") +
           commandsFolder + QLatin1Char('.');
}

void ConnectionForm::endTemporaryExec() {
    // Only a stored connection has an ID that a grant can be tied to. The form's own end time is
    // cleared in both cases.
    if (m_editing) TemporaryGrants::end(TemporaryGrants::Scope::exec(m_editing->id()));
    setTemporaryExecUntil(std::nullopt);
}

// The marker alone is not enough: after a change to a kind that does not allow asking, it may
// still be set but no longer counts.
bool ConnectionForm::asksForLogin() const {
    return m_credentialID && *m_credentialID == askWhenConnectingID() && allowsAskWhenConnecting(m_kind);
}

// Generated accessors: one per state member, each silent on an equal value.
void ConnectionForm::setKind(ConnectionKind value) {
    if (m_kind == value) return;
    // Changes the kind alone. Port, TLS mode and name keep their values unless a caller or
    // listener runs applyDefaultPort, applyDefaultTLSMode and autoFillName.
    m_kind = value;
    Q_EMIT kindChanged();
}

void ConnectionForm::setName(const QString& value) {
    if (m_name == value) return;
    m_name = value;
    Q_EMIT nameChanged();
}

void ConnectionForm::setWorkspaceID(const std::optional<QUuid>& value) {
    if (m_workspaceID == value) return;
    m_workspaceID = value;
    Q_EMIT workspaceIDChanged();
}

void ConnectionForm::setCredentialID(const std::optional<QUuid>& value) {
    if (m_credentialID == value) return;
    // Holds a credential's ID or the askWhenConnectingID marker, so a lookup may find no record
    // for it.
    m_credentialID = value;
    Q_EMIT credentialIDChanged();
}

void ConnectionForm::setTunnelID(const std::optional<QUuid>& value) {
    if (m_tunnelID == value) return;
    m_tunnelID = value;
    Q_EMIT tunnelIDChanged();
}

void ConnectionForm::setIsCreatingTunnel(bool value) {
    if (m_isCreatingTunnel == value) return;
    m_isCreatingTunnel = value;
    Q_EMIT isCreatingTunnelChanged();
}

void ConnectionForm::setIsCreatingCredential(bool value) {
    if (m_isCreatingCredential == value) return;
    m_isCreatingCredential = value;
    Q_EMIT isCreatingCredentialChanged();
}

void ConnectionForm::setAutoFilledName(const QString& value) {
    if (m_autoFilledName == value) return;
    m_autoFilledName = value;
    Q_EMIT autoFilledNameChanged();
}

void ConnectionForm::setIconSymbol(const QString& value) {
    if (m_iconSymbol == value) return;
    m_iconSymbol = value;
    Q_EMIT iconSymbolChanged();
}

void ConnectionForm::setIconColorIndex(qint64 value) {
    if (m_iconColorIndex == value) return;
    m_iconColorIndex = value;
    Q_EMIT iconColorIndexChanged();
}

void ConnectionForm::setIconUsesCustomColor(bool value) {
    if (m_iconUsesCustomColor == value) return;
    m_iconUsesCustomColor = value;
    Q_EMIT iconUsesCustomColorChanged();
}

void ConnectionForm::setIconCustomColor(const QColor& value) {
    // QColor compares the colour model as well, so the same shade given as HSV instead of RGB
    // counts as a change.
    if (m_iconCustomColor == value) return;
    m_iconCustomColor = value;
    Q_EMIT iconCustomColorChanged();
}

void ConnectionForm::setIconImageData(const std::optional<QByteArray>& value) {
    // Unset and set-but-empty data are different values here, and moving between them signals.
    if (m_iconImageData == value) return;
    m_iconImageData = value;
    Q_EMIT iconImageDataChanged();
}

void ConnectionForm::setIsShowingIconPicker(bool value) {
    if (m_isShowingIconPicker == value) return;
    m_isShowingIconPicker = value;
    Q_EMIT isShowingIconPickerChanged();
}

void ConnectionForm::setHost(const QString& value) {
    if (m_host == value) return;
    // Kept as typed, blanks included; hostProblem, takeHostAddress and suggestedName each trim
    // their own copy.
    m_host = value;
    Q_EMIT hostChanged();
}

void ConnectionForm::setPort(const QString& value) {
    if (m_port == value) return;
    // Stays text, so that input which is no number can remain in the field while portProblem
    // reports it.
    m_port = value;
    Q_EMIT portChanged();
}

void ConnectionForm::setDatabase(const QString& value) {
    if (m_database == value) return;
    m_database = value;
    Q_EMIT databaseChanged();
}

void ConnectionForm::setPath(const QString& value) {
    if (m_path == value) return;
    m_path = value;
    Q_EMIT pathChanged();
}

void ConnectionForm::setStartupCommand(const QString& value) {
    if (m_startupCommand == value) return;
    m_startupCommand = value;
    Q_EMIT startupCommandChanged();
}

void ConnectionForm::setRegion(const QString& value) {
    if (m_region == value) return;
    m_region = value;
    Q_EMIT regionChanged();
}

void ConnectionForm::setBucket(const QString& value) {
    if (m_bucket == value) return;
    m_bucket = value;
    Q_EMIT bucketChanged();
}

void ConnectionForm::setPrefix(const QString& value) {
    if (m_prefix == value) return;
    m_prefix = value;
    Q_EMIT prefixChanged();
}

void ConnectionForm::setEndpoint(const QString& value) {
    if (m_endpoint == value) return;
    m_endpoint = value;
    Q_EMIT endpointChanged();
}

void ConnectionForm::setPathStyleAddressing(bool value) {
    if (m_pathStyleAddressing == value) return;
    m_pathStyleAddressing = value;
    Q_EMIT pathStyleAddressingChanged();
}

void ConnectionForm::setFtpSecurity(FTPSecurity value) {
    if (m_ftpSecurity == value) return;
    // Saved before the assignment, because the reaction compares the port with the old mode's
    // default.
    const FTPSecurity old = m_ftpSecurity;
    m_ftpSecurity = value;
    Q_EMIT ftpSecurityChanged();
    // Runs after the signal, so listeners hear of the mode before the port. With m_reactionsLive
    // off, a mode can be set without disturbing the port beside it.
    if (m_reactionsLive) ftpSecurityChanged(old, value);
}

void ConnectionForm::setWebdavUsesTLS(bool value) {
    if (m_webdavUsesTLS == value) return;
    const bool old = m_webdavUsesTLS;
    m_webdavUsesTLS = value;
    Q_EMIT webdavUsesTLSChanged();
    // Takes the same order and the same switch as the FTP setter.
    if (m_reactionsLive) webdavSecurityChanged(old, value);
}

void ConnectionForm::setDatabaseTLS(DatabaseTLSMode value) {
    if (m_databaseTLS == value) return;
    // Does not mark the mode as touched; a choice made by the user has to come through
    // setTlsModeBinding.
    m_databaseTLS = value;
    Q_EMIT databaseTLSChanged();
}

void ConnectionForm::setSqlServerAuth(SQLServerAuth value) {
    if (m_sqlServerAuth == value) return;
    m_sqlServerAuth = value;
    Q_EMIT sqlServerAuthChanged();
}

void ConnectionForm::setEntraAccount(const QString& value) {
    if (m_entraAccount == value) return;
    m_entraAccount = value;
    Q_EMIT entraAccountChanged();
}

void ConnectionForm::setEntraTenant(const QString& value) {
    if (m_entraTenant == value) return;
    m_entraTenant = value;
    Q_EMIT entraTenantChanged();
}

void ConnectionForm::setTlsModeTouched(bool value) {
    if (m_tlsModeTouched == value) return;
    // Setting it back to false hands the mode of a new connection back to applyDefaultTLSMode.
    m_tlsModeTouched = value;
    Q_EMIT tlsModeTouchedChanged();
}

void ConnectionForm::setTlsCACertificatePath(const QString& value) {
    if (m_tlsCACertificatePath == value) return;
    m_tlsCACertificatePath = value;
    Q_EMIT tlsCACertificatePathChanged();
}

void ConnectionForm::setTlsClientCertificatePath(const QString& value) {
    if (m_tlsClientCertificatePath == value) return;
    m_tlsClientCertificatePath = value;
    Q_EMIT tlsClientCertificatePathChanged();
}

void ConnectionForm::setTlsClientKeyPath(const QString& value) {
    if (m_tlsClientKeyPath == value) return;
    m_tlsClientKeyPath = value;
    Q_EMIT tlsClientKeyPathChanged();
}

void ConnectionForm::setShare(const QString& value) {
    if (m_share == value) return;
    m_share = value;
    Q_EMIT shareChanged();
}

void ConnectionForm::setDomain(const QString& value) {
    if (m_domain == value) return;
    m_domain = value;
    Q_EMIT domainChanged();
}

void ConnectionForm::setContainer(const QString& value) {
    if (m_container == value) return;
    m_container = value;
    Q_EMIT containerChanged();
}

void ConnectionForm::setPassiveMode(bool value) {
    if (m_passiveMode == value) return;
    m_passiveMode = value;
    Q_EMIT passiveModeChanged();
}

void ConnectionForm::setShowAdvanced(bool value) {
    if (m_showAdvanced == value) return;
    m_showAdvanced = value;
    Q_EMIT showAdvancedChanged();
}

void ConnectionForm::setSelectedTagIDs(const QSet<QUuid>& value) {
    // Sets compare without regard to order, so the same tags picked in another order stay silent.
    if (m_selectedTagIDs == value) return;
    m_selectedTagIDs = value;
    Q_EMIT selectedTagIDsChanged();
}

void ConnectionForm::setAccessMode(ConnectionAccessMode value) {
    if (m_accessMode == value) return;
    // Stored for every kind; readers that need the mode in force ask effectiveAccessMode.
    m_accessMode = value;
    Q_EMIT accessModeChanged();
}

void ConnectionForm::setAutomationExec(bool value) {
    if (m_automationExec == value) return;
    m_automationExec = value;
    Q_EMIT automationExecChanged();
}

void ConnectionForm::setTemporaryExecUntil(const std::optional<QDateTime>& value) {
    // Equal means the same moment, even when written in another time zone. Clearing the value here
    // ends no grant; endTemporaryExec does that.
    if (m_temporaryExecUntil == value) return;
    m_temporaryExecUntil = value;
    Q_EMIT temporaryExecUntilChanged();
}

void ConnectionForm::setIsTesting(bool value) {
    if (m_isTesting == value) return;
    m_isTesting = value;
    Q_EMIT isTestingChanged();
}

void ConnectionForm::setTestResult(const std::optional<ConnectionTestResult>& value) {
    // A second test with an identical result emits nothing, so this signal cannot serve to tell
    // that a test has ended.
    if (m_testResult == value) return;
    m_testResult = value;
    Q_EMIT testResultChanged();
}

void ConnectionForm::setIsShowingTestResult(bool value) {
    if (m_isShowingTestResult == value) return;
    m_isShowingTestResult = value;
    Q_EMIT isShowingTestResultChanged();
}

void ConnectionForm::setPinnedCertSHA256(const std::optional<QString>& value) {
    // An unset pin and an empty text are distinct values.
    if (m_pinnedCertSHA256 == value) return;
    m_pinnedCertSHA256 = value;
    Q_EMIT pinnedCertSHA256Changed();
}

void ConnectionForm::setTrustPrompt(const std::optional<TrustChallenge>& value) {
    if (m_trustPrompt == value) return;
    m_trustPrompt = value;
    Q_EMIT trustPromptChanged();
}

void ConnectionForm::setSaveError(const QString& value) {
    if (m_saveError == value) return;
    m_saveError = value;
    Q_EMIT saveErrorChanged();
}

#include "moc_ConnectionForm.cpp"
