#pragma once

#include "workspace/scan/ScanFinding.h"
#include "workspace/scan/ScanText.h"

#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>

// One family of project files: whether a file (by its name and its path relative to the scanned
// root) is one of them, and what credentials its text holds. Scanners keep no state and touch
// no file: the engine reads the file once and hands the text to every scanner that claims it.
class CredentialScanner {
public:
    virtual ~CredentialScanner() = default;
    virtual QString id() const = 0;
    virtual bool applies(const QString& fileName, const QString& path) const = 0;
    virtual QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const = 0;
};

namespace WorkspaceScanEngine {

// The fourteen scanners in the order they are asked, built once.
const QList<std::shared_ptr<const CredentialScanner>>& scanners();

}  // namespace WorkspaceScanEngine

namespace ScanRules {

// The pairs with their keys upper-cased, in the same order.
QList<std::pair<QString, QString>> uppercasingKeys(const QList<std::pair<QString, QString>>& pairs);
ScanText::Variables uppercasingKeys(const ScanText::Variables& variables);
// Whether an upper-cased variable name reads like a secret's (the value's length is the
// caller's second test).
bool looksLikeSecretName(const QString& upperName);
constexpr qsizetype minimumSecretLength = 6;

}  // namespace ScanRules

// The scanners whose texts are read by the next ones to land answer no findings yet; their
// file rules are final.
class ConfigFileScannerBase : public CredentialScanner {
public:
    QList<ScanFinding> scan(const QString&, const QString&, const QString&) const override { return {}; }
};

class PHPConfigScanner : public ConfigFileScannerBase {
public:
    static const QSet<QString>& names();
    QString id() const override { return QStringLiteral("php-config"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class DotNetAppSettingsScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("dotnet"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class RailsDatabaseYMLScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("rails"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class DjangoSettingsScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("django"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class DockerComposeScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("docker-compose"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class NodeConfigScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("node"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class PropertiesScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("properties"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class FirebaseGCPScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("firebase-gcp"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class AWSSharedCredentialsScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("aws-ini"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class FastlaneAppfileScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("fastlane-appfile"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class TokenPatternScanner : public ConfigFileScannerBase {
public:
    static const QSet<QString>& textExts();
    static const QSet<QString>& specialNames();
    QString id() const override { return QStringLiteral("token-patterns"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class GenericConnectionURLScanner : public ConfigFileScannerBase {
public:
    static const QSet<QString>& exts();
    QString id() const override { return QStringLiteral("generic-url"); }
    bool applies(const QString& fileName, const QString& path) const override;
};

class PHPCredentialScanner : public ConfigFileScannerBase {
public:
    QString id() const override { return QStringLiteral("php"); }
    bool applies(const QString& fileName, const QString& path) const override;
};
