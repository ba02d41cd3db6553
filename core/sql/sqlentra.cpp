#include "sql/sqlentra.h"

namespace qx::sql {

Result<std::optional<EntraSpec>> parseEntraSpec(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    bool allBlank = true;
    for (char c : text)
        if (!blank(c)) allBlank = false;
    if (allBlank) return std::optional<EntraSpec>();

    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return Error(std::string("unreadable sign-in settings: ") + e.what());
    }
    if (!value.is_object()) return Error("unreadable sign-in settings: not a JSON object");
    return std::optional<EntraSpec>(EntraSpec{std::move(value)});
}

}  // namespace qx::sql
