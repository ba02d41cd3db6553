#pragma once

#include <string>

namespace qx::sql {

// The name the DuckDB library is loaded by, for tests of a machine without it: takes effect when
// set before the process's first DuckDB connection. Not exported from the core's shared library.
void setDuckDbLibraryForTesting(std::string name);

}  // namespace qx::sql
