#pragma once

#include "connect/ui/ConnectionKindFields.h"
#include "library/records/LibraryEnums.h"

#include <optional>

// The rows that decide how a connection is protected and signs in: encryption and its help,
// the certificate files, SQL Server sign-in, and the WebDAV and FTP security with their warnings.
namespace ConnectionSecurityRows {

// "Encryption", its help and, for server databases, the advanced link and certificate rows.
QList<KindRow> encryptionRows();
QList<KindRow> sqlServerSignInRows();
KindRow webdavSecurityRow();
KindRow plainHTTPWarningRow();
KindRow ftpSecurityRow();
KindRow plainFTPWarningRow();

QString tlsModeTitle(DatabaseTLSMode mode);
QString tlsModeHelp(DatabaseTLSMode mode);
QString sqlServerAuthHelp(SQLServerAuth auth);
// The modes the Authentication picker lists: without Azure CLI inside an application sandbox.
QList<SQLServerAuth> sqlServerAuthOptions();
// Why the picker shows the mode but does not let it be chosen; none for a mode that works here.
std::optional<QString> sqlServerAuthUnavailableReason(SQLServerAuth auth);

// Makes the widget of a security control, or null for a control that is not one.
QWidget* makeControl(const KindRow& row, ConnectionForm* form, QWidget* parent);

void chooseCACertificate(ConnectionForm* form, QWidget* parent);
// role: "client certificate" or "client key".
void choosePEMFile(ConnectionForm* form, const QString& role, QWidget* parent);

}  // namespace ConnectionSecurityRows
