#pragma once

#include "workspace/scan/CredentialScanner.h"

#include <optional>

// Scanners tied to no framework: connection URLs in any configuration or source file, Java and
// Android properties, Google and Firebase files, AWS shared credentials, fastlane Appfiles and
// well-known token formats.

class PropertiesScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("properties"); }
    bool applies(const QString& fileName, const QString& path) const override;
    // Android signing passwords, one S3 account at most, then loose secrets (not ticked).
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    // key=value lines ("=" only), values unquoted; a later key wins.
    static ScanText::Variables properties(const QString& text);
};

// Firebase API keys of GoogleService-Info.plist (XML or binary) and google-services.json, and the
// private key of a GCP service-account file.
class FirebaseGCPScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("firebase-gcp"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    // The API key of a property list's bytes, XML or binary; a binary list of more than a few
    // thousand objects is not read.
    static QList<ScanFinding> plistFindings(const QByteArray& bytes, const QString& path);
};

// One S3 account per profile of ~/.aws/credentials or ~/.aws/config.
class AWSSharedCredentialsScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("aws-ini"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
};

// The Apple ID and team of a fastlane Appfile.
class FastlaneAppfileScanner : public CredentialScanner {
public:
    QString id() const override { return QStringLiteral("fastlane-appfile"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    // The first line's KEY("value") argument.
    static std::optional<QString> appfileValue(const QString& text, const QString& key);
};

class TokenPatternScanner : public CredentialScanner {
public:
    struct TokenPattern {
        const char* title;
        const char* service;
        const char* expression;  // compiled case-sensitive
        bool ticked;
    };
    // In the order they are tried; the private-key block is the last.
    static const QList<TokenPattern>& patterns();
    static const QStringList& testPathWords();
    static const QSet<QString>& textExts();
    static const QSet<QString>& specialNames();
    QString id() const override { return QStringLiteral("token-patterns"); }
    bool applies(const QString& fileName, const QString& path) const override;
    // Each token once per file (by service and value). Private-key blocks are not reported in
    // test, example, fixture and docs paths, where they are mostly samples.
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
    static bool isTestPath(const QString& path);
};

class GenericConnectionURLScanner : public CredentialScanner {
public:
    static const QSet<QString>& exts();
    // scheme://user[:password]@host[:port][/database]; a URL without a login does not match.
    static QString urlPattern();
    QString id() const override { return QStringLiteral("generic-url"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;
};
