#include "database/LocalSort.h"

#include <QLocale>

#include <algorithm>
#include <optional>

namespace {

struct LocalSortKey {
    bool hasText = false;
    QString lowered;
    std::optional<double> number;
};

LocalSortKey localSortKey(const LocalSort::Row& row, size_t column) {
    LocalSortKey key;
    if (column >= row.size() || !row[column]) return key;
    const QString& text = *row[column];
    key.hasText = true;
    key.lowered = text.toLower();
    // The C locale's reading of the whole text: QLocale would skip blanks at either end and
    // take "1,000" as a grouped number, both of which make the cell text here.
    static const QLocale cLocale = [] {
        QLocale l = QLocale::c();
        l.setNumberOptions(QLocale::RejectGroupSeparator);
        return l;
    }();
    if (!text.isEmpty() && !text.front().isSpace() && !text.back().isSpace()) {
        bool ok = false;
        const double value = cLocale.toDouble(text, &ok);
        if (ok) key.number = value;
    }
    return key;
}

// Ascending order: true when a sorts strictly before b.
bool localSortLess(const LocalSortKey& a, const LocalSortKey& b) {
    if (!a.hasText || !b.hasText) return !a.hasText && b.hasText;
    if (a.number && b.number) return *a.number < *b.number;
    return a.lowered < b.lowered;
}

}  // namespace

namespace LocalSort {

void sortRows(std::vector<Row>& rows, size_t column, bool ascending) {
    std::vector<std::pair<LocalSortKey, size_t>> keyed;
    keyed.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) keyed.emplace_back(localSortKey(rows[i], column), i);
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
        return ascending ? localSortLess(a.first, b.first) : localSortLess(b.first, a.first);
    });
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (const auto& k : keyed) sorted.push_back(std::move(rows[k.second]));
    rows = std::move(sorted);
}

}  // namespace LocalSort
