#include "workspace/scan/CredentialScanner.h"

#include "workspace/scan/ConfigFileScanners.h"
#include "workspace/scan/DotEnvScanner.h"
#include "workspace/scan/PhpCredentialScanner.h"
#include "workspace/scan/UrlTokenScanners.h"

namespace ScanRules {

QList<std::pair<QString, QString>> uppercasingKeys(const QList<std::pair<QString, QString>>& pairs) {
    QList<std::pair<QString, QString>> out;
    out.reserve(pairs.size());
    for (const auto& [key, value] : pairs) out.append({ScanText::upper(key), value});
    return out;
}

ScanText::Variables uppercasingKeys(const ScanText::Variables& variables) {
    ScanText::Variables out;
    for (const auto& [key, value] : uppercasingKeys(variables.entries())) out.set(key, value);
    return out;
}

bool looksLikeSecretName(const QString& upperName) {
    for (const char* end : {"_ID", "_PUBLIC_KEY", "_KEY_ID"})
        if (upperName.endsWith(QLatin1String(end))) return false;
    for (const char* word : {"SECRET", "TOKEN", "PASSWORD", "_PASS", "PRIVATE_KEY", "API_KEY", "APIKEY", "ACCESS_KEY",
                             "CLIENT_SECRET", "_AUTH", "CREDENTIAL", "PASSPHRASE"})
        if (upperName.contains(QLatin1String(word))) return true;
    return upperName.endsWith(QLatin1String("_KEY"));
}

ScanFinding databaseFinding(ConnectionKind kind, const QString& host, std::optional<int> port,
                            std::optional<QString> database, std::optional<QString> user,
                            std::optional<QString> password, const QString& source) {
    ScanFinding f;
    f.kind = ScanFindingKind::database;
    f.source = source;
    f.connectionKind = kind;
    f.fields.host = host;
    f.fields.port = port;
    f.fields.database = std::move(database);
    f.username = std::move(user);
    f.secretValue = std::move(password);
    f.subtitle = f.databaseSummary();
    f.selectedByDefault = true;
    return f;
}

}  // namespace ScanRules

namespace WorkspaceScanEngine {

const QList<std::shared_ptr<const CredentialScanner>>& scanners() {
    // A function-local static: built exactly once, also when two threads ask at once.
    static const QList<std::shared_ptr<const CredentialScanner>> registry{
        std::make_shared<DotEnvScanner>(),
        std::make_shared<PHPConfigScanner>(),
        std::make_shared<DotNetAppSettingsScanner>(),
        std::make_shared<RailsDatabaseYMLScanner>(),
        std::make_shared<DjangoSettingsScanner>(),
        std::make_shared<DockerComposeScanner>(),
        std::make_shared<NodeConfigScanner>(),
        std::make_shared<PropertiesScanner>(),
        std::make_shared<FirebaseGCPScanner>(),
        std::make_shared<AWSSharedCredentialsScanner>(),
        std::make_shared<FastlaneAppfileScanner>(),
        std::make_shared<TokenPatternScanner>(),
        std::make_shared<GenericConnectionURLScanner>(),
        std::make_shared<PHPCredentialScanner>(),
    };
    return registry;
}

}  // namespace WorkspaceScanEngine
