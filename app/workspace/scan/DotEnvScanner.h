#pragma once

#include "workspace/scan/CredentialScanner.h"

// Environment files (.env, .env.local, .env.production, …; not their example or template
// copies): database URLs, a DB_ group, an S3 account, an App Store Connect key and loose secrets.
class DotEnvScanner : public CredentialScanner {
public:
    static const QStringList& urlVariables();
    static const QStringList& handledVariables();

    QString id() const override { return QStringLiteral("dotenv"); }
    bool applies(const QString& fileName, const QString& path) const override;
    QList<ScanFinding> scan(const QString& text, const QString& fileName, const QString& path) const override;

    // The file's assignments, names upper-cased, values unquoted; a later one wins.
    static ScanText::Variables variables(const QString& text);
};
