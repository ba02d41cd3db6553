#include "workspace/scan/ConfigFileScanners.h"

#include "common/BoundedJson.h"
#include "workspace/scan/WorkspaceScanEngine.h"

#include <nlohmann/json.hpp>

namespace config_scanners_detail {

std::optional<QString> group1(const std::optional<ScanText::Match>& m) {
    if (!m || m->groups.isEmpty()) return std::nullopt;
    return m->groups.front();
}

// The first match's group 1 of `front`, the key verbatim, then `tail`.
std::optional<QString> keyLookup(const QString& text, const QString& front, const QString& key, const QString& tail) {
    return group1(ScanText::firstMatch(front + key + tail, text));
}

std::optional<int> portOf(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return ScanText::decimal(*text);
}

template <typename T>
std::optional<T> orElse(std::optional<T> first, const std::optional<T>& second) {
    return first ? first : second;
}

}  // namespace config_scanners_detail

namespace csd = config_scanners_detail;

// --- PHP constants ---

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

QList<ScanFinding> PHPConfigScanner::scan(const QString& text, const QString&, const QString& path) const {
    const ScanText::Variables defines = WorkspaceScanEngine::phpDefines(text);
    QList<ScanFinding> out;
    if (defines.isEmpty()) return out;
    // A defined constant counts even when its value is empty.
    const auto value = [&](const char* name) { return defines.value(QString::fromLatin1(name)); };
    const std::optional<QString> database = csd::orElse(value("DB_NAME"), value("DB_DATABASE"));
    if (database) {
        if (const std::optional<QString> hostValue = value("DB_HOST")) {
            QString host = *hostValue;
            int port = 3306;
            if (const qsizetype colon = hostValue->indexOf(u':'); colon >= 0) {
                host = hostValue->left(colon);
                // A socket path after the colon is no port.
                port = ScanText::decimal(hostValue->mid(colon + 1)).value_or(3306);
            }
            ScanFinding f = ScanRules::databaseFinding(ConnectionKind::mysql, host, port, database,
                                                       csd::orElse(value("DB_USER"), value("DB_USERNAME")),
                                                       csd::orElse(value("DB_PASSWORD"), value("DB_PASS")), path);
            f.title = *database;
            out.append(f);
        }
    }
    if (auto s3 = WorkspaceScanEngine::cloudStorageFinding(defines, path)) out.append(*s3);
    return out;
}

// --- .NET connection strings ---

bool DotNetAppSettingsScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return (name.startsWith(QLatin1String("appsettings")) && fileName.endsWith(QLatin1String(".json"))) ||
           name == QLatin1String("web.config") || name == QLatin1String("app.config");
}

