// Statements through the core's C interface, with their replies parsed; for the tests that judge
// the read-only guard against the servers.
#pragma once

#include "qx.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace coresql {

using Json = nlohmann::ordered_json;

// The reply parsed ({} when there was none or it was not JSON, which the test reports).
inline Json take(char* raw) {
    EXPECT_NE(raw, nullptr);
    if (!raw) return Json::object();
    Json j = Json::parse(raw, nullptr, false);
    std::free(raw);
    EXPECT_FALSE(j.is_discarded());
    return j.is_discarded() ? Json::object() : j;
}

// One statement as a query; `stopAtLimit` has the server stop it at the core's row limit.
inline Json run(int64_t h, const std::string& sql, bool stopAtLimit = false) {
    return take(QXSQLQuery(h, sql.c_str(), 1, stopAtLimit ? 1 : 0));
}

}  // namespace coresql
