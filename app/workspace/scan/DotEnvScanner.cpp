#include "workspace/scan/DotEnvScanner.h"

#include "workspace/scan/WorkspaceScanEngine.h"

namespace dotenv_detail {

QStringList names(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* n : list) out << QString::fromLatin1(n);
    return out;
}

// The value of the first of `keys` that the file assigns (even when empty).
std::optional<QString> firstPresent(const QStringList& keys, const ScanText::Variables& vars) {
    for (const QString& key : keys)
        if (auto v = vars.value(key)) return v;
    return std::nullopt;
}

}  // namespace dotenv_detail

const QStringList& DotEnvScanner::urlVariables() {
    static const QStringList list =
        dotenv_detail::names({"DATABASE_URL", "DB_URL", "DATABASE_CONNECTION_URL", "MYSQL_URL", "POSTGRES_URL"});
    return list;
}

const QStringList& DotEnvScanner::handledVariables() {
    static const QStringList list = dotenv_detail::names(
        {"DB_PASSWORD", "DB_PASS", "DATABASE_PASSWORD", "AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY", "AWS_SECRET",
         "AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY", "S3_SECRET_KEY", "S3_ACCESS_KEY", "ASC_KEY_ID", "ASC_KEY_FILEPATH"});
    return list;
}

bool DotEnvScanner::applies(const QString& fileName, const QString&) const {
    if (fileName != QLatin1String(".env") && !fileName.startsWith(QLatin1String(".env."))) return false;
    const QString lowered = ScanText::lower(fileName);
    for (const QString& word : WorkspaceScanEngine::exampleWords())
        if (lowered.contains(word)) return false;
    return true;
}

ScanText::Variables DotEnvScanner::variables(const QString& text) {
    ScanText::Variables vars;
    for (const QString& line : ScanText::lines(text)) {
        if (line.startsWith(u'#')) continue;
        const auto assignment = ScanText::splitAssignment(line);
        if (!assignment) continue;
        vars.set(ScanText::upper(assignment->key), WorkspaceScanEngine::unquote(assignment->value));
    }
    return vars;
}

QList<ScanFinding> DotEnvScanner::scan(const QString& text, const QString& fileName, const QString& path) const {
    const ScanText::Variables vars = variables(text);
    QList<ScanFinding> out;
    if (vars.isEmpty()) return out;

    for (const QString& name : urlVariables()) {
        const auto value = vars.value(name);
        if (!value) continue;
        std::optional<ScanFinding> f = WorkspaceScanEngine::parseConnectionURL(*value);
        if (!f) continue;
        f->source = path;
        f->title = f->fields.database.value_or(name);
        f->subtitle = f->databaseSummary();
        out.append(*f);
    }

    if (const auto host = dotenv_detail::firstPresent(dotenv_detail::names({"DB_HOST", "DATABASE_HOST"}), vars)) {
        const ConnectionKind kind =
            WorkspaceScanEngine::engineKind(
                dotenv_detail::firstPresent(dotenv_detail::names({"DB_CONNECTION", "DB_DRIVER", "DATABASE_DRIVER"}),
                                            vars))
                .value_or(ConnectionKind::mysql);
        std::optional<int> port;
        if (const auto p = dotenv_detail::firstPresent(dotenv_detail::names({"DB_PORT", "DATABASE_PORT"}), vars))
            port = ScanText::decimal(*p);
        if (!port) port = defaultPort(kind);
        ScanFinding f;
        f.kind = ScanFindingKind::database;
        f.fields.database =
            dotenv_detail::firstPresent(dotenv_detail::names({"DB_DATABASE", "DB_NAME", "DATABASE_NAME"}), vars);
        f.title = f.fields.database.value_or(*host);
        f.source = path;
        f.connectionKind = kind;
        f.fields.host = *host;
        f.fields.port = port;
        f.username =
            dotenv_detail::firstPresent(dotenv_detail::names({"DB_USERNAME", "DB_USER", "DATABASE_USER"}), vars);
        f.secretValue =
            dotenv_detail::firstPresent(dotenv_detail::names({"DB_PASSWORD", "DB_PASS", "DATABASE_PASSWORD"}), vars);
        f.subtitle = f.databaseSummary();
        f.selectedByDefault = true;
        out.append(f);
    }

    if (auto s3 = WorkspaceScanEngine::cloudStorageFinding(vars, path)) out.append(*s3);

    if (const auto keyId = dotenv_detail::firstPresent(
            dotenv_detail::names({"ASC_KEY_ID", "APP_STORE_CONNECT_API_KEY_KEY_ID"}), vars)) {
        ScanFinding f;
        f.kind = ScanFindingKind::secret;
        f.title = QStringLiteral("App Store Connect API key");
        f.subtitle = QStringLiteral("key ") + *keyId;
        if (const auto issuer = vars.value(QStringLiteral("ASC_ISSUER_ID")))
            f.subtitle += QStringLiteral(" · issuer ") + *issuer;
        f.source = path;
        f.secretValue = dotenv_detail::firstPresent(
                            dotenv_detail::names({"ASC_KEY_FILEPATH", "APP_STORE_CONNECT_API_KEY_FILEPATH"}), vars)
                            .value_or(*keyId);
        f.service = QStringLiteral("app-store-connect");
        f.envVar = QStringLiteral("ASC_KEY_ID");
        f.selectedByDefault = false;
        out.append(f);
    }

    for (const auto& [name, value] : vars.entries()) {
        if (value.isEmpty() || handledVariables().contains(name)) continue;
        if (!ScanRules::looksLikeSecretName(name) || value.size() < ScanRules::minimumSecretLength) continue;
        ScanFinding f;
        f.kind = ScanFindingKind::secret;
        f.title = name;
        f.subtitle = QStringLiteral("from ") + fileName;
        f.source = path;
        f.secretValue = value;
        const QStringList parts = name.split(u'_', Qt::SkipEmptyParts);
        if (!parts.isEmpty()) f.service = ScanText::lower(parts.first());
        f.envVar = name;
        f.selectedByDefault = false;
        out.append(f);
    }
    return out;
}
