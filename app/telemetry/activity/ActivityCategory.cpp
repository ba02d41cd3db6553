/*
 * Ties each activity category to its stored text, display name and symbol name in one table that
 * serves the lookups in both directions. Going from a category, info() falls back to a default
 * row; going from text, fromStored() reports a miss as no value and leaves the default to its
 * caller.
 */
#include "telemetry/activity/ActivityCategory.h"

#include <iterator>

namespace {

struct CategoryInfo {
    ActivityCategory category;
    const char* stored;
    const char* display;
    const char* symbol;
};

// Row order is the order of allCases(). Changing a stored text would leave rows saved under the
// old one unrecognised.
constexpr CategoryInfo kCategories[] = {
    {ActivityCategory::transfer, "transfer", "Transfers", "arrow.up.arrow.down"},
    {ActivityCategory::file, "file", "Files", "folder"},
    {ActivityCategory::git, "git", "Git", "arrow.triangle.branch"},
    {ActivityCategory::svn, "svn", "Subversion", "point.3.connected.trianglepath.dotted"},
    {ActivityCategory::editor, "editor", "Editor", "square.and.pencil"},
    {ActivityCategory::library, "library", "Library", "books.vertical"},
    {ActivityCategory::query, "query", "Queries", "terminal"},
};

const CategoryInfo& info(ActivityCategory category) {
    for (const auto& c : kCategories)
        if (c.category == category) return c;
    // Reached only for a value without a row. The index means file, so that row must stay second.
    return kCategories[1];
}

}  // namespace

template <>
const QList<ActivityCategory>& allCases<ActivityCategory>() {
    static const QList<ActivityCategory> all = [] {
        QList<ActivityCategory> out;
        for (const auto& c : kCategories) out.append(c.category);
        return out;
    }();
    return all;
}

QString storedForm(ActivityCategory category) { return QString::fromLatin1(info(category).stored); }

template <>
std::optional<ActivityCategory> fromStored<ActivityCategory>(const QString& text) {
    for (const auto& c : kCategories)
        if (text == QLatin1String(c.stored)) return c.category;
    return std::nullopt;
}

QString displayName(ActivityCategory category) { return QString::fromLatin1(info(category).display); }

QString symbolName(ActivityCategory category) { return QString::fromLatin1(info(category).symbol); }
