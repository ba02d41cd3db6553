#pragma once

#include "compare/CompareModel.h"

#include <nlohmann/json.hpp>

// The reply object that tells a client what a comparison found, shared by the verbs that compare.
namespace ComparisonSummary {

// ok, left and right (the two paths), mode, then for a folder its four counts; for a file its
// kind with changedLines and same (text), same (binary, tooLarge) or reason (unreadable).
nlohmann::ordered_json comparisonSummary(const CompareSession& session);

}  // namespace ComparisonSummary
