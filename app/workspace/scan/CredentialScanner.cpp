#include "workspace/scan/CredentialScanner.h"

#include "workspace/scan/DotEnvScanner.h"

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

}  // namespace ScanRules

const QSet<QString>& PHPConfigScanner::names() {
    static const QSet<QString> set{
        QStringLiteral("wp-config.php"), QStringLiteral("config.php"),      QStringLiteral("configuration.php"),
        QStringLiteral("settings.php"),  QStringLiteral("database.php"),    QStringLiteral("db.php"),
        QStringLiteral("secrets.php"),   QStringLiteral("credentials.php"), QStringLiteral("constants.php")};
    return set;
}

bool PHPConfigScanner::applies(const QString& fileName, const QString& path) const {
    if (path.contains(QLatin1String("/Aws/")) || path.contains(QLatin1String("/vendor/"))) return false;
    const QString name = ScanText::lower(fileName);
    return names().contains(name) ||
           (name.endsWith(QLatin1String(".php")) && ScanText::lower(path).contains(QLatin1String("/config/")));
}

bool DotNetAppSettingsScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return (name.startsWith(QLatin1String("appsettings")) && fileName.endsWith(QLatin1String(".json"))) ||
           name == QLatin1String("web.config") || name == QLatin1String("app.config");
}

bool RailsDatabaseYMLScanner::applies(const QString& fileName, const QString& path) const {
    return fileName == QLatin1String("database.yml") && path.contains(QLatin1String("config/"));
}

bool DjangoSettingsScanner::applies(const QString& fileName, const QString&) const {
    return fileName == QLatin1String("settings.py");
}

bool DockerComposeScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return name == QLatin1String("docker-compose.yml") || name == QLatin1String("docker-compose.yaml") ||
           name == QLatin1String("compose.yml") || name == QLatin1String("compose.yaml");
}

bool NodeConfigScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return name.startsWith(QLatin1String("knexfile")) || name == QLatin1String("ormconfig.json") ||
           name == QLatin1String("ormconfig.js");
}

bool PropertiesScanner::applies(const QString& fileName, const QString&) const {
    return fileName.endsWith(QLatin1String(".properties"));
}

bool FirebaseGCPScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return name == QLatin1String("google-services.json") || name == QLatin1String("googleservice-info.plist") ||
           (name.startsWith(QLatin1String("serviceaccount")) && name.endsWith(QLatin1String(".json"))) ||
           name.contains(QLatin1String("firebase-adminsdk"));
}

bool AWSSharedCredentialsScanner::applies(const QString& fileName, const QString& path) const {
    return (fileName == QLatin1String("credentials") || fileName == QLatin1String("config")) &&
           path.contains(QLatin1String(".aws"));
}

bool FastlaneAppfileScanner::applies(const QString& fileName, const QString&) const {
    return fileName == QLatin1String("Appfile");
}

const QSet<QString>& TokenPatternScanner::textExts() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* w :
             {"env", "yml",   "yaml", "json", "toml", "ini",  "conf", "cfg",    "properties", "txt",    "md", "js",
              "ts",  "jsx",   "tsx",  "mjs",  "cjs",  "py",   "rb",   "go",     "php",        "java",   "kt", "kts",
              "cs",  "swift", "m",    "mm",   "sh",   "bash", "zsh",  "gradle", "tf",         "tfvars", "xml"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return set;
}

const QSet<QString>& TokenPatternScanner::specialNames() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* w : {"cartfile", "cartfile.private", "podfile", ".netrc", ".npmrc", ".pgpass",
                              ".git-credentials", ".dockercfg", "appfile", "matchfile"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return set;
}

bool TokenPatternScanner::applies(const QString& fileName, const QString&) const {
    return specialNames().contains(ScanText::lower(fileName)) || textExts().contains(ScanText::typeWord(fileName));
}

const QSet<QString>& GenericConnectionURLScanner::exts() {
    static const QSet<QString> set = [] {
        QSet<QString> s;
        for (const char* w : {"env", "yml", "yaml", "json", "js", "ts", "php", "rb", "py", "go", "toml", "ini", "conf",
                              "cs", "properties"})
            s.insert(QString::fromLatin1(w));
        return s;
    }();
    return set;
}

bool GenericConnectionURLScanner::applies(const QString& fileName, const QString&) const {
    return exts().contains(ScanText::typeWord(fileName));
}

bool PHPCredentialScanner::applies(const QString& fileName, const QString&) const {
    return ScanText::lower(fileName).endsWith(QLatin1String(".php"));
}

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
