// Microsoft Entra sign-in settings of SQL Server connections (the last argument of
// QXSQLConnectAuth).
#pragma once

#include "errors.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace qx::sql {

struct EntraSpec {
    nlohmann::json settings;  // the object as given
};

// Blank text: none (sign in with user and password). Text that is not a JSON object:
// "unreadable sign-in settings: <why>". Otherwise the settings.
Result<std::optional<EntraSpec>> parseEntraSpec(std::string_view text);

}  // namespace qx::sql
