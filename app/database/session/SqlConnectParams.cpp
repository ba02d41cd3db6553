/*
 * Turns saved connection fields, a login and a secret into the flat values a connect is made with.
 * There are three layouts: a database file, Athena, and a networked server with a TLS option text.
 * Input that cannot be passed on is reported through `problem` and not by an exception. For SQL
 * Server the Entra settings are added as a spec of their own, which can be written as JSON and
 * read back.
 */
#include "database/session/SqlConnectParams.h"

#include "common/HomePaths.h"

#include <nlohmann/json.hpp>

namespace {

// From here on an absent field and an empty one look the same.
QString connectParamsText(const std::optional<QString>& value) { return value.value_or(QString()); }

// A value the core's option text would split or cut: ";" separates its parts, a line break
// ends the text for some drivers, and NUL ends the C text.
bool connectParamsUnsafe(const QString& value) {
    for (const QChar c : value)
        if (c == u';' || c == u'\n' || c == u'\r' || c == QChar(u'\0')) return true;
    return false;
}

// Text of nothing but spaces becomes absent, so a blank field leaves no key in the JSON.
std::optional<QString> connectParamsTrimmed(const std::optional<QString>& value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::optional<SQLEngine::EntraAuthSpec> SQLEngine::EntraAuthSpec::fromFields(const ConnectionFields& fields) {
    const SQLServerAuth auth = fields.sqlServerAuthMode();
    const auto mode = coreModeText(auth);
    // A mode without a core text has no spec at all, which leaves `entra` empty for it.
    if (!mode) return std::nullopt;
    EntraAuthSpec spec;
    spec.mode = *mode;
    // An account left in the fields from another mode is not passed on; the tenant is taken in any
    // mode that gets this far.
    if (usesEntraAccount(auth)) spec.login = connectParamsTrimmed(fields.entraAccount);
    spec.tenant = connectParamsTrimmed(fields.entraTenant);
    return spec;
}

QString SQLEngine::EntraAuthSpec::jsonString() const {
    // The ordered type keeps the keys as inserted, so equal specs give equal text. Unset values
    // are left out and not written as null.
    nlohmann::ordered_json json;
    json["mode"] = mode.toStdString();
    if (login) json["login"] = login->toStdString();
    if (tenant) json["tenant"] = tenant->toStdString();
    if (silentOnly) json["silentOnly"] = *silentOnly;
    try {
        return QString::fromStdString(json.dump());
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

std::optional<SQLEngine::EntraAuthSpec> SQLEngine::EntraAuthSpec::fromJSON(const QString& text) {
    // With exceptions turned off, malformed text gives a discarded value, which the object test
    // below refuses.
    const auto json = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    // `json` is const, and its operator[] must not be used with a missing key, so `contains` comes
    // first here and below.
    if (!json.is_object() || !json.contains("mode") || !json["mode"].is_string()) return std::nullopt;
    EntraAuthSpec spec;
    spec.mode = QString::fromStdString(json["mode"].get<std::string>());
    for (const char* key : {"login", "tenant"}) {
        if (!json.contains(key) || json[key].is_null()) continue;
        // A null counts as absent, but a value of the wrong type refuses the whole spec.
        if (!json[key].is_string()) return std::nullopt;
        (std::string_view(key) == "login" ? spec.login : spec.tenant) =
            QString::fromStdString(json[key].get<std::string>());
    }
    if (json.contains("silentOnly") && !json["silentOnly"].is_null()) {
        if (!json["silentOnly"].is_boolean()) return std::nullopt;
        spec.silentOnly = json["silentOnly"].get<bool>();
    }
    return spec;
}

QString SQLEngine::ConnectParams::unsafeValueProblem() {
    return QStringLiteral("The host or a certificate path holds a character (\";\" or a line break) that cannot be "
                          "passed to the database driver.");
}

QString SQLEngine::ConnectParams::portProblem(qint64 port) {
    return QStringLiteral("The port %1 is not between 0 and 65535.").arg(port);
}

SQLEngine::ConnectParams::ConnectParams(const ConnectionFields& fields, const std::optional<QString>& login,
                                        const std::optional<QString>& secret,
                                        std::optional<DatabaseTLSMode> tlsModeOverride, SQLEngine engine,
                                        bool readOnlySession)
    : readOnly(readOnlySession) {
    const DatabaseTLSMode mode = tlsModeOverride.value_or(fields.databaseTLSMode());
    if (engine.usesDatabaseFile()) {
        // `host` carries the file path here. Login, secret and TLS mode play no part, and the
        // function returns before they are read.
        host = expandingTilde(connectParamsText(fields.path));
        port = 0;
        if (readOnly) tls = QStringLiteral("readonly=1");
        // The file path is a C text of its own: only NUL would change which file opens.
        if (host.contains(QChar(u'\0'))) problem = unsafeValueProblem();
        return;
    }
    if (engine == SQLEngine::athena) {
        // The slots are reused: `host` holds the region and `tls` the endpoint. Neither is part of
        // a ";" list here, so only NUL is refused.
        host = connectParamsText(fields.region);
        port = 0;
        user = connectParamsText(login);
        password = connectParamsText(secret);
        database = connectParamsText(fields.database);
        tls = connectParamsText(fields.endpoint);
        if (host.contains(QChar(u'\0')) || tls.contains(QChar(u'\0'))) problem = unsafeValueProblem();
        return;
    }
    host = connectParamsText(fields.host);
    if (fields.port) {
        port = *fields.port;
    } else if (engine == SQLEngine::clickhouse) {
        // Without a saved port the TLS mode picks ClickHouse's HTTPS or HTTP port: `require` and
        // `verifyFull` give 8443, every other mode 8123.
        const bool secure = mode == DatabaseTLSMode::require || mode == DatabaseTLSMode::verifyFull;
        port = secure ? 8443 : 8123;
    } else {
        port = engine.defaultPort();
    }
    user = connectParamsText(login);
    password = connectParamsText(secret);
    database = connectParamsText(fields.database);
    const QString ca = connectParamsText(fields.tlsCACertificatePath);
    const QString cert = connectParamsText(fields.tlsClientCertificatePath);
    const QString key = connectParamsText(fields.tlsClientKeyPath);
    tls = tlsOptionText(mode, ca, host, cert, key);
    // The leading ";" separates this from the TLS options before it; the file case above has
    // nothing before it and needs none.
    if (readOnly) tls += QStringLiteral(";readonly=1");
    if (engine == SQLEngine::sqlserver) entra = EntraAuthSpec::fromFields(fields);
    // These four are what goes into the option text, so one stray ";" would add a part to it.
    // User, password and database travel in members of their own.
    for (const QString* value : std::initializer_list<const QString*>{&host, &ca, &cert, &key})
        if (connectParamsUnsafe(*value)) problem = unsafeValueProblem();
    // A bad character found above keeps its message. A saved port of 70000 is reported here, while
    // 0 passes.
    if (!problem && (port < 0 || port > 65535)) problem = portProblem(port);
}
