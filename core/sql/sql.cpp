// SQL connections: engine families, the table of open connections, connect, close, the
// classification of connect failures and the blanking of passwords in error texts.
#include "guard.h"
#include "main.h"
#include "sql/sql_driver.h"
#include "sql/sqlentra.h"
#include "text.h"

#include <map>

namespace qx::sql {

namespace {

using text::lower;

// Maps a family name to its client. registerSqlDriver writes it and sqlDriver reads it, both under
// mu. The std::less<> comparator lets a string_view be looked up without first building a
// std::string.
struct DriverTable {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers;
};

// Returns the one table of this process. The language guarantees that the static is set up once
// even when several threads make the first call together, so mu only has to protect the map
// inside.
DriverTable& driverTable() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* table = new DriverTable;
    return *table;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // searched text is not replaced again and the loop ends.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Percent-escapes every byte that is neither unreserved nor in `keep`; a blank becomes `blank`.
std::string escape(std::string_view s, std::string_view keep, std::string_view blank) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        // The byte goes through unsigned char so that the shift below yields 0 to 15 for bytes
        // from 0x80 up; a negative char would index outside hex.
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || keep.find(ch) != std::string_view::npos) {
            out += ch;
        } else if (c == ' ') {
            out += blank;
        } else {
            out += '%';
            // High half first, then low half: '@' is 0x40, giving hex[4] and hex[0], so "%40".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Builds the answer of a connect that did not succeed. The texts go in as given, so a caller whose
// error may quote the password has to run it through redact first.
Record failed(std::string_view error, std::string_view hint, std::optional<ErrorKind> kind = std::nullopt) {
    Record r;
    r.add("ok", false).addNonEmpty("error", error).addNonEmpty("hint", hint).addKind(kind);
    return r;
}

using text::containsAny;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Drivers

void registerSqlDriver(std::shared_ptr<Driver> driver) {
    QX_CHECK(driver != nullptr, "no driver to register");
    std::string name(driver->name());
    {
        // The lock covers just the insertion and is released before qx::registerDriver runs, so no
        // foreign code is called while it is held. Registering a second driver under the same name
        // replaces the first.
        std::lock_guard lock(driverTable().mu);
        driverTable().drivers[name] = driver;
    }
    if (driver->listed()) qx::registerDriver(std::move(name));
}

std::string_view Driver::prepareHint() const { return kBuildHint; }

// Hands out a shared pointer copied under the lock, so the driver stays alive for the caller even
// if the table entry is replaced meanwhile. An unregistered family gives null, which callers must
// test.
std::shared_ptr<Driver> sqlDriver(std::string_view family) {
    std::lock_guard lock(driverTable().mu);
    const auto it = driverTable().drivers.find(family);
    return it == driverTable().drivers.end() ? nullptr : it->second;
}

// Has to run before the first connect: until then sqlDriver finds nothing and sqlConnectAuth
// answers that the build has no client for the family.
void registerSqlDrivers() {
    registerSqlDriver(makeMySqlDriver());
    registerSqlDriver(makePostgresDriver());
    registerSqlDriver(makeSqliteDriver());
    registerSqlDriver(makeDuckDbDriver());
    registerSqlDriver(makeSqlServerDriver());
    registerSqlDriver(makeOracleDriver());
    registerSqlDriver(makeClickHouseDriver());
    registerSqlDriver(makeAthenaDriver());
}

// ---------------------------------------------------------------------------------------------
// Table

HandleTable<SqlConn>& sqlTable() {
    // Never destroyed: a worker may still be in a call while the process runs its exit handlers.
    static auto* table = new HandleTable<SqlConn>;
    return *table;
}

// The returned pointer shares ownership, so a caller that looked a connection up can finish with
// it after sqlClose has taken the handle out of the table.
std::shared_ptr<SqlConn> sqlLookup(int64_t handle) { return sqlTable().find(handle); }

// ---------------------------------------------------------------------------------------------
// Words and texts

std::string normEngine(std::string_view engine) {
    // The names returned here are the keys used with sqlDriver, so each must equal the name() of
    // its driver.
    const std::string e = lower(engine);
    if (e == "postgres" || e == "postgresql" || e == "pgx") return "postgres";
    if (e == "sqlserver" || e == "mssql") return "sqlserver";
    if (e == "oracle") return "oracle";
    if (e == "sqlite" || e == "sqlite3") return "sqlite";
    if (e == "duckdb") return "duckdb";
    if (e == "clickhouse") return "clickhouse";
    if (e == "athena" || e == "awsathena") return "athena";
    // There is no "unknown engine" result: an empty or unrecognised name ends up as mysql.
    return "mysql";
}

std::string redact(std::string text, std::string_view secret) {
    // An empty secret has nothing to hide and would match at every position, so the text is
    // returned unchanged.
    if (text.empty() || secret.empty()) return text;
    // Client libraries may quote the password as it stands or inside a URL, so each spelling is
    // blanked. For "p@ss word" the forms are the plain text, "p%40ss+word", "p@ss%20word" and
    // "p%40ss%20word".
    const std::string forms[] = {
        std::string(secret), escape(secret, "", "+"),  // URL query component
        escape(secret, "$&+:=@", "%20"),               // URL path segment
        escape(secret, "$&+,;=", "%20"),               // password of URL user information
    };
    for (const auto& form : forms) replaceAll(text, form, "xxxxx");
    return text;
}

// Turns a client's connect error into a kind and a hint by looking for known phrases. None means
// the caller keeps its default hint.
std::optional<Classification> classifyConnectError(std::string_view error, std::string_view mode) {
    // With encryption switched off a TLS explanation cannot apply, whatever words the error
    // contains.
    if (mode == kTlsDisable) return std::nullopt;
    // The error is lower-cased once here, so any phrase added to the lists below must be written
    // in lower case to match.
    const std::string e = lower(error);
    if (containsAny(e, {"server refused tls", "does not support tls", "does not support ssl",
                        "first record does not look like a tls", "server does not support encryption",
                        "tls handshake failed", "handshake failure", "ora-12547", "ora-12560", "ora-28860",
                        // libcurl (ClickHouse, Athena) speaking TLS to a plain port
                        "wrong version number",
                        // MariaDB Connector/C when TLS is enforced and the server has none
                        "ssl is required, but the server does not support it"}))
        return Classification{ErrorKind::TlsUnavailable,
                              "The server does not offer encryption. In the connection's Encryption setting choose "
                              "Prefer (encrypted when the server offers it) or Off."};
    // Certificate phrases count only in the mode that asks for full verification, because the hint
    // proposes Require as the way to go on without it.
    if (mode == kTlsVerifyFull &&
        containsAny(e, {"x509", "certificate signed by unknown authority", "certificate is not valid for",
                        "unable to verify", "failed to verify certificate", "certificate verify failed",
                        "tls: bad certificate", "certificate has expired", "hostnameincertificate",
                        // MariaDB Connector/C's verification failures ("TLS/SSL error: self-signed ...")
                        "tls/ssl error",
                        // libpq's name check ("server certificate for "x" does not match host name "y"")
                        "does not match host name",
                        // libcurl (ClickHouse, Athena)
                        "ssl certificate problem"}))
        return Classification{ErrorKind::TlsVerifyFailed,
                              "The server's certificate could not be verified. Supply the CA that signed it, or "
                              "choose Require to encrypt without verifying."};
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Connect and close

Record sqlConnectAuth(const std::string& engine, const std::string& host, const std::string& user,
                      const std::string& password, const std::string& database, int port, const std::string& tls,
                      const std::string& entra) {
    const std::string family = normEngine(engine);

    // Three outcomes: an error for a spec that could not be read, a value holding nothing when no
    // Entra sign-in was asked for, and a value holding the spec.
    auto spec = parseEntraSpec(entra);
    if (!spec) return failed(spec.error().message(), "");
    const bool withEntra = spec.value().has_value();
    // Tested ahead of the build's own limit, so that a MySQL connection is told the sign-in does
    // not fit its engine rather than pointed to a SQL Server login.
    if (withEntra && family != "sqlserver") return failed("Microsoft Entra sign-in is for SQL Server connections", "");
    // FreeTDS has no access-token login, so a token could not reach the server: say so before
    // anything is shown to the person.
    if (withEntra)
        return failed("Microsoft Entra sign-in is not available in this build: its SQL Server client cannot pass a "
                      "Microsoft Entra token.",
                      "Use a SQL Server login for this connection.");

    ConnectParams params;
    params.family = family;
    params.host = host;
    params.user = withEntra ? std::string() : user;
    params.password = withEntra ? std::string() : password;
    params.database = database;
    params.port = port;
    // The raw text is kept beside the parsed options because not every driver reads it as TLS
    // settings: Athena takes its S3 output location from it.
    params.tlsText = tls;
    params.tls = parseTlsOptions(tls);
    params.entra = withEntra;

    const auto driver = sqlDriver(family);
    if (!driver) return failed(redact("no database client for " + family + " in this build", password), kBuildHint);
    auto connector = driver->prepare(params);
    // A driver's message may repeat what it was given, so the password is blanked before the text
    // leaves. The hint comes from the driver, which can override the common build hint.
    if (!connector) return failed(redact(connector.error().message(), password), driver->prepareHint());

    const auto pool = Pool::make(std::move(connector.value()), PoolLimits{});
    const auto ctx = Context::withTimeout(kPingLimit);
    // The ping is what proves host and login, bounded by kPingLimit. No handle exists yet, so on
    // failure closing the pool is the whole cleanup.
    if (const Failure pingFailed = pool->ping(*ctx)) {
        pool->close();
        // Classification reads the message before redaction. A password such as "tls" would
        // otherwise be blanked out of the very phrases being searched for.
        const auto cls = classifyConnectError(pingFailed->message(), params.tls.mode);
        return failed(redact(pingFailed->message(), password), cls ? std::string_view(cls->hint) : kDefaultConnectHint,
                      cls ? std::optional<ErrorKind>(cls->kind) : std::nullopt);
    }

    auto conn = std::make_shared<SqlConn>();
    conn->db = pool;
    conn->engine = family;
    conn->secret = password;
    // The connection enters the table once it is complete, so no lookup can see a half-filled one.
    // From here the handle is the caller's way to it, until sqlClose.
    const int64_t handle = sqlTable().add(std::move(conn));
    Record ok;
    ok.add("ok", true).addNonEmpty("handle", handle);
    return ok;
}

void sqlClose(int64_t handle) {
    // Removing the entry comes first: new lookups fail from now on, and a second close of the same
    // handle gets null and returns.
    const auto conn = sqlTable().remove(handle);
    if (!conn) return;
    // Both calls are made before conn->mu is taken, so work that holds the lock is told to end
    // before this thread waits for it.
    conn->interrupt();
    conn->stopAllSide();
    {
        std::lock_guard lock(conn->mu);
        // The session is given up while the pool still works; the pool is closed last.
        conn->dropSession();
    }
    conn->db->close();
}

}  // namespace qx::sql

extern "C" QX_API char* QXSQLConnectAuth(const char* engine, const char* host, const char* user, const char* password,
                                         const char* database, int port, const char* tls, const char* entraJSON) {
    // The arguments are converted inside the lambda, so a failure while copying them passes
    // through the guard as well instead of crossing the C boundary.
    return qx::guardChar([&] {
        return qx::sql::sqlConnectAuth(qx::argText(engine), qx::argText(host), qx::argText(user), qx::argText(password),
                                       qx::argText(database), port, qx::argText(tls), qx::argText(entraJSON));
    });
}

extern "C" QX_API char* QXSQLConnect(const char* engine, const char* host, const char* user, const char* password,
                                     const char* database, int port, const char* tls) {
    // Shares sqlConnectAuth with the longer entry point, so both give the same answers, hints and
    // redaction.
    return qx::guardChar([&] {
        return qx::sql::sqlConnectAuth(qx::argText(engine), qx::argText(host), qx::argText(user), qx::argText(password),
                                       qx::argText(database), port, qx::argText(tls), "");
    });
}

extern "C" QX_API void QXSQLClose(int64_t handle) {
    qx::guardVoid([&] { qx::sql::sqlClose(handle); });
}
