// A machine without the DuckDB library: the driver is still offered, and every DuckDB connection
// (in memory or on a file) fails with an error that names the library, rather than the process
// failing to start or ending at its first DuckDB call.
#include "SqlExecSupport.h"
#include "sql/sql_duckdb_library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace sql_duckdb_missing_test {

namespace {

using namespace sqltest;

TEST(DuckMissingLibrary, EveryConnectionNamesTheLibraryThatCouldNotBeLoaded) {
    qx::sql::setDuckDbLibraryForTesting("libduckdb-orvel-missing.so");
    char* raw = QXSQLDrivers();
    const std::string drivers = raw ? raw : "";
    std::free(raw);
    EXPECT_NE(("," + drivers + ",").find(",duckdb,"), std::string::npos) << drivers;

    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::string file = std::string(home) + "/present.duckdb";
    std::ofstream(file) << "not a database";
    // The in-memory database, a file, and the same again: the failed load is the answer each time.
    for (const std::string& host : {std::string(), file, std::string()}) {
        const Reply r = take(QXSQLConnect("duckdb", host.c_str(), "", "", "", 0, ""));
        EXPECT_FALSE(r.ok()) << r.text;
        EXPECT_EQ(r.error().rfind("DuckDB could not be loaded: ", 0), 0u) << r.text;
        EXPECT_NE(r.error().find("libduckdb-orvel-missing.so"), std::string::npos) << r.text;
        EXPECT_FALSE(r.has("handle")) << r.text;
    }
}

}  // namespace

}  // namespace sql_duckdb_missing_test
