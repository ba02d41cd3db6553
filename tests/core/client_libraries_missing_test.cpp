// A machine without the client libraries that load with their first use (libpq, libmariadb,
// libcurl, libssh, libgit2): every connection or Git call that needs one fails with an error that names
// the library, each time it is tried, rather than the process failing to start or ending at its
// first call into the library.
#include "SqlExecSupport.h"
#include "curl_library.h"
#include "git/git_library.h"
#include "ssh/ssh_library.h"
#include "sql/sql_my_library.h"
#include "sql/sql_pg_library.h"
#include "sql/sqlentra.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace client_libraries_missing_test {

namespace {

using namespace sqltest;

struct Case {
    const char* what;
    const char* library;  // the first words of the error
    const char* missing;  // the name it was loaded by
    std::function<Reply()> attempt;
};

Reply sqlConnect(const char* engine) {
    return take(QXSQLConnect(engine, "127.0.0.1", "orvel-user", "orvel-pw-1", "db", 1, ""));
}

TEST(ClientLibrariesMissing, EveryConnectionNamesTheLibraryThatCouldNotBeLoaded) {
    qx::sql::setPqLibraryForTesting("libpq-orvel-missing.so");
    qx::sql::setMyLibraryForTesting("libmariadb-orvel-missing.so");
    qx::setCurlLibraryForTesting("libcurl-orvel-missing.so");
    qx::git::setGitLibraryForTesting("libgit2-orvel-missing.so");
    qx::setSshLibraryForTesting("libssh-orvel-missing.so");
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    static std::string folder;
    folder = home;

    const Case cases[] = {
        {"postgres", "libpq", "libpq-orvel-missing.so", [] { return sqlConnect("postgres"); }},
        {"mysql", "libmariadb", "libmariadb-orvel-missing.so", [] { return sqlConnect("mysql"); }},
        {"clickhouse", "libcurl", "libcurl-orvel-missing.so", [] { return sqlConnect("clickhouse"); }},
        {"athena", "libcurl", "libcurl-orvel-missing.so", [] { return sqlConnect("athena"); }},
        {"ftp", "libcurl", "libcurl-orvel-missing.so",
         [] { return take(QXXferFTPOpen("127.0.0.1", "orvel-user", "orvel-pw-1", "plain", "", 1, 5)); }},
        {"entra scope", "libcurl", "libcurl-orvel-missing.so",
         [] {
             const auto scope = qx::sql::entraScopeFor("https://database.windows.net/");
             Reply r;
             r.json = {{"ok", scope.ok()}, {"error", scope.ok() ? std::string() : scope.error().message()}};
             r.text = r.json.dump();
             return r;
         }},
        {"ssh client", "libssh", "libssh-orvel-missing.so",
         [] { return take(QXSSHClientOpen("127.0.0.1", "orvel-user", "orvel-pw-1", "", "", "", 1, 5)); }},
        {"ssh command", "libssh", "libssh-orvel-missing.so",
         [] {
             return take(QXSSHExec("127.0.0.1", "orvel-user", "orvel-pw-1", "", "", "", "true", "", 1, 5, 5, 1024));
         }},
        {"ssh shell", "libssh", "libssh-orvel-missing.so",
         [] { return take(QXSSHShellOpen("127.0.0.1", "orvel-user", "orvel-pw-1", "", "", "", 1, 80, 24, 5, 0)); }},
        {"sftp", "libssh", "libssh-orvel-missing.so",
         [] { return take(QXXferSFTPOpen("127.0.0.1", "orvel-user", "orvel-pw-1", "", "", "", 1, 5)); }},
        {"git status", "libgit2", "libgit2-orvel-missing.so", [] { return take(QXGitStatus(folder.c_str())); }},
        {"git log", "libgit2", "libgit2-orvel-missing.so", [] { return take(QXGitLog(folder.c_str(), 10)); }},
        {"git diff", "libgit2", "libgit2-orvel-missing.so", [] { return take(QXGitDiff(folder.c_str(), "a.txt")); }},
        {"git fetch", "libgit2", "libgit2-orvel-missing.so",
         [] { return take(QXGitFetch(folder.c_str(), "origin", "", "")); }},
    };
    // The drivers are still offered.
    char* raw = QXSQLDrivers();
    const std::string drivers = "," + std::string(raw ? raw : "") + ",";
    std::free(raw);
    for (const char* engine : {"postgres", "mysql", "clickhouse", "athena"})
        EXPECT_NE(drivers.find("," + std::string(engine) + ","), std::string::npos) << drivers;

    // Twice over: the failed load is the answer each time.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            const Reply r = c.attempt();
            EXPECT_FALSE(r.ok()) << c.what << ": " << r.text;
            EXPECT_EQ(r.error().rfind(std::string(c.library) + " could not be loaded: ", 0), 0u)
                << c.what << ": " << r.text;
            EXPECT_NE(r.error().find(c.missing), std::string::npos) << c.what << ": " << r.text;
            EXPECT_FALSE(r.has("handle")) << c.what << ": " << r.text;
        }
}

}  // namespace

}  // namespace client_libraries_missing_test
