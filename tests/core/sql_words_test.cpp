// SQL connection texts that need no server: the TLS option text, engine words, password blanking,
// classification, sign-in settings, the files TLS options name, and failure causes.
#include "netcause.h"
#include "qx.h"
#include "sql/sql_driver.h"
#include "sql/sql_tls.h"
#include "sql/sqlentra.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace sql_words_test {

namespace {

using namespace qx::sql;
namespace fs = std::filesystem;

// The first field is the option text to parse; the rest are the values expected from it. The
// read-only switch is checked by a table of its own.
struct TlsCase {
    const char* text;
    const char* mode;
    const char* ca;
    const char* servername;
    const char* cert;
    const char* key;
};

// Parsing has no failure result: an empty or unknown mode becomes "prefer". The weaker-sounding
// words "verify" and "verify-ca" are raised to "verify-full", so a request for verification is not
// lowered to plain encryption.
TEST(SqlTlsText, ModesAndKeys) {
    // In "ca=x;require" the first part holds "=", so the mode stays at its default, and the later
    // "require" is just an unknown key with an empty value. In "require;servername=x;servername="
    // the last entry wins although it is empty, which clears the name.
    const TlsCase cases[] = {
        {"", "prefer", "", "", "", ""},
        {"disable", "disable", "", "", "", ""},
        {"OFF", "disable", "", "", "", ""},
        {"false", "disable", "", "", "", ""},
        {"plain", "disable", "", "", "", ""},
        {"require", "require", "", "", "", ""},
        {"Required", "require", "", "", "", ""},
        {"true", "require", "", "", "", ""},
        {"verify-full", "verify-full", "", "", "", ""},
        {"verify-ca", "verify-full", "", "", "", ""},
        {"verify", "verify-full", "", "", "", ""},
        // The library's stored spelling never drops verification.
        {"verifyFull", "verify-full", "", "", "", ""},
        {"prefer", "prefer", "", "", "", ""},
        {"nonsense", "prefer", "", "", "", ""},
        // The mode is only the first part, and only without "=".
        {"ca=x;require", "prefer", "x", "", "", ""},
        {";require", "prefer", "", "", "", ""},
        {"mode=require", "prefer", "", "", "", ""},
        // Trimmed parts, empty ones skipped, keys lower-cased, later key wins, unknown ignored.
        {" verify-ca ; CA = /a.pem ;; servername= db.example ; cert=c.pem;key=k.pem;ca=/b.pem;foo=bar", "verify-full",
         "/b.pem", "db.example", "c.pem", "k.pem"},
        // A value splits at its first "="; a key without "=" has an empty value.
        {"prefer;ca=a=b;key", "prefer", "a=b", "", "", ""},
        {"require;servername=x;servername=", "require", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // The trace adds the input text to each failure below, as the five comparisons do not
        // print it themselves.
        SCOPED_TRACE(c.text);
        const TlsOptions o = parseTlsOptions(c.text);
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.ca, c.ca);
        EXPECT_EQ(o.servername, c.servername);
        EXPECT_EQ(o.cert, c.cert);
        EXPECT_EQ(o.key, c.key);
    }
    // "readonly" (the app writes readonly=1, also alone for the file engines) opens every
    // connection of the handle read-only; it never takes the place of the mode.
    const std::pair<const char*, bool> readOnly[] = {
        {"readonly=1", true},
        {"require;readonly=1", true},
        {" verify-full ; ReadOnly = TRUE ", true},
        {"readonly=0", false},
        {"readonly", false},
        {"prefer", false},
        {"readonly=1;readonly=0", false},
        {"", false},
    };
    // "1" and "TRUE" switch it on, with case and surrounding blanks ignored. A bare "readonly" has
    // an empty value and stays off, and in "readonly=1;readonly=0" the later entry wins.
    for (const auto& [text, on] : readOnly) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseTlsOptions(text).readOnly, on);
    }
    // The only part holds "=", so it is not read as a mode and the default applies.
    EXPECT_EQ(parseTlsOptions("readonly=1").mode, "prefer");
    EXPECT_EQ(parseTlsOptions("require;readonly=1").mode, "require");
}

// Words are matched without regard to case. An empty or unknown word maps to "mysql" instead of
// failing, so a misspelt engine shows no error at this step.
TEST(SqlEngines, WordsMapToFamilies) {
    const std::pair<const char*, const char*> cases[] = {
        {"PostgreSQL", "postgres"},   {"postgres", "postgres"}, {"PGX", "postgres"},
        {"SQLite3", "sqlite"},        {"sqlite", "sqlite"},     {"MSSQL", "sqlserver"},
        {"sqlserver", "sqlserver"},   {"oracle", "oracle"},     {"DuckDB", "duckdb"},
        {"clickhouse", "clickhouse"}, {"AwsAthena", "athena"},  {"athena", "athena"},
        {"mysql", "mysql"},           {"MariaDB", "mysql"},     {"", "mysql"},
        {"nonsense", "mysql"},
    };
    for (const auto& [word, family] : cases) EXPECT_EQ(normEngine(word), family) << word;
}

