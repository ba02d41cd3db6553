#pragma once

#include <string>

namespace qx::sql {

// The name libpq is loaded by, for tests of a machine without it: takes effect when set before
// the process's first PostgreSQL connection. Not exported from the core's shared library.
void setPqLibraryForTesting(std::string name);

}  // namespace qx::sql
