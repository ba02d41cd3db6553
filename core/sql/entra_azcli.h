// Tokens from the Azure command-line tool's own sign-in: `az account get-access-token`, run
// without a shell and bounded in time and output.
#pragma once

#include "errors.h"
#include "sql/sql_driver.h"

#include <chrono>
#include <string>

namespace qx::sql::entra {

// The access token az prints for the scope (and tenant, when not empty). A missing az fails
// with a text containing "executable file not found"; az's own refusal is its error output.
Result<std::string> azureCliToken(Context& ctx, const std::string& scope, const std::string& tenant,
                                  std::chrono::milliseconds limit);

}  // namespace qx::sql::entra
