/*
 * Finds where a search query occurs in table and column names and answers with grapheme cluster
 * indices rather than UTF-16 ones. A search prepares its query once as a NameQuery, then passes
 * the names through it: the literal modes compare lists of clusters, while a regular expression
 * runs in ICU and its UTF-16 range is mapped back to clusters. A pattern that runs out of time
 * leaves a flag behind, which the search checks after it has tried a name. Table-name hits and
 * column hits count together against one limit.
 */
#include "database/NameMatch.h"

#include <QTextBoundaryFinder>

#include <unicode/uregex.h>

#include <memory>

namespace {

// The grapheme clusters of a text, each with its UTF-16 start.
struct Graphemes {
    // The two lists run in parallel: parts[i] covers the UTF-16 range from starts[i] up to, but
    // not including, starts[i] + parts[i].size().
    QStringList parts;
    QList<qsizetype> starts;
};

Graphemes nameMatchGraphemes(const QString& text) {
    Graphemes g;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // A boundary that does not move past the previous one would add an empty cluster, so it is
        // passed over.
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
    // The bound keeps hay[i + j] in range, and a needle longer than the hay gives no rounds at
    // all. An empty needle would match at 0, so callers must rule it out first.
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

// Null stands for a pattern that does not compile. The length is passed explicitly, so the pattern
// need not end at a zero character.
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

// A pattern compiled once for a whole search. The person's pattern runs on the GUI thread: each
// name gets a time limit, and the first name that runs out of it marks the pattern as too slow.
class NameRegex {
public:
    NameRegex(const QString& pattern, bool ignoreCase) : re_(nameMatchCompile(pattern, ignoreCase)) {
        if (!re_) return;
        UErrorCode status = U_ZERO_ERROR;
        // The limit counts steps of ICU's match engine, not exact milliseconds. If it cannot be
        // set, the handle is dropped, so the pattern never runs without a limit.
        uregex_setTimeLimit(re_.get(), 200, &status);
        if (U_FAILURE(status)) re_.reset();
    }

    bool timedOut() const { return timedOut_; }

    std::optional<QList<int>> positions(const QString& name) {
        if (!re_ || timedOut_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        // ICU keeps a pointer to this text instead of copying it, so the name must stay alive and
        // unchanged until the start and end have been read.
        uregex_setText(re_.get(), reinterpret_cast<const UChar*>(name.utf16()), static_cast<int32_t>(name.size()),
                       &status);
        if (U_FAILURE(status)) return std::nullopt;
        const bool found = uregex_find(re_.get(), 0, &status);
        // Running out of time is also a failure status, so it has to be noted before the failure
        // return below.
        if (status == U_REGEX_TIME_OUT) timedOut_ = true;
        if (!found || U_FAILURE(status)) return std::nullopt;
        const int32_t start = uregex_start(re_.get(), 0, &status);
        const int32_t end = uregex_end(re_.get(), 0, &status);
        // An empty first match counts as no match, and no later one is tried: "a*" on "bab"
        // matches nothing at 0, so the answer is none.
        if (U_FAILURE(status) || end <= start) return std::nullopt;
        // UTF-16 indices to clusters: every cluster the matched range touches.
        const Graphemes g = nameMatchGraphemes(name);
        QList<int> out;
        for (qsizetype i = 0; i < g.starts.size(); ++i) {
            // Both ranges are half-open. With "e" plus a combining accent plus "x", the clusters
            // are 0-2 and 2-3; a match of the bare "e" is 0-1 and marks cluster 0 only.
            const qsizetype clusterEnd = g.starts[i] + g.parts[i].size();
            if (clusterEnd > start && g.starts[i] < end) out << static_cast<int>(i);
        }
        if (out.isEmpty()) return std::nullopt;
        return out;
    }

private:
    RegexHandle re_;
    // Once set it stays set, and positions() then answers none without running the pattern again.
    bool timedOut_ = false;
};

// The query's offsets among the name's clusters, found in order; none unless all are.
std::optional<QList<int>> nameMatchInOrder(const QStringList& hay, const QStringList& wanted) {
    // Without this an empty query would return an empty list, which callers would take for a
    // match.
    if (wanted.isEmpty()) return std::nullopt;
    QList<int> out;
    // The size of out is also the index of the next wanted cluster. Each is taken at its earliest
    // place: "ur" in "users" gives 0 and 3.
    for (qsizetype i = 0; i < hay.size() && out.size() < wanted.size(); ++i)
        if (hay[i] == wanted[out.size()]) out << static_cast<int>(i);
    if (out.size() < wanted.size()) return std::nullopt;
    return out;
}

// One query made ready once for a whole search: lower-cased and split into clusters, or compiled
// as an expression; each name then costs only its own preparation.
class NameQuery {
public:
    // Literal queries are lower-cased here and names in positions(), so their offsets belong to
    // the lower-cased name. An expression gets ICU's case flag instead and runs on the name as
    // written.
    NameQuery(const QString& query, DBSearchMatch match, bool ignoreCase)
        : match_(match), ignoreCase_(ignoreCase), empty_(query.isEmpty()) {
        if (empty_) return;
        if (match == DBSearchMatch::regex)
            regex_.emplace(query, ignoreCase);
        else
            needle_ = nameMatchGraphemes(ignoreCase ? query.toLower() : query).parts;
    }

    bool timedOut() const { return regex_ && regex_->timedOut(); }

    std::optional<QList<int>> positions(const QString& name) {
        if (empty_) return std::nullopt;
        if (regex_) return regex_->positions(name);
        const QStringList hay = nameMatchGraphemes(ignoreCase_ ? name.toLower() : name).parts;
        const int count = static_cast<int>(needle_.size());
        // Past this check count lies between 1 and the number of clusters in the name, which the
        // slices below rely on.
        if (needle_.isEmpty() || needle_.size() > hay.size()) {
            if (match_ == DBSearchMatch::fuzzy) return nameMatchInOrder(hay, needle_);
            return std::nullopt;
        }
        switch (match_) {
        case DBSearchMatch::containing:
        case DBSearchMatch::fuzzy: {
            // An unbroken run is preferred to scattered characters: "ab" in "a_bab" gives 3 and 4,
            // where the in-order walk alone would give 0 and 2.
            const int at = nameMatchFind(hay, needle_);
            if (at >= 0) return nameMatchRange(at, count);
            if (match_ == DBSearchMatch::fuzzy) return nameMatchInOrder(hay, needle_);
            return std::nullopt;
        }
        case DBSearchMatch::beginsWith:
            if (hay.mid(0, count) == needle_) return nameMatchRange(0, count);
            return std::nullopt;
        case DBSearchMatch::endsWith: {
            // Cannot be negative after the length check. For "user_id" and "id" it is 7 - 2 = 5,
            // giving offsets 5 and 6.
            const int from = static_cast<int>(hay.size()) - count;
            if (hay.mid(from) == needle_) return nameMatchRange(from, count);
            return std::nullopt;
        }
        case DBSearchMatch::regex:
            break;
        }
        return std::nullopt;
    }

private:
    DBSearchMatch match_;
    bool ignoreCase_;
    bool empty_;
    QStringList needle_;
    std::optional<NameRegex> regex_;
};

}  // namespace

namespace NameMatch {

bool isValidRegex(const QString& pattern) { return nameMatchCompile(pattern, false) != nullptr; }

std::optional<QList<int>> fuzzyPositions(const QString& name, const QString& query) {
    return nameMatchInOrder(nameMatchGraphemes(name).parts, nameMatchGraphemes(query).parts);
}

// Prepares the query afresh on each call, so a loop over many names should keep one NameQuery, as
// searchNames does.
std::optional<QList<int>> matchPositions(const QString& name, const QString& query, DBSearchMatch match,
                                         bool ignoreCase) {
    return NameQuery(query, match, ignoreCase).positions(name);
}

Hits searchNames(const QList<SchemaMetadata::Table>& tables, const QString& query, const DBSearchOptions& options,
                 int limit) {
    Hits out;
    if (query.isEmpty()) return out;
    NameQuery prepared(query, options.match, options.ignoreCase);
    const auto positions = [&](const QString& name) { return prepared.positions(name); };
    // One name that runs out of time ends the whole search: the next ones would only pay it again.
    const auto stopped = [&] {
        if (!prepared.timedOut()) return false;
        // Hits gathered before the timeout are dropped too, so tooSlow always comes with an empty
        // list.
        out = Hits{};
        out.tooSlow = true;
        return true;
    };
    int count = 0;
    for (const SchemaMetadata::Table& table : tables) {
        // Tested before a table is looked at, so truncated means at least one table was left;
        // reaching the limit on the last table does not set it.
        if (count >= limit) {
            out.truncated = true;
            return out;
        }
        std::optional<QList<int>> tablePositions;
        if (options.includeTables) tablePositions = positions(table.name);
        if (stopped()) return out;
        const int tableHit = tablePositions ? 1 : 0;
        QList<DBColumnHit> columns;
        if (options.includeColumns) {
            for (const SchemaMetadata::Column& column : table.columns) {
                // The table's own hit is reserved first. With a limit of 10, 7 hits so far and a
                // matching table name, at most 2 columns are added.
                if (columns.size() + count + tableHit >= limit) break;
                if (auto found = positions(column.name)) columns.append(DBColumnHit{column.name, *found});
                if (stopped()) return out;
            }
        }
        // A table whose own name did not match is still listed for its columns, with no table
        // positions.
        if (tablePositions || !columns.isEmpty()) {
            count += static_cast<int>(columns.size()) + tableHit;
            out.hits.append(DBSearchHit{table.schema, table.name, tablePositions, columns});
        }
    }
    return out;
}

}  // namespace NameMatch
