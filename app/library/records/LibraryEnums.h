#pragma once

#include "library/records/ConnectionKind.h"

#include <QString>

#include <optional>

// The closed vocabularies the library's records keep as short texts. Each is stored as its
// case name; fromStored<E>() reads a text exactly, and read*() applies the type's fall-back
// where a model attribute or a field is read (never an error).

// How far automation may change data through a connection.
enum class ConnectionAccessMode { readWrite, agentsReadOnly, readOnly };

// The in-memory status of an open connection.
enum class ConnectionStatus { connected, connecting, idle, warning, error };

enum class CredentialType { usernamePassword, sshKey, accessKeySecret, apiToken };

// How a jump host signs in.
enum class SSHTunnelAuth { password, privateKey };

enum class FTPSecurity { ftpsExplicit, ftpsImplicit, plain };

enum class DatabaseTLSMode { prefer, disable, require, verifyFull };

enum class SQLServerAuth { sqlLogin, entraInteractive, entraDeviceCode, entraAzureCLI, entraServicePrincipal };

template <>
const QList<ConnectionAccessMode>& allCases<ConnectionAccessMode>();
template <>
const QList<ConnectionStatus>& allCases<ConnectionStatus>();
template <>
const QList<CredentialType>& allCases<CredentialType>();
template <>
const QList<SSHTunnelAuth>& allCases<SSHTunnelAuth>();
template <>
const QList<FTPSecurity>& allCases<FTPSecurity>();
template <>
const QList<DatabaseTLSMode>& allCases<DatabaseTLSMode>();
template <>
const QList<SQLServerAuth>& allCases<SQLServerAuth>();

QString storedForm(ConnectionAccessMode mode);
QString storedForm(ConnectionStatus status);
QString storedForm(CredentialType type);
QString storedForm(SSHTunnelAuth auth);
QString storedForm(FTPSecurity security);
QString storedForm(DatabaseTLSMode mode);
QString storedForm(SQLServerAuth auth);

template <>
std::optional<ConnectionAccessMode> fromStored<ConnectionAccessMode>(const QString& text);
template <>
std::optional<ConnectionStatus> fromStored<ConnectionStatus>(const QString& text);
template <>
std::optional<CredentialType> fromStored<CredentialType>(const QString& text);
template <>
std::optional<SSHTunnelAuth> fromStored<SSHTunnelAuth>(const QString& text);
template <>
std::optional<FTPSecurity> fromStored<FTPSecurity>(const QString& text);
// Also accepts the spellings other parts of the program use: "verify-full", "verify-ca" and
// "verify" as verifyFull.
template <>
std::optional<DatabaseTLSMode> fromStored<DatabaseTLSMode>(const QString& text);
// Also accepts "sql" as sqlLogin and the core's mode texts ("interactive", "deviceCode",
// "azureCLI", "servicePrincipal") as the matching Entra mode.
template <>
std::optional<SQLServerAuth> fromStored<SQLServerAuth>(const QString& text);

// Readers with fall-backs. An access text naming no mode reads as the most restrictive one,
// readOnly, so a damaged record never widens what automation may do; "" stays readWrite.
ConnectionAccessMode readAccessMode(const QString& accessModeRaw);
ConnectionStatus readStatus(const QString& statusRaw);
CredentialType readCredentialType(const QString& typeRaw);
SSHTunnelAuth readTunnelAuth(const QString& authRaw);
FTPSecurity readFTPSecurity(const std::optional<QString>& field);
// Absent or empty reads as prefer; any other text naming no mode reads as verifyFull, so a
// damaged field never silently drops verification.
DatabaseTLSMode readDatabaseTLS(const std::optional<QString>& field);
SQLServerAuth readSQLServerAuth(const std::optional<QString>& field);

QString title(ConnectionAccessMode mode);
QString title(CredentialType type);
QString title(FTPSecurity security);
QString title(SQLServerAuth auth);

// The status line: the detail when not empty, else the status's own text.
QString statusText(ConnectionStatus status);
QString statusText(const QString& statusRaw, const QString& statusDetail);

QString description(DatabaseTLSMode mode);
// The description's text before the first " · ".
QString label(DatabaseTLSMode mode);
QString summaryPhrase(DatabaseTLSMode mode);
// What the connection core reads for the mode ("prefer", "disable", "require", "verify-full").
QString coreTLSText(DatabaseTLSMode mode);

// The Entra sign-in mode the core receives; none for a plain SQL login.
std::optional<QString> coreModeText(SQLServerAuth auth);
bool usesEntraAccount(SQLServerAuth auth);
bool usesCredential(SQLServerAuth auth);

// The connection's display name followed by the sentence for its mode; "" for readWrite.
QString accessModeExplanation(const QString& displayName, ConnectionAccessMode mode, bool forAutomation);

namespace nlohmann {
template <>
struct adl_serializer<ConnectionAccessMode> : StoredEnumSerializer<ConnectionAccessMode> {};
template <>
struct adl_serializer<ConnectionStatus> : StoredEnumSerializer<ConnectionStatus> {};
template <>
struct adl_serializer<CredentialType> : StoredEnumSerializer<CredentialType> {};
template <>
struct adl_serializer<SSHTunnelAuth> : StoredEnumSerializer<SSHTunnelAuth> {};
template <>
struct adl_serializer<FTPSecurity> : StoredEnumSerializer<FTPSecurity> {};
template <>
struct adl_serializer<DatabaseTLSMode> : StoredEnumSerializer<DatabaseTLSMode> {};
template <>
struct adl_serializer<SQLServerAuth> : StoredEnumSerializer<SQLServerAuth> {};
}  // namespace nlohmann
