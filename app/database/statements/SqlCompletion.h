#pragma once

#include "common/text/SqlCompletionItem.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class SchemaMetadata;

// Completion candidates for the word being typed in the SQL editor, from the tab's catalog.
// Positions and lengths are UTF-16 code units.
namespace SQLCompletion {

inline constexpr int maxItems = 120;

// The keywords in the order they are offered.
const QStringList& keywordList();
// The same words, for testing an upper-cased word.
const QSet<QString>& keywords();
// A table reference after FROM, JOIN, UPDATE or INTO, with the word after it (an alias or not).
const QRegularExpression& tableReferenceExpression();

// At most maxItems candidates for the word at [location, location + length) of text; metadata
// may be null while the tab has no catalog. Reads the metadata as it stands.
QList<Item> complete(const QString& text, int location, int length, const SchemaMetadata* metadata);

// The name before a trailing dot of textBeforeWord, unquoted; none when there is no such name.
std::optional<QString> qualifier(const QString& textBeforeWord);
// The last keyword of the text, upper-cased; none when it holds no keyword.
std::optional<QString> lastKeyword(const QString& textBeforeWord);

}  // namespace SQLCompletion
