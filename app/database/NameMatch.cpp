#include "database/NameMatch.h"

#include <QTextBoundaryFinder>

#include <unicode/uregex.h>

#include <memory>

namespace {

// The grapheme clusters of a text, each with its UTF-16 start.
struct Graphemes {
    QStringList parts;
    QList<qsizetype> starts;
};

Graphemes nameMatchGraphemes(const QString& text) {
    Graphemes g;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end <= start) continue;
        g.parts << text.mid(start, end - start);
        g.starts << start;
        start = end;
    }
    return g;
}

QList<int> nameMatchRange(int from, int count) {
    QList<int> out;
    for (int i = 0; i < count; ++i) out << from + i;
    return out;
}

// The first index where `needle` occurs in `hay`, compared cluster by cluster; -1 for none.
int nameMatchFind(const QStringList& hay, const QStringList& needle) {
    for (qsizetype i = 0; i + needle.size() <= hay.size(); ++i) {
        bool same = true;
        for (qsizetype j = 0; j < needle.size() && same; ++j) same = hay[i + j] == needle[j];
        if (same) return static_cast<int>(i);
    }
    return -1;
}

struct RegexCloser {
    void operator()(URegularExpression* re) const { uregex_close(re); }
};
using RegexHandle = std::unique_ptr<URegularExpression, RegexCloser>;

RegexHandle nameMatchCompile(const QString& pattern, bool ignoreCase) {
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* re =
        uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()), static_cast<int32_t>(pattern.size()),
                    ignoreCase ? UREGEX_CASE_INSENSITIVE : 0, nullptr, &status);
    if (U_FAILURE(status)) {
        if (re) uregex_close(re);
        return nullptr;
    }
    return RegexHandle(re);
}

std::optional<QList<int>> nameMatchRegex(const QString& name, const QString& pattern, bool ignoreCase) {
    const RegexHandle re = nameMatchCompile(pattern, ignoreCase);
    if (!re) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The person's pattern runs on the GUI thread: a runaway one gives up instead of hanging it.
    uregex_setTimeLimit(re.get(), 200, &status);
    uregex_setText(re.get(), reinterpret_cast<const UChar*>(name.utf16()), static_cast<int32_t>(name.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    if (!uregex_find(re.get(), 0, &status) || U_FAILURE(status)) return std::nullopt;
    const int32_t start = uregex_start(re.get(), 0, &status);
    const int32_t end = uregex_end(re.get(), 0, &status);
    if (U_FAILURE(status) || end <= start) return std::nullopt;
    // UTF-16 indices to clusters: every cluster the matched range touches.
    const Graphemes g = nameMatchGraphemes(name);
    QList<int> out;
    for (qsizetype i = 0; i < g.starts.size(); ++i) {
        const qsizetype clusterEnd = g.starts[i] + g.parts[i].size();
        if (clusterEnd > start && g.starts[i] < end) out << static_cast<int>(i);
    }
    if (out.isEmpty()) return std::nullopt;
    return out;
}

}  // namespace

namespace NameMatch {

bool isValidRegex(const QString& pattern) { return nameMatchCompile(pattern, false) != nullptr; }

std::optional<QList<int>> fuzzyPositions(const QString& name, const QString& query) {
    const QStringList hay = nameMatchGraphemes(name).parts;
    const QStringList wanted = nameMatchGraphemes(query).parts;
    if (wanted.isEmpty()) return std::nullopt;
    QList<int> out;
    for (qsizetype i = 0; i < hay.size() && out.size() < wanted.size(); ++i)
        if (hay[i] == wanted[out.size()]) out << static_cast<int>(i);
    if (out.size() < wanted.size()) return std::nullopt;
    return out;
}

std::optional<QList<int>> matchPositions(const QString& name, const QString& query, DBSearchMatch match,
                                         bool ignoreCase) {
    if (query.isEmpty()) return std::nullopt;
    if (match == DBSearchMatch::regex) return nameMatchRegex(name, query, ignoreCase);
    const QString n = ignoreCase ? name.toLower() : name;
    const QString q = ignoreCase ? query.toLower() : query;
    const QStringList hay = nameMatchGraphemes(n).parts;
    const QStringList needle = nameMatchGraphemes(q).parts;
    const int count = static_cast<int>(needle.size());
    if (needle.isEmpty() || needle.size() > hay.size()) {
        if (match == DBSearchMatch::fuzzy) return fuzzyPositions(n, q);
        return std::nullopt;
    }
    switch (match) {
    case DBSearchMatch::containing:
    case DBSearchMatch::fuzzy: {
        const int at = nameMatchFind(hay, needle);
        if (at >= 0) return nameMatchRange(at, count);
        if (match == DBSearchMatch::fuzzy) return fuzzyPositions(n, q);
        return std::nullopt;
    }
    case DBSearchMatch::beginsWith:
        if (hay.mid(0, count) == needle) return nameMatchRange(0, count);
        return std::nullopt;
    case DBSearchMatch::endsWith: {
        const int from = static_cast<int>(hay.size()) - count;
        if (hay.mid(from) == needle) return nameMatchRange(from, count);
        return std::nullopt;
    }
    case DBSearchMatch::regex: break;
    }
    return std::nullopt;
}

Hits searchNames(const QList<SchemaMetadata::Table>& tables, const QString& query, const DBSearchOptions& options,
                 int limit) {
    Hits out;
    if (query.isEmpty()) return out;
    int count = 0;
    for (const SchemaMetadata::Table& table : tables) {
        if (count >= limit) {
            out.truncated = true;
            return out;
        }
        std::optional<QList<int>> tablePositions;
        if (options.includeTables)
            tablePositions = matchPositions(table.name, query, options.match, options.ignoreCase);
        const int tableHit = tablePositions ? 1 : 0;
        QList<DBColumnHit> columns;
        if (options.includeColumns) {
            for (const SchemaMetadata::Column& column : table.columns) {
                if (columns.size() + count + tableHit >= limit) break;
                if (auto positions = matchPositions(column.name, query, options.match, options.ignoreCase))
                    columns.append(DBColumnHit{column.name, *positions});
            }
        }
        if (tablePositions || !columns.isEmpty()) {
            count += static_cast<int>(columns.size()) + tableHit;
            out.hits.append(DBSearchHit{table.schema, table.name, tablePositions, columns});
        }
    }
    return out;
}

}  // namespace NameMatch