QStringList DotNetAppSettingsScanner::connectionStrings(const QString& text, const QString& fileName) {
    QStringList out;
    if (fileName.endsWith(QLatin1String(".json"))) {
        const QByteArray bytes = text.toUtf8();
        const auto json = BoundedJson::parse<nlohmann::ordered_json>(bytes);
        if (!json.is_object()) return out;
        const auto strings = json.find("ConnectionStrings");
        if (strings == json.end() || !strings->is_object()) return out;
        for (const auto& [name, value] : strings->items())
            if (value.is_string()) out << QString::fromStdString(value.get<std::string>());
        return out;
    }
    for (const ScanText::Match& m :
         ScanText::allMatches(QStringLiteral(R"re(connectionString\s*=\s*"([^"]+)")re"), text))
        if (!m.groups.isEmpty() && m.groups.front()) out << *m.groups.front();
    return out;
}

QList<ScanFinding> DotNetAppSettingsScanner::scan(const QString& text, const QString& fileName,
                                                  const QString& path) const {
    QList<ScanFinding> out;
    for (const QString& connection : connectionStrings(text, fileName)) {
        std::optional<ScanFinding> f = WorkspaceScanEngine::parseConnectionString(connection);
        if (!f) continue;
        f->source = path;
        f->title = f->fields.database.value_or(f->fields.host.value_or(QStringLiteral("Connection")));
        f->subtitle = f->databaseSummary();
        out.append(*f);
    }
    return out;
}

// --- Rails ---

bool RailsDatabaseYMLScanner::applies(const QString& fileName, const QString& path) const {
    return fileName == QLatin1String("database.yml") && path.contains(QLatin1String("config/"));
}

std::optional<QString> RailsDatabaseYMLScanner::yamlValue(const QString& text, const QString& key) {
    const auto v = csd::keyLookup(text, QStringLiteral(R"((?m)^\s*)"), key, QStringLiteral(R"(\s*:\s*([^\n#]+))"));
    if (!v) return std::nullopt;
    return ScanText::trimBlanks(*v);
}

QList<ScanFinding> RailsDatabaseYMLScanner::scan(const QString& text, const QString&, const QString& path) const {
    const auto value = [&](const char* key) { return yamlValue(text, QString::fromLatin1(key)); };
    const std::optional<ConnectionKind> kind = WorkspaceScanEngine::engineKind(value("adapter"));
    if (!kind) return {};
    const std::optional<QString> database = value("database");
    if (!database || *kind == ConnectionKind::sqlite) return {};
    std::optional<int> port = csd::portOf(value("port"));
    if (!port) port = defaultPort(*kind);
    std::optional<QString> password = value("password");
    if (password) password = WorkspaceScanEngine::unquote(*password);
    // An embedded-code expression (<%= ENV[…] %>) is no password the file holds.
    if (password && password->startsWith(QLatin1String("<%"))) password.reset();
    ScanFinding f = ScanRules::databaseFinding(*kind, value("host").value_or(QStringLiteral("localhost")), port,
                                               database, value("username"), password, path);
    f.title = *database;
    return {f};
}

// --- Django ---

bool DjangoSettingsScanner::applies(const QString& fileName, const QString&) const {
    return fileName == QLatin1String("settings.py");
}

std::optional<QString> DjangoSettingsScanner::settingValue(const QString& text, const QString& key) {
    return csd::keyLookup(text, QStringLiteral(R"(['"])"), key, QStringLiteral(R"(['"]\s*:\s*['"]([^'"]*)['"])"));
}

QList<ScanFinding> DjangoSettingsScanner::scan(const QString& text, const QString&, const QString& path) const {
    if (!text.contains(QLatin1String("DATABASES"))) return {};
    const auto value = [&](const char* key) { return settingValue(text, QString::fromLatin1(key)); };
    const std::optional<QString> engine = value("ENGINE");
    if (!engine) return {};
    const QStringList parts = engine->split(u'.', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return {};
    const std::optional<ConnectionKind> kind = WorkspaceScanEngine::engineKind(parts.back());
    if (!kind) return {};
    const std::optional<QString> database = value("NAME");
    if (!database || *kind == ConnectionKind::sqlite) return {};
    std::optional<int> port = csd::portOf(value("PORT"));
    if (!port) port = defaultPort(*kind);
    // A HOST written empty stays empty.
    ScanFinding f = ScanRules::databaseFinding(*kind, value("HOST").value_or(QStringLiteral("localhost")), port,
                                               database, value("USER"), value("PASSWORD"), path);
    f.title = *database;
    return {f};
}

// --- Docker Compose ---

bool DockerComposeScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return name == QLatin1String("docker-compose.yml") || name == QLatin1String("docker-compose.yaml") ||
           name == QLatin1String("compose.yml") || name == QLatin1String("compose.yaml");
}

QList<ScanFinding> DockerComposeScanner::scan(const QString& text, const QString&, const QString& path) const {
    const auto variable = [&](const char* name) {
        return csd::group1(
            ScanText::firstMatch(QString::fromLatin1(name) + QStringLiteral(R"(\s*[:=]\s*['"]?([^'"\s]+))"), text));
    };
    const auto published = [&](const char* inner) {
        return csd::portOf(csd::group1(
            ScanText::firstMatch(QStringLiteral(R"((?m)-?\s*['"]?(\d+):)") + QString::fromLatin1(inner), text)));
    };
    QList<ScanFinding> out;
    if (text.contains(QLatin1String("postgres"), Qt::CaseInsensitive)) {
        const std::optional<QString> database = variable("POSTGRES_DB");
        ScanFinding f = ScanRules::databaseFinding(
            ConnectionKind::postgres, QStringLiteral("localhost"), published("5432").value_or(5432), database,
            variable("POSTGRES_USER").value_or(QStringLiteral("postgres")), variable("POSTGRES_PASSWORD"), path);
        f.title = database.value_or(QStringLiteral("postgres"));
        out.append(f);
    }
    if (text.contains(QLatin1String("mysql"), Qt::CaseInsensitive) ||
        text.contains(QLatin1String("mariadb"), Qt::CaseInsensitive)) {
        const std::optional<QString> database = variable("MYSQL_DATABASE");
        ScanFinding f = ScanRules::databaseFinding(
            ConnectionKind::mysql, QStringLiteral("localhost"), published("3306").value_or(3306), database,
            variable("MYSQL_USER").value_or(QStringLiteral("root")),
            csd::orElse(variable("MYSQL_PASSWORD"), variable("MYSQL_ROOT_PASSWORD")), path);
        f.title = database.value_or(QStringLiteral("mysql"));
        out.append(f);
    }
    return out;
}

// --- Node ORMs ---

bool NodeConfigScanner::applies(const QString& fileName, const QString&) const {
    const QString name = ScanText::lower(fileName);
    return name.startsWith(QLatin1String("knexfile")) || name == QLatin1String("ormconfig.json") ||
           name == QLatin1String("ormconfig.js");
}

std::optional<QString> NodeConfigScanner::configValue(const QString& text, const QString& key) {
    return csd::keyLookup(text, QStringLiteral(R"(['"]?)"), key, QStringLiteral(R"(['"]?\s*:\s*['"]([^'"]*)['"])"));
}

QList<ScanFinding> NodeConfigScanner::scan(const QString& text, const QString&, const QString& path) const {
    const auto value = [&](const char* key) { return configValue(text, QString::fromLatin1(key)); };
    const std::optional<ConnectionKind> kind =
        WorkspaceScanEngine::engineKind(csd::orElse(value("client"), value("type")));
    if (!kind || *kind == ConnectionKind::sqlite) return {};
    const QString host = value("host").value_or(QStringLiteral("localhost"));
    // A port written as a bare number is not matched by the quoted-value lookup.
    std::optional<int> port = csd::portOf(value("port"));
    if (!port) port = defaultPort(*kind);
    const std::optional<QString> database = csd::orElse(value("database"), value("dbName"));
    const std::optional<QString> user = value("user");
    if (!database && !user) return {};
    ScanFinding f = ScanRules::databaseFinding(*kind, host, port, database, csd::orElse(user, value("username")),
                                               value("password"), path);
    f.title = database.value_or(host);
    return {f};
}