// A driver or URL parser may echo the password in an escaped spelling, so blanking only the raw
// text would leave it readable in an error message.
TEST(SqlRedact, BlanksTheSecretInAllFourForms) {
    const std::string secret = "p@ss:/%&? w";
    const std::string raw = secret;
    // In the query form every special character is escaped and a space becomes "+".
    const std::string query = "p%40ss%3A%2F%25%26%3F+w";
    // In the path form "@", ":" and "&" stay as they are, while "/", "%" and "?" are escaped and a
    // space becomes "%20".
    const std::string path = "p@ss:%2F%25&%3F%20w";
    // The user-info form differs from the path form in escaping "@" and ":" too, since both are
    // separators in that part of a URL.
    const std::string userinfo = "p%40ss%3A%2F%25&%3F%20w";
    // Each form appears twice in the text, so replacing only the first occurrence would fail.
    for (const auto& form : {raw, query, path, userinfo}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(redact("login as '" + form + "' failed; again " + form, secret),
                  "login as 'xxxxx' failed; again xxxxx");
    }
    // Two different spellings in one text must both go, while the rest of the URL stays intact.
    EXPECT_EQ(redact("postgres://u:" + userinfo + "@h/db?password=" + query, secret),
              "postgres://u:xxxxx@h/db?password=xxxxx");
    // Nothing to blank, or nothing to blank with.
    EXPECT_EQ(redact("no secret here", secret), "no secret here");
    // An empty secret has to be handled apart, because an empty search string matches at every
    // position.
    EXPECT_EQ(redact("password s3cret", ""), "password s3cret");
    EXPECT_EQ(redact("", secret), "");
    // A secret without special characters has one form.
    EXPECT_EQ(redact("user hunter2 and hunter2", "hunter2"), "user xxxxx and xxxxx");
}

// The message alone does not decide the kind. "certificate verify failed" is a verification
// failure under "verify-full" but stays unclassified under "require", and a missing-SSL message
// means nothing special when the mode is "disable".
TEST(SqlClassify, TlsPhrasesByMode) {
    struct Case {
        const char* error;
        const char* mode;
        std::optional<qx::ErrorKind> kind;
    };
    const auto unavailable = qx::ErrorKind::TlsUnavailable;
    const auto verify = qx::ErrorKind::TlsVerifyFailed;
    const Case cases[] = {
        {"server does not support SSL, but SSL was required", "require", unavailable},
        {"server does not support SSL, but SSL was required", "disable", std::nullopt},
        {"remote error: tls: handshake failure", "prefer", unavailable},
        {"TLS/SSL error: SSL is required, but the server does not support it", "verify-full", unavailable},
        {"TLS requested but server does not support TLS", "require", unavailable},
        {"ORA-12560: TNS:protocol adapter error", "require", unavailable},
        {"SSL error: certificate verify failed", "verify-full", verify},
        {"SSL error: certificate verify failed", "require", std::nullopt},
        {"TLS/SSL error: self-signed certificate in certificate chain", "verify-full", verify},
        {"TLS/SSL error: self-signed certificate in certificate chain", "prefer", std::nullopt},
        {"x509: certificate signed by unknown authority", "verify-full", verify},
        {"server certificate for \"localhost\" does not match host name \"db\"", "verify-full", verify},
        {"server certificate for \"localhost\" does not match host name \"db\"", "require", std::nullopt},
        {"password authentication failed for user \"u\"", "verify-full", std::nullopt},
        {"connection refused", "require", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.error) + " / " + c.mode);
        const auto got = classifyConnectError(c.error, c.mode);
        // This has to stop the test on a mismatch, since the lines below dereference both
        // optionals. When both are empty there is no kind or hint to compare, and the loop moves
        // on.
        ASSERT_EQ(got.has_value(), c.kind.has_value());
        if (!got) continue;
        EXPECT_EQ(got->kind, *c.kind);
        // The hint depends only on the kind, not on the wording of the error or the mode.
        EXPECT_EQ(got->hint, *c.kind == unavailable
                                 ? "The server does not offer encryption. In the connection's Encryption setting "
                                   "choose Prefer (encrypted when the server offers it) or Off."
                                 : "The server's certificate could not be verified. Supply the CA that signed it, or "
                                   "choose Require to encrypt without verifying.");
    }
}

