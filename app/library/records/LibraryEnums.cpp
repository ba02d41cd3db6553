/*
 * Maps the library's enums to and from their stored texts and supplies the wording shown for them.
 * One constant table per enum feeds the helpers caseOf, find and listOf, and a macro builds
 * allCases and storedForm from them. Reading goes in two layers: fromStored reports an unknown
 * text as nullopt, and most read functions then replace that with the type's fall-back. Display
 * and core texts come from the title column or from a switch over the mode.
 */
#include "library/records/LibraryEnums.h"

namespace {

// One row of an enum's table. The stored text is decoded as Latin-1 and so should stay plain
// ASCII, while the title is decoded as UTF-8 and may hold characters such as the middle dot.
template <typename E>
struct Case {
    E value;
    const char* stored;
    const char* title;
};

// In this and the following tables the rows must stand in the enum's declaration order, because
// caseOf uses the enum's number as the row index. Here agentsReadOnly is 1 and so must be the
// second row; swapping rows would store and show the wrong mode without any error.
const Case<ConnectionAccessMode> kAccessModes[] = {
    {ConnectionAccessMode::readWrite, "readWrite", "Read and write"},
    {ConnectionAccessMode::agentsReadOnly, "agentsReadOnly", "Agents read-only"},
    {ConnectionAccessMode::readOnly, "readOnly", "Read-only"},
};

const Case<ConnectionStatus> kStatuses[] = {
    {ConnectionStatus::connected, "connected", "Connected"},
    {ConnectionStatus::connecting, "connecting", "Connecting\u2026"},
    {ConnectionStatus::idle, "idle", "Idle"},
    {ConnectionStatus::warning, "warning", "Needs attention"},
    {ConnectionStatus::error, "error", "Failed"},
};

const Case<CredentialType> kCredentialTypes[] = {
    {CredentialType::usernamePassword, "usernamePassword", "Username & Password"},
    {CredentialType::sshKey, "sshKey", "SSH Private Key"},
    {CredentialType::accessKeySecret, "accessKeySecret", "Access Key & Secret"},
    {CredentialType::apiToken, "apiToken", "API Token"},
};

// The titles are blank because no title function is declared for this enum; only the value and
// stored columns are read.
const Case<SSHTunnelAuth> kTunnelAuths[] = {
    {SSHTunnelAuth::password, "password", ""},
    {SSHTunnelAuth::privateKey, "privateKey", ""},
};

const Case<FTPSecurity> kFTPSecurities[] = {
    {FTPSecurity::ftpsExplicit, "ftpsExplicit", "FTPS \u00b7 Explicit TLS (recommended)"},
    {FTPSecurity::ftpsImplicit, "ftpsImplicit", "FTPS \u00b7 Implicit TLS"},
    {FTPSecurity::plain, "plain", "Plain FTP \u00b7 unencrypted"},
};

// The title column holds the description.
const Case<DatabaseTLSMode> kTLSModes[] = {
    {DatabaseTLSMode::prefer, "prefer", "Prefer \u00b7 encrypted when the server offers it, not verified"},
    {DatabaseTLSMode::disable, "disable", "Off \u00b7 unencrypted"},
    {DatabaseTLSMode::require, "require", "Require \u00b7 encrypted, certificate not verified"},
    {DatabaseTLSMode::verifyFull, "verifyFull", "Verify \u00b7 encrypted, certificate and host name checked"},
};

const Case<SQLServerAuth> kSQLServerAuths[] = {
    {SQLServerAuth::sqlLogin, "sqlLogin", "SQL Server login"},
    {SQLServerAuth::entraInteractive, "entraInteractive", "Microsoft Entra (browser, MFA)"},
    {SQLServerAuth::entraDeviceCode, "entraDeviceCode", "Microsoft Entra (device code)"},
    {SQLServerAuth::entraAzureCLI, "entraAzureCLI", "Microsoft Entra (Azure CLI)"},
    {SQLServerAuth::entraServicePrincipal, "entraServicePrincipal", "Microsoft Entra (service principal)"},
};

// Direct index with no search or bounds check, so the value must be a declared enumerator with its
// row present. A new enumerator needs its row added at the same position.
template <typename E, size_t N>
const Case<E>& caseOf(const Case<E> (&table)[N], E value) {
    return table[static_cast<size_t>(value)];
}

// Compares the whole text and its case: "readOnly" finds a row, "readonly" or an empty text gives
// nullopt.
template <typename E, size_t N>
std::optional<E> find(const Case<E> (&table)[N], const QString& text) {
    for (const auto& c : table)
        if (text == QLatin1String(c.stored)) return c.value;
    return std::nullopt;
}

// Keeps the table's order, which therefore becomes the order of allCases.
template <typename E, size_t N>
QList<E> listOf(const Case<E> (&table)[N]) {
    QList<E> out;
    for (const auto& c : table) out.append(c.value);
    return out;
}

}  // namespace

