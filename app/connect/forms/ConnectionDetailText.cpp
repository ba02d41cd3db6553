/*
 * Picks the parts that matter for a connection's kind and joins the filled ones with the
 * separator. Server databases are answered before the switch, in one shared form; the other kinds
 * have their own cases. Unset fields pass through filledOrEmpty and are dropped by joinedParts, so
 * the cases need no checks of their own.
 */
#include "connect/forms/ConnectionDetailText.h"

#include "library/records/Credential.h"
#include "library/records/KindFacts.h"
#include "library/records/LibraryEnums.h"

#include <QStringList>

namespace ConnectionDetailText {

namespace {

// Empty parts leave no stray separator: "db1", "" and "no TLS" give "db1 · no TLS".
QString joinedParts(const QStringList& parts) {
    QStringList kept;
    for (const QString& part : parts)
        if (!part.isEmpty()) kept.append(part);
    return kept.join(separator());
}

QString filledOrEmpty(const std::optional<QString>& value) { return value.value_or(QString()); }

QString tlsText(const std::optional<QString>& databaseTLS) {
    switch (readDatabaseTLS(databaseTLS)) {
    case DatabaseTLSMode::prefer:
        return QStringLiteral("TLS if offered");
    case DatabaseTLSMode::disable:
        return QStringLiteral("no TLS");
    case DatabaseTLSMode::require:
        return QStringLiteral("TLS, unverified");
    case DatabaseTLSMode::verifyFull:
        return QStringLiteral("TLS, verified");
    }
    // Reached only by a value outside the four modes.
    return QStringLiteral("TLS, verified");
}

// Prefix followed by the path when the path is set.
QString labelledPath(const QString& label, const ConnectionFields& fields) {
    return joinedParts({label, filledOrEmpty(fields.path)});
}

QString storeLocation(const QString& scheme, const std::optional<QString>& root, const ConnectionFields& fields) {
    QString location = scheme + filledOrEmpty(root);
    if (!filledOrEmpty(fields.prefix).isEmpty()) location += QLatin1Char('/') + *fields.prefix;
    return location;
}

}  // namespace

bool isServerDatabase(ConnectionKind kind) { return kindFacts(kind).serverDatabase; }

QString separator() { return QStringLiteral(" \u00b7 "); }

QString addressText(const ConnectionFields& fields, ConnectionKind kind) {
    const QString host = filledOrEmpty(fields.host);
    if (host.isEmpty()) return QString();
    // Both sides are optionals: for a kind without a default port, a port that is set differs from
    // it and is shown. With a default of 5432, 5433 gives "db1:5433".
    if (!fields.port || fields.port == defaultPort(kind)) return host;
    return host + QLatin1Char(':') + QString::number(*fields.port);
}

QString detailText(ConnectionKind kind, const ConnectionFields& fields, const Credential* credential) {
    const QString address = addressText(fields, kind);
    // The credential may be null; its empty label is then dropped by joinedParts.
    const QString credentialLabel = credential ? credential->label() : QString();
    if (isServerDatabase(kind))
        return joinedParts({address, filledOrEmpty(fields.database), tlsText(fields.databaseTLS)});
    switch (kind) {
    case ConnectionKind::sqlite:
    case ConnectionKind::duckdb:
        // A path that is set wins even when it is empty; the database name is used only when the
        // path is unset.
        if (fields.path) return *fields.path;
        return filledOrEmpty(fields.database);
    case ConnectionKind::athena:
        return joinedParts({QStringLiteral("Athena"), filledOrEmpty(fields.region), filledOrEmpty(fields.database)});
    case ConnectionKind::ssh:
        return address;
    case ConnectionKind::sftp:
        return joinedParts({QStringLiteral("SFTP"), address, filledOrEmpty(fields.path)});
    case ConnectionKind::ftp: {
        const bool plain = fields.ftpSecurity == QStringLiteral("plain");
        return joinedParts(
            {(plain ? QStringLiteral("ftp://") : QStringLiteral("ftps://")) + address, filledOrEmpty(fields.path)});
    }
    case ConnectionKind::webdav:
        return joinedParts(
            {(fields.webdavUsesTLSOn() ? QStringLiteral("https://") : QStringLiteral("http://")) + address,
             filledOrEmpty(fields.path)});
    case ConnectionKind::smb: {
        // A UNC name has no place for a port, so the host is used alone instead of the address.
        // Host "nas", share "media" and path "/films" give "\\nas\media · /films".
        QString unc = QStringLiteral("\\\\") + filledOrEmpty(fields.host);
        if (!filledOrEmpty(fields.share).isEmpty()) unc += QLatin1Char('\\') + *fields.share;
        return joinedParts({unc, filledOrEmpty(fields.path)});
    }
    case ConnectionKind::localFolder:
        return labelledPath(QStringLiteral("Local folder"), fields);
    case ConnectionKind::s3:
        return joinedParts({storeLocation(QStringLiteral("s3://"), fields.bucket, fields), credentialLabel});
    case ConnectionKind::azureBlob:
        return joinedParts({storeLocation(QStringLiteral("azure://"), fields.container, fields), credentialLabel});
    case ConnectionKind::gitRepository:
        return labelledPath(QStringLiteral("Git repository"), fields);
    case ConnectionKind::dynamodb: {
        const QString endpoint = filledOrEmpty(fields.endpoint);
        // A custom endpoint replaces the region instead of standing beside it.
        return joinedParts({QStringLiteral("DynamoDB"), endpoint.isEmpty() ? filledOrEmpty(fields.region) : endpoint});
    }
    case ConnectionKind::svnWorkingCopy:
        return labelledPath(QStringLiteral("Subversion working copy"), fields);
    default:
        break;
    }
    return QString();
}

}  // namespace ConnectionDetailText