// There are three outcomes to tell apart: blank text succeeds with an empty optional, a JSON
// object succeeds with settings, and anything else is an error. Callers must therefore check ok()
// first and then whether a value is present.
TEST(SqlEntra, SettingsText) {
    for (const char* blank : {"", "   ", "\n\t"}) {
        const auto r = parseEntraSpec(blank);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r.value().has_value());
    }
    const auto present = parseEntraSpec(R"({"mode":"deviceCode","login":"a@b.example"})");
    ASSERT_TRUE(present.ok());
    ASSERT_TRUE(present.value().has_value());
    EXPECT_EQ(present.value()->mode, qx::sql::EntraMode::DeviceCode);
    EXPECT_EQ(present.value()->login, "a@b.example");
    // The first two are valid JSON but not objects; the third does not parse at all. Only the
    // common prefix of the message is compared.
    for (const char* bad : {"[1,2]", "\"deviceCode\"", "{not json"}) {
        const auto r = parseEntraSpec(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message().rfind("unreadable sign-in settings: ", 0), 0u) << r.error().message();
    }
}

// A temporary folder with a CA, a client certificate and key it signed, and a stranger's key.
class TlsFiles : public ::testing::Test {
protected:
    // This runs before each test of the fixture, so every test gets fresh keys. The process id in
    // the folder name keeps test processes running at the same time apart.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("orvel-tls-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        const std::string d = dir_.string();
        // The commands are chained with "&&", so the first failure ends the script. The CA has to
        // come first because signing the client request needs its certificate and key. "-nodes"
        // leaves the keys without a passphrase, so they load without a prompt. other.key is
        // generated on its own and matches no certificate here.
        const std::string script =
            "cd '" + d +
            "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=ca -keyout ca.key -out ca.crt && "
            "openssl req -newkey rsa:2048 -nodes -subj /CN=client -keyout client.key -out client.csr && "
            "openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 -out client.crt && "
            "openssl genpkey -algorithm RSA -out other.key && echo not a certificate > junk.pem";
        // The parentheses make the redirection cover every command in the chain. A failure, for
        // example when the openssl tool is not installed, is fatal and keeps the test body from
        // running.
        ASSERT_EQ(std::system(("(" + script + ") >/dev/null 2>&1").c_str()), 0);
    }
    // GoogleTest calls this even when SetUp failed, so a half-filled folder is removed as well.
    void TearDown() override { fs::remove_all(dir_); }
    // Only the path is built; whether the file exists is not checked, which lets tests name absent
    // files such as none.crt.
    std::string file(const char* name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

TEST_F(TlsFiles, CaFileChecks) {
    // The check returns an error when something is wrong, so false means the file was accepted.
    EXPECT_FALSE(checkCaFile(file("ca.crt")));
    const auto missing = checkCaFile(file("none.crt"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(),
              "the CA certificate could not be read: open " + file("none.crt") + ": no such file or directory");
    // This file opens and reads normally but holds no certificate, which must give a different
    // message from a file that cannot be opened.
    const auto junk = checkCaFile(file("junk.pem"));
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->message(), "the CA certificate file holds no PEM certificates: " + file("junk.pem"));
}

TEST_F(TlsFiles, ClientCertificateChecks) {
    TlsOptions tls;
    EXPECT_FALSE(checkClientCertificate(tls));  // neither: nothing to check
    tls.cert = file("client.crt");
    tls.key = file("client.key");
    EXPECT_FALSE(checkClientCertificate(tls));

    // Runs the check on one pair and returns its message. Success becomes "(none)", so an error
    // that fails to appear shows up as an ordinary text mismatch.
    const auto only = [&](std::string cert, std::string key) {
        TlsOptions t;
        t.cert = std::move(cert);
        t.key = std::move(key);
        const auto e = checkClientCertificate(t);
        return e ? e->message() : std::string("(none)");
    };
    EXPECT_EQ(only(file("client.crt"), ""), "a client certificate needs both the certificate and its key");
    EXPECT_EQ(only("", file("client.key")), "a client certificate needs both the certificate and its key");
    // Both files are valid on their own; the error can come only from comparing the key with the
    // certificate.
    EXPECT_EQ(only(file("client.crt"), file("other.key")),
              "the client certificate could not be loaded: the private key does not match the certificate");
    EXPECT_EQ(only(file("missing.crt"), file("client.key")), "the client certificate could not be loaded: open " +
                                                                 file("missing.crt") + ": no such file or directory");
    EXPECT_EQ(only(file("junk.pem"), file("client.key")),
              "the client certificate could not be loaded: no PEM certificate in " + file("junk.pem"));
}

TEST_F(TlsFiles, BadClientCertificateFailsTheBuildStepWithTheEncryptionHint) {
    // PostgreSQL checks the pair before any network, so the port does not matter.
    char* reply = QXSQLConnectAuth("postgres", "127.0.0.1", "u", "pw", "db", 1,
                                   ("require;cert=" + file("client.crt")).c_str(), "");
    // The reply is a C string that the caller must release with std::free, so it is copied before
    // that.
    const std::string text(reply);
    std::free(reply);
    // The reply is compared as exact text, so the order of the JSON fields matters too. The option
    // text named a certificate but no key.
    EXPECT_EQ(
        text,
        R"({"ok":false,"error":"a client certificate needs both the certificate and its key","hint":"Check the connection's encryption settings."})");
}

// Returns a loopback port where a connection attempt is refused. The address is zero-initialised,
// so the port is 0 and the system picks a free one; getsockname then reads which one it was.
int closedPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);  // bound, never listened: nothing answers there now
    // The socket address stores the port in network byte order, while probeTcp takes an ordinary
    // number.
    return ntohs(a.sin_port);
}