// Defines allCases and storedForm for one enum. The list is built on the first call and then
// shared, so callers can keep the reference. fromStored is written out per type below because two
// of the enums accept further spellings.
#define ORVEL_ENUM_BASICS(Type, table)                                                                                 \
    template <>                                                                                                        \
    const QList<Type>& allCases<Type>() {                                                                              \
        static const QList<Type> all = listOf(table);                                                                  \
        return all;                                                                                                    \
    }                                                                                                                  \
    QString storedForm(Type value) { return QString::fromLatin1(caseOf(table, value).stored); }

ORVEL_ENUM_BASICS(ConnectionAccessMode, kAccessModes)
ORVEL_ENUM_BASICS(ConnectionStatus, kStatuses)
ORVEL_ENUM_BASICS(CredentialType, kCredentialTypes)
ORVEL_ENUM_BASICS(SSHTunnelAuth, kTunnelAuths)
ORVEL_ENUM_BASICS(FTPSecurity, kFTPSecurities)
ORVEL_ENUM_BASICS(DatabaseTLSMode, kTLSModes)
ORVEL_ENUM_BASICS(SQLServerAuth, kSQLServerAuths)

#undef ORVEL_ENUM_BASICS

template <>
std::optional<ConnectionAccessMode> fromStored<ConnectionAccessMode>(const QString& text) {
    return find(kAccessModes, text);
}
template <>
std::optional<ConnectionStatus> fromStored<ConnectionStatus>(const QString& text) {
    return find(kStatuses, text);
}
template <>
std::optional<CredentialType> fromStored<CredentialType>(const QString& text) {
    return find(kCredentialTypes, text);
}
template <>
std::optional<SSHTunnelAuth> fromStored<SSHTunnelAuth>(const QString& text) {
    return find(kTunnelAuths, text);
}
template <>
std::optional<FTPSecurity> fromStored<FTPSecurity>(const QString& text) {
    return find(kFTPSecurities, text);
}
template <>
std::optional<DatabaseTLSMode> fromStored<DatabaseTLSMode>(const QString& text) {
    // The table's own spelling is tried first, then the aliases. Aliases are only read:
    // "verify-ca" becomes verifyFull, which storedForm writes back as "verifyFull".
    if (auto m = find(kTLSModes, text)) return m;
    if (text == QLatin1String("verify-full") || text == QLatin1String("verify-ca") || text == QLatin1String("verify"))
        return DatabaseTLSMode::verifyFull;
    return std::nullopt;
}
template <>
std::optional<SQLServerAuth> fromStored<SQLServerAuth>(const QString& text) {
    if (auto m = find(kSQLServerAuths, text)) return m;
    if (text == QLatin1String("sql")) return SQLServerAuth::sqlLogin;
    // Matches against coreModeText instead of a second list, so the two cannot drift apart.
    // sqlLogin has no core text and is passed over; "deviceCode" gives entraDeviceCode.
    for (const auto auth : allCases<SQLServerAuth>()) {
        const auto core = coreModeText(auth);
        if (core && text == *core) return auth;
    }
    return std::nullopt;
}

ConnectionAccessMode readAccessMode(const QString& accessModeRaw) {
    // The empty text has to be handled first, since it matches no row and would otherwise end as
    // readOnly. A misspelt "readwrite" does end there.
    if (accessModeRaw.isEmpty()) return ConnectionAccessMode::readWrite;
    return fromStored<ConnectionAccessMode>(accessModeRaw).value_or(ConnectionAccessMode::readOnly);
}

ConnectionStatus readStatus(const QString& statusRaw) {
    return fromStored<ConnectionStatus>(statusRaw).value_or(ConnectionStatus::idle);
}

CredentialType readCredentialType(const QString& typeRaw) {
    return fromStored<CredentialType>(typeRaw).value_or(CredentialType::usernamePassword);
}

// Anything but the exact text "privateKey", including an empty one, reads as password.
SSHTunnelAuth readTunnelAuth(const QString& authRaw) {
    return authRaw == QLatin1String("privateKey") ? SSHTunnelAuth::privateKey : SSHTunnelAuth::password;
}

// Absent and unknown texts both give explicit TLS, so an unencrypted connection results only from
// the exact text "plain".
FTPSecurity readFTPSecurity(const std::optional<QString>& field) {
    if (!field) return FTPSecurity::ftpsExplicit;
    return fromStored<FTPSecurity>(*field).value_or(FTPSecurity::ftpsExplicit);
}

