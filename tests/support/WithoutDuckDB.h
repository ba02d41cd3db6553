#pragma once

#include "library/records/ConnectionKind.h"

#include <cstdlib>
#include <cstring>

namespace orveltest {

// This build's core has the DuckDB driver; a test process is tried as a build without it. True
// when the process's driver list lacks DuckDB: replaced here before its first question, or
// already without it.
inline bool driversWithoutDuckDB() {
    return SQLDriverNames::installProcessProvider([] { return ::strdup("postgres,mysql,sqlite"); }) ||
           !SQLDriverNames::process().contains(QStringLiteral("duckdb"));
}

}  // namespace orveltest
