#pragma once

#include "database/session/SqlEngine.h"
#include "library/records/ConnectionFields.h"

#include <QString>

#include <optional>

// The Microsoft Entra sign-in of a SQL Server connection, written as JSON for the core.
struct SQLEngine::EntraAuthSpec {
    // "interactive", "deviceCode", "azureCLI" or "servicePrincipal".
    QString mode;
    std::optional<QString> login;
    std::optional<QString> tenant;
    // True: the core may only use a sign-in it already holds (callers that must never prompt).
    std::optional<bool> silentOnly;

    bool operator==(const EntraAuthSpec& other) const = default;

    // None for a plain SQL login (also for an absent or unknown sqlServerAuth).
    static std::optional<EntraAuthSpec> fromFields(const ConnectionFields& fields);
    // Compact JSON with "mode" and only the keys that are set; "" when it cannot be encoded.
    QString jsonString() const;
    // None unless the text is an object with a text "mode" and well-typed optional keys.
    static std::optional<EntraAuthSpec> fromJSON(const QString& json);
};

// The parameters of one connect, built from a connection's fields and a login. Never fails:
// values the core could misread leave a problem text, and the session then fails with it
// without calling the core.
struct SQLEngine::ConnectParams {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;
    // The TLS option text; Athena's S3 output location; for the file engines "" (or
    // "readonly=1").
    QString tls;
    std::optional<EntraAuthSpec> entra;
    // A read-only session: the TLS text ends with "readonly=1" (not for Athena).
    bool readOnly = false;
    // Why these parameters must not reach the core; none when they may.
    std::optional<QString> problem;

    ConnectParams() = default;
    // tlsModeOverride replaces the stored mode for this attempt (the fall-back after a TLS
    // failure).
    ConnectParams(const ConnectionFields& fields, const std::optional<QString>& user,
                  const std::optional<QString>& password, std::optional<DatabaseTLSMode> tlsModeOverride,
                  SQLEngine engine, bool readOnly = false);

    // The two problem texts.
    static QString unsafeValueProblem();
    static QString portProblem(qint64 port);
};
