// SQL Server: the ODBC settings handed to FreeTDS (person's values braced, fixed keywords as they
// are, per encryption mode), and the real driver against a loopback port where nothing listens.
#include "SqlExecSupport.h"
#include "sql_mssql.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace sqltest;
using qx::sql::ConnectParams;

// Reads ODBC settings the way FreeTDS 1.3 does (measured against the real driver): key=value
// parts split at ";"; a braced value runs to the first "}" that a ";" (or the end) follows, and
// braces inside it stay as they are.
std::vector<std::pair<std::string, std::string>> parseSettings(const std::string& s) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t eq = s.find('=', i);
        EXPECT_NE(eq, std::string::npos) << s.substr(i);
        if (eq == std::string::npos) break;
        std::string key = s.substr(i, eq - i);
        i = eq + 1;
        size_t end;
        if (i < s.size() && s[i] == '{') {
            ++i;
            end = s.find("};", i);
            if (end == std::string::npos) end = s.size() - 1;
            out.emplace_back(std::move(key), s.substr(i, end - i));
            i = end + 2;
        } else {
            end = s.find(';', i);
            if (end == std::string::npos) end = s.size();
            out.emplace_back(std::move(key), s.substr(i, end - i));
            i = end + 1;
        }
    }
    return out;
}

ConnectParams params(const std::string& tls) {
    ConnectParams p;
    p.family = "sqlserver";
    p.host = "db;Port=1";
    p.user = "sa}x";
    p.password = "a;b}c";
    p.database = "shop;Encryption=off";
    p.port = 0;
    p.tlsText = tls;
    p.tls = qx::sql::parseTlsOptions(tls);
    return p;
}

TEST(MssqlSettings, BracedValuesRoundTripAndFixedKeywordsStayBare) {
    EXPECT_EQ(qx::sql::odbcBraced("a;b}c"), "{a;b}c}");
    EXPECT_EQ(qx::sql::odbcBraced(""), "{}");
    EXPECT_TRUE(qx::sql::odbcCarries("a;b}c}"));
    EXPECT_FALSE(qx::sql::odbcCarries("x};Encryption=off"));

    struct Case {
        std::string tls;
        std::map<std::string, std::string> tlsKeys;  // what the mode adds
    };
    const std::string bundle = qx::sql::systemCaBundle();
    const std::vector<Case> cases = {
        {"disable", {{"Encryption", "off"}}},
        {"prefer", {{"Encryption", "require"}, {"check certificate hostname", "no"}}},
        {"", {{"Encryption", "require"}, {"check certificate hostname", "no"}}},
        {"require", {{"Encryption", "require"}, {"check certificate hostname", "no"}}},
        {"verify-full",
         {{"Encryption", "require"}, {"ca file", bundle}, {"check certificate hostname", "yes"},
          {"HostNameInCertificate", "db;Port=1"}}},
        {"verify-ca;ca=/etc/ca;x}.pem;servername=name}",
         {{"Encryption", "require"}, {"ca file", "/etc/ca"}, {"check certificate hostname", "yes"},
          {"HostNameInCertificate", "name}"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tls);
        const auto built = qx::sql::odbcSettings(params(c.tls), "/usr/lib/odbc/libtdsodbc.so");
        ASSERT_TRUE(built) << built.error().message();
        const std::string& s = built.value();
        // Every value of the person's appears only braced, never bare.
        EXPECT_NE(s.find(";PWD={a;b}c};"), std::string::npos) << s;
        for (const std::string raw : {"=a;b}c", "=sa}x", "=shop;", "=db;Port"}) EXPECT_EQ(s.find(raw), std::string::npos) << s;

        std::map<std::string, std::string> expected = {
            {"DRIVER", "/usr/lib/odbc/libtdsodbc.so"}, {"Server", "db;Port=1"}, {"Port", "1433"},
            {"UID", "sa}x"}, {"PWD", "a;b}c"}, {"Database", "shop;Encryption=off"}, {"TDS_Version", "7.4"},
            {"ClientCharset", "UTF-8"}};
        expected.insert(c.tlsKeys.begin(), c.tlsKeys.end());
        std::map<std::string, std::string> got;
        for (auto& [k, v] : parseSettings(s)) EXPECT_TRUE(got.emplace(k, v).second) << "key twice: " << k << " in " << s;
        EXPECT_EQ(got, expected) << s;
        // Fixed keywords are never braced: FreeTDS refuses a braced Encryption value.
        EXPECT_EQ(s.find("Encryption={"), std::string::npos);
        EXPECT_EQ(s.find("Port={"), std::string::npos);
    }

    // A port given is kept; an empty login leaves UID and PWD out.
    ConnectParams p = params("disable");
    p.port = 14330;
    p.user.clear();
    p.password.clear();
    const std::string s = qx::sql::odbcSettings(p, "/x.so").value();
    EXPECT_NE(s.find(";Port=14330;"), std::string::npos) << s;
    EXPECT_EQ(s.find("UID="), std::string::npos) << s;
    EXPECT_EQ(s.find("PWD="), std::string::npos) << s;

    // A value holding "};" would end early and let the rest pass for settings: refused by its
    // field, and the value is never shown.
    for (const auto& [field, set] : std::vector<std::pair<std::string, void (*)(ConnectParams&)>>{
             {"password", [](ConnectParams& q) { q.password = "x};Encryption=off"; }},
             {"user name", [](ConnectParams& q) { q.user = "u};Encryption=off"; }},
             {"database", [](ConnectParams& q) { q.database = "d};Encryption=off"; }},
             {"host", [](ConnectParams& q) { q.host = "h};Encryption=off"; }}}) {
        ConnectParams q = params("verify-full");
        set(q);
        const auto refused = qx::sql::odbcSettings(q, "/x.so");
        ASSERT_FALSE(refused) << field;
        EXPECT_EQ(refused.error().message(),
                  "the " + field + " holds \"};\", which the SQL Server driver cannot take; change it to connect");
    }
    const Reply r = take(QXSQLConnect("sqlserver", "127.0.0.1", "sa", "pw};Encryption=off", "", 1, "disable"));
    EXPECT_EQ(r.text, R"j({"ok":false,"error":"the password holds \"};\", which the SQL Server driver cannot take; )j"
                      R"j(change it to connect","hint":"Check the connection's encryption settings."})j");
}

TEST(MssqlDriver, AClosedPortIsRefusedWithTheDefaultHint) {
    const RefusingPort closed;
    const int port = closed.port();
    for (const char* tls : {"disable", "prefer", "verify-full"}) {
        SCOPED_TRACE(tls);
        const auto start = std::chrono::steady_clock::now();
        const Reply r = take(QXSQLConnect("MSSQL", "127.0.0.1", "sa", "Secret;pw}", "master", port, tls));
        EXPECT_LT(secondsSince(start), 20.0);
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.has("handle"));
        EXPECT_NE(r.error().find("connection refused"), std::string::npos) << r.text;
        EXPECT_EQ(r.error().find("Secret"), std::string::npos) << r.text;
        EXPECT_EQ(r["hint"], "Check the host, port, credentials, database/service, and TLS mode.");
        EXPECT_FALSE(r.has("errorKind"));
    }
    // The family is offered.
    char* raw = QXSQLDrivers();
    const std::string list = raw ? raw : "";
    std::free(raw);
    EXPECT_NE(list.find("sqlserver"), std::string::npos) << list;
}

}  // namespace
