#pragma once

#include "workspace/scan/CredentialScanner.h"

#include <optional>

// Database settings of common application frameworks, read by fixed keys from the literal text
// of their configuration files: nothing is evaluated and no include is followed. Every lookup
// takes the first match in the whole file, so values may come from different sections.

// PHP constants (define('DB_NAME', '…')) of the usual configuration files: one MySQL database
// and one S3 account at most.
class PHPConfigScanner : public CredentialScanner {
public:
    static const QSet<QString>& names();
    QString id() const override { return QStringLiteral("php-config"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
};

// .NET connection strings: the ConnectionStrings object of appsettings*.json, or the
// connectionString attributes of web.config and app.config.
class DotNetAppSettingsScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("dotnet"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    // The connection strings the file holds, in its own order.
    static QStringList connectionStrings(const QString& text, const QString& fileName);
};

class RailsDatabaseYMLScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("rails"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    // The first "key: value" line's value anywhere in the file, trimmed of blanks.
    static std::optional<QString> yamlValue(const QString& text, const QString& key);
};

class DjangoSettingsScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("django"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    // The first quoted 'KEY': 'value' pair's value, as written (may be empty).
    static std::optional<QString> settingValue(const QString& text, const QString& key);
};

// The environments of Docker Compose services: one PostgreSQL and one MySQL database at most, on
// localhost at their published ports.
class DockerComposeScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("docker-compose"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
};

// knexfile and ormconfig files of Node ORMs.
class NodeConfigScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("node"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    // The first key: 'value' pair's value, the key quoted or not, the value quoted (may be empty).
    static std::optional<QString> configValue(const QString& text, const QString& key);
};
