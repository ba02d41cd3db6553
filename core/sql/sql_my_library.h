#pragma once

#include <string>

namespace qx::sql {

// The name libmariadb is loaded by, for tests of a machine without it: takes effect when set
// before the process's first MariaDB or MySQL connection. Not exported from the core's shared
// library.
void setMyLibraryForTesting(std::string name);

}  // namespace qx::sql
