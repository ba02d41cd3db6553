#pragma once

#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// The per-kind settings of a connection, kept as JSON text in its fieldsJSON. Every key is
// optional; absent means "not set" and is never written (not even as null).
struct ConnectionFields {
    std::optional<QString> host;
    std::optional<int> port;
    std::optional<QString> database;
    std::optional<QString> path;
    std::optional<QString> region;
    std::optional<QString> bucket;
    std::optional<QString> prefix;
    std::optional<QString> endpoint;
    std::optional<bool> pathStyleAddressing;
    std::optional<QString> ftpSecurity;
    std::optional<bool> passiveMode;
    std::optional<bool> webdavUsesTLS;
    std::optional<QString> share;
    std::optional<QString> domain;
    std::optional<QString> container;
    std::optional<QString> pinnedCertSHA256;
    std::optional<QString> databaseTLS;
    std::optional<QString> tlsCACertificatePath;
    std::optional<QString> tlsClientCertificatePath;
    std::optional<QString> tlsClientKeyPath;
    std::optional<QString> sqlServerAuth;
    std::optional<QString> entraAccount;
    std::optional<QString> entraTenant;
    std::optional<QString> startupCommand;
    std::optional<bool> asksForLogin;
    std::optional<bool> automationExec;
    // The startup command came from an imported file and the person has not accepted it yet:
    // it is shown but never run until they do.
    std::optional<bool> startupCommandImported;

    // Texts compare exactly; absent differs from any present value.
    bool operator==(const ConnectionFields& other) const = default;

    bool isEmpty() const { return *this == ConnectionFields(); }

    // The fieldsJSON reading: text that is not a JSON object, or any key of the wrong type,
    // gives the empty value. Unknown members are ignored; null counts as absent.
    static ConnectionFields fromJSONText(const QString& fieldsJSON);
    // The fieldsJSON writing: compact, in key order, "/" written as "\/". None when the
    // value cannot be encoded (the caller then keeps the previous text).
    std::optional<QString> toJSONText() const;
    // The same writing, followed by the members of `storedText` (when it is a JSON object) whose
    // names are none of the 27 keys, in their stored order: settings a newer version wrote
    // survive an edit.
    std::optional<QString> toJSONTextKeepingUnknown(const QString& storedText) const;

    // The same keys as a JSON object, for records that nest them. fromJson is strict:
    // none on anything but an object whose known keys all have the right type.
    nlohmann::ordered_json toJson() const;
    static std::optional<ConnectionFields> fromJson(const nlohmann::ordered_json& json);

    // Reading rules for absent or unrecognised values.
    FTPSecurity ftpSecurityMode() const { return readFTPSecurity(ftpSecurity); }
    DatabaseTLSMode databaseTLSMode() const { return readDatabaseTLS(databaseTLS); }
    SQLServerAuth sqlServerAuthMode() const { return readSQLServerAuth(sqlServerAuth); }
    std::optional<int> portOrDefault(ConnectionKind kind) const { return port ? port : defaultPort(kind); }
    bool passiveModeOn() const { return passiveMode.value_or(true); }
    bool webdavUsesTLSOn() const { return webdavUsesTLS.value_or(true); }

    // Calls f(key, member) for each of the 27 keys in declaration order.
    template <typename Self, typename F>
    static void forEachKey(Self& self, F&& f) {
        f("host", self.host);
        f("port", self.port);
        f("database", self.database);
        f("path", self.path);
        f("region", self.region);
        f("bucket", self.bucket);
        f("prefix", self.prefix);
        f("endpoint", self.endpoint);
        f("pathStyleAddressing", self.pathStyleAddressing);
        f("ftpSecurity", self.ftpSecurity);
        f("passiveMode", self.passiveMode);
        f("webdavUsesTLS", self.webdavUsesTLS);
        f("share", self.share);
        f("domain", self.domain);
        f("container", self.container);
        f("pinnedCertSHA256", self.pinnedCertSHA256);
        f("databaseTLS", self.databaseTLS);
        f("tlsCACertificatePath", self.tlsCACertificatePath);
        f("tlsClientCertificatePath", self.tlsClientCertificatePath);
        f("tlsClientKeyPath", self.tlsClientKeyPath);
        f("sqlServerAuth", self.sqlServerAuth);
        f("entraAccount", self.entraAccount);
        f("entraTenant", self.entraTenant);
        f("startupCommand", self.startupCommand);
        f("asksForLogin", self.asksForLogin);
        f("automationExec", self.automationExec);
        f("startupCommandImported", self.startupCommandImported);
    }
};
