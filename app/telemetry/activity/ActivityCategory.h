#pragma once

#include "library/records/ConnectionKind.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// What kind of action a row of the activity feed records. Stored as the case name,
// case-sensitive; the declaration order is the order pickers list them in.
enum class ActivityCategory { transfer, file, git, svn, editor, library, query };

template <>
const QList<ActivityCategory>& allCases<ActivityCategory>();
QString storedForm(ActivityCategory category);
// Exactly one of the seven stored forms; nothing for any other text, letter case included.
template <>
std::optional<ActivityCategory> fromStored<ActivityCategory>(const QString& text);

// "Transfers", "Files", ...
QString displayName(ActivityCategory category);
// The symbol drawn beside the category's rows.
QString symbolName(ActivityCategory category);

// JSON: the stored form as a bare string, decoded strictly.
namespace nlohmann {
template <>
struct adl_serializer<ActivityCategory> : StoredEnumSerializer<ActivityCategory> {};
}  // namespace nlohmann