TEST(NetCause, ProbeAndSuffix) {
    EXPECT_EQ(qx::probeTcp("127.0.0.1", closedPort()), qx::NetCause::Refused);
    // The "invalid" top-level domain is reserved and does not resolve, so the probe ends at the
    // name lookup and the port plays no part.
    EXPECT_EQ(qx::probeTcp("no-such-host.invalid", 3306), qx::NetCause::NoSuchHost);

    // No accept call is needed: once the socket listens, the kernel completes the connection
    // itself. The listener has to stay open until the probe has returned.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    EXPECT_EQ(qx::probeTcp("127.0.0.1", ntohs(a.sin_port)), qx::NetCause::None);
    ::close(listener);

    // The cause is appended after a colon and a space, leaving the original message untouched in
    // front.
    EXPECT_EQ(qx::withNetCause("Can't connect to server on '127.0.0.1' (115)", qx::NetCause::Refused),
              "Can't connect to server on '127.0.0.1' (115): connection refused");
    EXPECT_EQ(qx::withNetCause("Unknown server host 'x' (-2)", qx::NetCause::NoSuchHost),
              "Unknown server host 'x' (-2): no such host");
    EXPECT_EQ(qx::withNetCause("x (110)", qx::NetCause::Timeout), "x (110): i/o timeout");
    // A text that already names a cause keeps its words; None adds nothing.
    EXPECT_EQ(qx::withNetCause("dial: Connection refused", qx::NetCause::Refused), "dial: Connection refused");
    EXPECT_EQ(qx::withNetCause("x", qx::NetCause::None), "x");
}

// Closing returns nothing, so the test passes as long as zero, a negative number and an unused
// handle cause no crash. The lookup then confirms that such a handle gives a null pointer.
TEST(SqlClose, UnknownHandlesDoNothing) {
    QXSQLClose(0);
    QXSQLClose(-3);
    QXSQLClose(987654321);
    EXPECT_EQ(sqlLookup(987654321), nullptr);
}

// The second reply shows the order of the checks: mysql with unreadable settings reports the
// settings, not the wrong engine, so parsing comes before the engine check. Both replies are about
// the settings and not about a failed connection.
TEST(SqlConnect, EntraSettingsOnlyForSqlServerAndReadable) {
    const auto reply = [](const char* engine, const char* entra) {
        char* r = QXSQLConnectAuth(engine, "127.0.0.1", "u", "pw", "db", 1, "disable", entra);
        std::string text(r);
        std::free(r);
        return text;
    };
    EXPECT_EQ(reply("postgres", R"({"mode":"deviceCode","login":"a@b.example"})"),
              R"({"ok":false,"error":"Microsoft Entra sign-in is for SQL Server connections"})");
    EXPECT_EQ(reply("mysql", "[\"deviceCode\"]"),
              R"({"ok":false,"error":"unreadable sign-in settings: not a JSON object"})");
}

TEST(SqlDrivers, BuiltInClientsAreRegistered) {
    char* names = QXSQLDrivers();
    const std::string text(names);
    std::free(names);
    // The reply is a comma-separated list. Adding commas around both the list and the name makes
    // only whole names match, at either end too. Further drivers in the list do not disturb the
    // test.
    for (const char* family : {"mysql", "postgres", "sqlite"})
        EXPECT_NE(("," + text + ",").find(std::string(",") + family + ","), std::string::npos) << text;
}

}  // namespace

}  // namespace sql_words_test
