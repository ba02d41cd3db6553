#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/SchemaMetadata.h"

#include <QList>
#include <QString>

#include <optional>

// Matching table and column names for the rail's search. Offsets are user-perceived characters
// (grapheme clusters) of the compared text; regular expressions use ICU syntax.
namespace NameMatch {

// The hits of the name search, and whether the limit stopped it with tables left unexamined.
// A regular expression that ran out of time on a name stops the search with no hits.
struct Hits {
    QList<DBSearchHit> hits;
    bool truncated = false;
    bool tooSlow = false;
};

// True when the text compiles as a regular expression (no options).
bool isValidRegex(const QString& pattern);

// The matched offsets of the name, ascending; none when it does not match. Empty queries never match.
std::optional<QList<int>> matchPositions(const QString& name, const QString& query, DBSearchMatch match,
                                         bool ignoreCase);
// The query's characters found in order in the name; none unless all of them are.
std::optional<QList<int>> fuzzyPositions(const QString& name, const QString& query);

Hits searchNames(const QList<SchemaMetadata::Table>& tables, const QString& query, const DBSearchOptions& options,
                 int limit);

}  // namespace NameMatch
