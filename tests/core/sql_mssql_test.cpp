// SQL Server: the ODBC settings handed to FreeTDS (person's values braced, fixed keywords as they
// are, per encryption mode), values that would change what the driver manager reads, and the real
// driver against a loopback port where nothing listens.
#include "SqlExecSupport.h"
#include "sql/sql_mssql.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sql_mssql_test {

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
    p.user = "sa;x";
    p.password = "a;b=c";
    p.database = "shop;Encryption=off";
    p.port = 0;
    p.tlsText = tls;
    p.tls = qx::sql::parseTlsOptions(tls);
    return p;
}

TEST(MssqlSettings, BracedValuesRoundTripAndFixedKeywordsStayBare) {
    EXPECT_EQ(qx::sql::odbcBraced("a;b=c"), "{a;b=c}");
    EXPECT_EQ(qx::sql::odbcBraced(""), "{}");
    EXPECT_EQ(qx::sql::odbcRefused("a;b=c DRIVER=/x.so"), std::nullopt);
    EXPECT_EQ(qx::sql::odbcRefused("x}DRIVER={/x.so"), '}');
    EXPECT_EQ(qx::sql::odbcRefused("{x"), '{');
    EXPECT_EQ(qx::sql::odbcRefused(std::string("x\0y", 3)), '\0');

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
         {{"Encryption", "require"},
          {"ca file", bundle},
          {"check certificate hostname", "yes"},
          {"HostNameInCertificate", "db;Port=1"}}},
        {"verify-ca;ca=/etc/ca;x.pem;servername=name=x",
         {{"Encryption", "require"},
          {"ca file", "/etc/ca"},
          {"check certificate hostname", "yes"},
          {"HostNameInCertificate", "name=x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tls);
        const auto built = qx::sql::odbcSettings(params(c.tls), "/usr/lib/odbc/libtdsodbc.so");
        ASSERT_TRUE(built) << built.error().message();
        const std::string& s = built.value();
        // Every value of the person's appears only braced, never bare.
        EXPECT_EQ(s.rfind("DRIVER={/usr/lib/odbc/libtdsodbc.so};", 0), 0u) << s;
        EXPECT_NE(s.find(";PWD={a;b=c};"), std::string::npos) << s;
        for (const std::string raw : {"=a;b", "=sa;x", "=shop;", "=db;Port"})
            EXPECT_EQ(s.find(raw), std::string::npos) << s;

        std::map<std::string, std::string> expected = {{"DRIVER", "/usr/lib/odbc/libtdsodbc.so"},
                                                       {"Server", "db;Port=1"},
                                                       {"Port", "1433"},
                                                       {"UID", "sa;x"},
                                                       {"PWD", "a;b=c"},
                                                       {"Database", "shop;Encryption=off"},
                                                       {"TDS_Version", "7.4"},
                                                       {"ClientCharset", "UTF-8"}};
        expected.insert(c.tlsKeys.begin(), c.tlsKeys.end());
        std::map<std::string, std::string> got;
        for (auto& [k, v] : parseSettings(s))
            EXPECT_TRUE(got.emplace(k, v).second) << "key twice: " << k << " in " << s;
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
}

// A value that ends its braces early could add keywords: unixODBC ends a braced value at the first
// "}" and takes the last DRIVER it reads, so "x}DRIVER={/path/lib.so" once loaded that library.
// Through the whole connect (the real SQLDriverConnect of unixODBC), a canary library named that
// way in any field must never be loaded; values with ";" and "=" but no brace still reach the
// driver as plain values.
TEST(MssqlSettings, NoValueCanNameAnotherDriverLibrary) {
    // A fresh copy per attempt: a library loaded once stays loaded, and would not mark again.
    int copies = 0;
    const auto freshCanary = [&] {
        const std::string path = std::string(std::getenv("HOME")) + "/canary-" + std::to_string(++copies) + ".so";
        std::filesystem::copy_file(ORVEL_CANARY_LIBRARY, path, std::filesystem::copy_options::overwrite_existing);
        return path;
    };
    const auto loaded = [](const std::string& canary) { return std::filesystem::exists(canary + ".loaded"); };

    // The canary leaves its mark when the driver manager loads it, so its absence below means
    // something: named as the driver, it is loaded.
    {
        const std::string canary = freshCanary();
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string direct = "DRIVER={" + canary + "};Server={127.0.0.1}";
        EXPECT_FALSE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(direct.data()), SQL_NTS,
                                                    nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        ASSERT_TRUE(loaded(canary)) << "the canary does not show when it is loaded";
    }

    const RefusingPort closed;
    struct Case {
        std::string field;  // as the refusal names it
        char shown;
        // Puts the text into the case's field.
        std::function<void(const std::string& text, std::string& host, std::string& user, std::string& password,
                           std::string& database, std::string& tls)>
            place;
    };
    const std::vector<Case> cases = {
        {"password", '}', [](const std::string& t, auto&, auto&, auto& pw, auto&, auto&) { pw = "x}DRIVER={" + t; }},
        {"password", '}',
         [](const std::string& t, auto&, auto&, auto& pw, auto&, auto&) { pw = "x};DRIVER={" + t + "};"; }},
        {"password", '{', [](const std::string& t, auto&, auto&, auto& pw, auto&, auto&) { pw = "{" + t; }},
        {"user name", '}',
         [](const std::string& t, auto&, auto& user, auto&, auto&, auto&) { user = "x}DRIVER={" + t; }},
        {"database", '}', [](const std::string& t, auto&, auto&, auto&, auto& db, auto&) { db = "x}DRIVER={" + t; }},
        {"host", '}', [](const std::string& t, auto& host, auto&, auto&, auto&, auto&) { host = "x}DRIVER={" + t; }},
        {"server name", '}',
         [](const std::string& t, auto&, auto&, auto&, auto&, auto& tls) {
             tls = "verify-full;servername=x}DRIVER={" + t;
         }},
        // A CA file is read before anything else, so this one exists (a real certificate) under a
        // path that carries the same text.
        {"CA file path", '}',
         [](const std::string& t, auto&, auto&, auto&, auto&, auto& tls) {
             const std::filesystem::path ca = std::string(std::getenv("HOME")) + "/x}DRIVER={" + t;
             std::filesystem::create_directories(ca.parent_path());
             std::filesystem::copy_file(selfSignedLoopbackCert(), ca,
                                        std::filesystem::copy_options::overwrite_existing);
             tls = "verify-full;ca=" + ca.string();
         }},
    };
    for (const Case& c : cases) {
        const std::string canary = freshCanary();
        std::string host = "127.0.0.1", user = "sa", password = "pw", database = "master", tls = "disable";
        c.place(canary, host, user, password, database, tls);
        SCOPED_TRACE(c.field + ": " + host + " " + user + " " + password + " " + database + " " + tls);
        const Reply r = take(QXSQLConnect("sqlserver", host.c_str(), user.c_str(), password.c_str(), database.c_str(),
                                          closed.port(), tls.c_str()));
        EXPECT_FALSE(r.ok()) << r.text;
        EXPECT_FALSE(r.has("handle")) << r.text;
        EXPECT_EQ(r.error(), "The " + c.field +
                                 " contains a character that cannot be sent to SQL Server: " + std::string(1, c.shown))
            << r.text;
        EXPECT_EQ(r["hint"], "Check the connection's encryption settings.");
        EXPECT_FALSE(loaded(canary)) << "the canary library was loaded";
    }

    // NUL cannot come through the C interface; inside the core it is refused by name as well.
    ConnectParams nul = params("disable");
    nul.password = std::string("pw\0;Encryption=off", 19);
    const auto refused = qx::sql::odbcSettings(nul, "/x.so");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The password contains a character that cannot be sent to SQL Server: NUL");

    // Delimiters without braces are plain values: the connect goes through the driver manager to
    // FreeTDS, which dials the given port and is refused there.
    const std::string canary = freshCanary();
    const std::string dsn = std::string(std::getenv("HOME")) + "/saved.dsn";
    for (const std::string& value : std::vector<std::string>{"a;DRIVER=" + canary, "b;DSN=x;SAVEFILE=" + dsn, "c=d"}) {
        SCOPED_TRACE(value);
        const Reply r = take(QXSQLConnect("sqlserver", "127.0.0.1", value.c_str(), value.c_str(), value.c_str(),
                                          closed.port(), "disable"));
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.error().find("connection refused"), std::string::npos) << r.text;
    }
    EXPECT_FALSE(loaded(canary)) << "the canary library was loaded";
    EXPECT_FALSE(std::filesystem::exists(dsn));
}

TEST(MssqlDriver, AClosedPortIsRefusedWithTheDefaultHint) {
    const RefusingPort closed;
    const int port = closed.port();
    for (const char* tls : {"disable", "prefer", "verify-full"}) {
        SCOPED_TRACE(tls);
        const auto start = std::chrono::steady_clock::now();
        const Reply r = take(QXSQLConnect("MSSQL", "127.0.0.1", "sa", "Secret;pw=x", "master", port, tls));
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

}  // namespace sql_mssql_test