DatabaseTLSMode readDatabaseTLS(const std::optional<QString>& field) {
    // Without this check an empty field would match no mode and turn into verifyFull, demanding a
    // certificate check nobody chose.
    if (!field || field->isEmpty()) return DatabaseTLSMode::prefer;
    return fromStored<DatabaseTLSMode>(*field).value_or(DatabaseTLSMode::verifyFull);
}

// Unlike the TLS reader, this one treats absent, empty and unknown alike: all give sqlLogin.
SQLServerAuth readSQLServerAuth(const std::optional<QString>& field) {
    if (!field) return SQLServerAuth::sqlLogin;
    return fromStored<SQLServerAuth>(*field).value_or(SQLServerAuth::sqlLogin);
}

QString title(ConnectionAccessMode mode) { return QString::fromUtf8(caseOf(kAccessModes, mode).title); }

QString title(CredentialType type) { return QString::fromUtf8(caseOf(kCredentialTypes, type).title); }

QString title(FTPSecurity security) { return QString::fromUtf8(caseOf(kFTPSecurities, security).title); }

QString title(SQLServerAuth auth) { return QString::fromUtf8(caseOf(kSQLServerAuths, auth).title); }

QString statusText(ConnectionStatus status) { return QString::fromUtf8(caseOf(kStatuses, status).title); }

QString statusText(const QString& statusRaw, const QString& statusDetail) {
    if (!statusDetail.isEmpty()) return statusDetail;
    // An unknown status passes through readStatus and shows as "Idle".
    return statusText(readStatus(statusRaw));
}

QString description(DatabaseTLSMode mode) { return QString::fromUtf8(caseOf(kTLSModes, mode).title); }

QString label(DatabaseTLSMode mode) {
    const QString d = description(mode);
    // The separator must match the one in the TLS titles, spaces included. "Require · encrypted,
    // certificate not verified" gives "Require"; a description without the separator is returned
    // whole.
    const qsizetype cut = d.indexOf(QStringLiteral(" \u00b7 "));
    return cut < 0 ? d : d.left(cut);
}

QString summaryPhrase(DatabaseTLSMode mode) {
    switch (mode) {
    case DatabaseTLSMode::prefer:
        return QStringLiteral("TLS if offered");
    case DatabaseTLSMode::disable:
        return QStringLiteral("no TLS");
    case DatabaseTLSMode::require:
        return QStringLiteral("TLS, unverified");
    case DatabaseTLSMode::verifyFull:
        return QStringLiteral("TLS, verified");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers with
    // switch warnings enabled can point out a newly added mode.
    return {};
}

// Only verifyFull differs between the stored and the core spelling; fromStored accepts both, so a
// core text can be read back.
QString coreTLSText(DatabaseTLSMode mode) {
    return mode == DatabaseTLSMode::verifyFull ? QStringLiteral("verify-full") : storedForm(mode);
}

// These texts are also accepted by fromStored, so changing one changes which stored fields can be
// read.
std::optional<QString> coreModeText(SQLServerAuth auth) {
    switch (auth) {
    case SQLServerAuth::sqlLogin:
        return std::nullopt;
    case SQLServerAuth::entraInteractive:
        return QStringLiteral("interactive");
    case SQLServerAuth::entraDeviceCode:
        return QStringLiteral("deviceCode");
    case SQLServerAuth::entraAzureCLI:
        return QStringLiteral("azureCLI");
    case SQLServerAuth::entraServicePrincipal:
        return QStringLiteral("servicePrincipal");
    }
    return std::nullopt;
}

bool usesEntraAccount(SQLServerAuth auth) {
    return auth == SQLServerAuth::entraInteractive || auth == SQLServerAuth::entraDeviceCode;
}

// No mode satisfies both this and usesEntraAccount, and entraAzureCLI satisfies neither, so a
// false result here does not imply an Entra account.
bool usesCredential(SQLServerAuth auth) {
    return auth == SQLServerAuth::sqlLogin || auth == SQLServerAuth::entraServicePrincipal;
}

QString accessModeExplanation(const QString& displayName, ConnectionAccessMode mode, bool forAutomation) {
    switch (mode) {
    case ConnectionAccessMode::readWrite:
        return QString();
    case ConnectionAccessMode::agentsReadOnly:
        return displayName +
               QStringLiteral(" is set to agents read-only: automation can read it but not change it. Ask the person "
                              "with request.create kind grant.write (orvel_request) and a reason, then poll "
                              "request.list for their answer; they can also change Access in the connection editor.");
    case ConnectionAccessMode::readOnly:
        // The flag matters only for readOnly; the agentsReadOnly text addresses automation
        // whatever the flag says.
        if (forAutomation)
            return displayName + QStringLiteral(" is read-only: nothing may change data through it. Change Access in "
                                                "the connection editor to allow writes.");
        return displayName + QStringLiteral(" is read-only. Change Access in the connection editor to allow writes.");
    }
    return QString();
}
