// The core links every client library it speaks through; each answers here.
#include <curl/curl.h>
#include <duckdb.h>
#include <git2.h>
#include <libpq-fe.h>
#include <libsmbclient.h>
#include <libssh/libssh.h>
#include <mysql.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sybdb.h>
// sybdb.h names two status codes SUCCEED and FAIL: give the names back to GoogleTest, for the
// test files compiled after this one in the same unit.
#undef SUCCEED
#undef FAIL
#define SUCCEED() GTEST_SUCCEED()
#define FAIL() GTEST_FAIL()

#include <gtest/gtest.h>

#include <string>

namespace deps_test {

TEST(CoreDeps, EveryClientLibraryIsLinked) {
    EXPECT_GT(PQlibVersion(), 0);
    EXPECT_NE(std::string(mysql_get_client_info()), "");
    EXPECT_NE(std::string(sqlite3_libversion()), "");
    EXPECT_NE(ssh_version(0), nullptr);
    EXPECT_NE(std::string(curl_version()), "");
    int major = 0, minor = 0, rev = 0;
    EXPECT_EQ(git_libgit2_version(&major, &minor, &rev), 0);
    EXPECT_GE(major, 1);
    EXPECT_NE(std::string(OpenSSL_version(OPENSSL_VERSION)), "");
    EXPECT_NE(std::string(dbversion()), "");
    EXPECT_NE(std::string(smbc_version()), "");
}

TEST(CoreDeps, DuckDbAnswersWithJsonBuiltIn) {
    EXPECT_STREQ(duckdb_library_version(), "v1.4.4");
    duckdb_database db = nullptr;
    duckdb_connection con = nullptr;
    ASSERT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
    ASSERT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
    duckdb_result res;
    ASSERT_EQ(duckdb_query(con, "select 42, json_extract('{\"a\":1}','$.a')::varchar", &res), DuckDBSuccess)
        << duckdb_result_error(&res);
    EXPECT_EQ(duckdb_value_int64(&res, 0, 0), 42);
    char* v = duckdb_value_varchar(&res, 1, 0);
    EXPECT_STREQ(v, "1");
    duckdb_free(v);
    duckdb_destroy_result(&res);
    duckdb_disconnect(&con);
    duckdb_close(&db);
}

}  // namespace deps_test
