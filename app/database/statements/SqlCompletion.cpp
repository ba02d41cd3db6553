/*
 * Works out suggestions for the word at a position in SQL text. complete() judges by the text
 * before that word and takes one of three paths: after a name and a dot it offers columns or a
 * schema's tables, after a keyword that introduces a table it offers tables and schemas, and
 * otherwise columns, tables and keywords together. Candidates are gathered in order of priority
 * and then go through filtered(), which caps the list, so the order of appending decides what
 * survives. The text is matched by regular expression and keyword set, not parsed.
 */
#include "database/statements/SqlCompletion.h"

#include "database/SchemaMetadata.h"

#include <QHash>

#include <algorithm>

namespace SQLCompletion {

// The order is the one in which complete() offers them. Entries must be upper case, because words
// are upper-cased before they are looked up in keywords().
const QStringList& keywordList() {
    static const QStringList list{
        QStringLiteral("SELECT"),  QStringLiteral("FROM"),       QStringLiteral("WHERE"),    QStringLiteral("AND"),
        QStringLiteral("OR"),      QStringLiteral("NOT"),        QStringLiteral("NULL"),     QStringLiteral("LIKE"),
        QStringLiteral("IN"),      QStringLiteral("IS"),         QStringLiteral("LIMIT"),    QStringLiteral("OFFSET"),
        QStringLiteral("ORDER"),   QStringLiteral("GROUP"),      QStringLiteral("BY"),       QStringLiteral("ASC"),
        QStringLiteral("DESC"),    QStringLiteral("HAVING"),     QStringLiteral("DISTINCT"), QStringLiteral("INSERT"),
        QStringLiteral("INTO"),    QStringLiteral("VALUES"),     QStringLiteral("UPDATE"),   QStringLiteral("SET"),
        QStringLiteral("DELETE"),  QStringLiteral("CREATE"),     QStringLiteral("TABLE"),    QStringLiteral("VIEW"),
        QStringLiteral("INDEX"),   QStringLiteral("DROP"),       QStringLiteral("ALTER"),    QStringLiteral("ADD"),
        QStringLiteral("JOIN"),    QStringLiteral("LEFT"),       QStringLiteral("RIGHT"),    QStringLiteral("INNER"),
        QStringLiteral("OUTER"),   QStringLiteral("FULL"),       QStringLiteral("CROSS"),    QStringLiteral("ON"),
        QStringLiteral("AS"),      QStringLiteral("UNION"),      QStringLiteral("ALL"),      QStringLiteral("CASE"),
        QStringLiteral("WHEN"),    QStringLiteral("THEN"),       QStringLiteral("ELSE"),     QStringLiteral("END"),
        QStringLiteral("EXISTS"),  QStringLiteral("BETWEEN"),    QStringLiteral("TOP"),      QStringLiteral("FETCH"),
        QStringLiteral("FIRST"),   QStringLiteral("NEXT"),       QStringLiteral("ROWS"),     QStringLiteral("ROW"),
        QStringLiteral("ONLY"),    QStringLiteral("WITH"),       QStringLiteral("PRIMARY"),  QStringLiteral("KEY"),
        QStringLiteral("FOREIGN"), QStringLiteral("REFERENCES"), QStringLiteral("DEFAULT"),  QStringLiteral("CAST"),
        QStringLiteral("COUNT"),   QStringLiteral("SUM"),        QStringLiteral("AVG"),      QStringLiteral("MIN"),
        QStringLiteral("MAX"),     QStringLiteral("TRUE"),       QStringLiteral("FALSE")};
    return list;
}

const QSet<QString>& keywords() {
    static const QSet<QString> set(keywordList().cbegin(), keywordList().cend());
    return set;
}

const QRegularExpression& tableReferenceExpression() {
    // Group 1 is the table as typed, with its quotes, brackets and dots; group 2 is the word after
    // it, with or without AS. `FROM orders o` gives `orders` and `o`, but `FROM orders WHERE`
    // gives `WHERE` as group 2, so the caller has to weed out keywords.
    static const QRegularExpression expression(
        QStringLiteral(R"(\b(?:FROM|JOIN|UPDATE|INTO)\s+([A-Za-z0-9_$#."`\[\]]+)(?:\s+(?:AS\s+)?([A-Za-z0-9_]+))?)"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

namespace {

// The text strictly between `close` at p and the nearest `open` before it; unset when there is
// no opening character, an empty text when they are adjacent.
std::optional<QString> enclosedBefore(const QString& text, qsizetype p, QChar open) {
    if (p <= 0) return std::nullopt;  // lastIndexOf(-1) would search from the end
    const qsizetype start = text.lastIndexOf(open, p - 1);
    if (start < 0) return std::nullopt;
    return text.mid(start + 1, p - start - 1);
}

Item columnItem(const SchemaMetadata::Column& column) { return Item{column.name, Kind::column, column.type}; }

void appendColumns(QList<Item>& out, const SchemaMetadata::Table& table) {
    for (const auto& column : table.columns) out.append(columnItem(column));
}

void appendTablePaths(QList<Item>& out, const SchemaMetadata& metadata) {
    for (const auto& table : metadata.tables()) out.append(Item{table.path(), Kind::table, std::nullopt});
}

QList<Item> filtered(const QList<Item>& candidates, const QString& word) {
    const QString typed = word.toLower();
    QList<Item> result;
    QSet<QString> taken;
    for (const auto& item : candidates) {
        if (result.size() >= maxItems) break;
        const QString lower = item.name.toLower();
        // An empty word matches everything, which gives the full list right after a dot or a
        // space.
        if (!typed.isEmpty() && !lower.startsWith(typed)) continue;
        // Names are compared in lower case and the first one stays: a column `count` gathered
        // before the keyword COUNT hides it.
        if (taken.contains(lower)) continue;
        taken.insert(lower);
        result.append(item);
    }
    return result;
}

}  // namespace

// Finds the name right before a trailing dot, without its quotes: `SELECT o.` gives `o` and `"my
// table".` gives `my table`. A lone dot or an empty pair of quotes gives nothing.
std::optional<QString> qualifier(const QString& before) {
    if (before.size() < 2 || !before.endsWith(u'.')) return std::nullopt;
    const qsizetype p = before.size() - 2;
    const QChar c = before.at(p);
    const auto nonEmpty = [](const QString& s) -> std::optional<QString> {
        if (s.isEmpty()) return std::nullopt;
        return s;
    };
    if (c == u'"') {
        if (const auto inner = enclosedBefore(before, p, u'"')) return nonEmpty(*inner);
    }
    if (c == u'`') {
        if (const auto inner = enclosedBefore(before, p, u'`')) return nonEmpty(*inner);
    }
    if (c == u']') {
        if (const auto inner = enclosedBefore(before, p, u'[')) return nonEmpty(*inner);
    }
    // Reached for a plain name, and for a closing quote with no opening one before it. start
    // begins one past p, so a character that can't be in an identifier leaves an empty name, hence
    // no qualifier.
    qsizetype start = p + 1;
    while (start > 0 && isIdentifierCharacter(before.at(start - 1))) --start;
    return nonEmpty(before.mid(start, p + 1 - start));
}

// Walks back over runs of letters until one is a keyword. Other characters part the runs: in `FROM
// my_tab, ` it tests `tab`, then `my`, then finds FROM.
std::optional<QString> lastKeyword(const QString& before) {
    qsizetype end = before.size();
    while (end > 0) {
        while (end > 0 && !before.at(end - 1).isLetter()) --end;
        qsizetype start = end;
        while (start > 0 && before.at(start - 1).isLetter()) --start;
        if (start == end) break;
        const QString upper = before.mid(start, end - start).toUpper();
        if (keywords().contains(upper)) return upper;
        end = start;
    }
    return std::nullopt;
}

QList<Item> complete(const QString& text, int location, int length, const SchemaMetadata* metadata) {
    // The sum is formed in qsizetype, wider than int on 64-bit platforms, so two large ints don't
    // overflow there and slip past the test.
    if (location < 0 || length < 0 || qsizetype(location) + length > text.size()) return {};
    const QString word = text.mid(location, length);
    // Ends where the word starts, so a half-typed word is never itself taken for the keyword or
    // qualifier.
    const QString before = text.left(location);
    QList<Item> candidates;

    if (const auto name = qualifier(before)) {
        if (!metadata) return {};
        QHash<QString, SchemaMetadata::Table> aliases;
        // Searches the whole text, not just the part before the cursor: in `SELECT o. FROM orders
        // o` the alias is declared after its use.
        for (auto it = tableReferenceExpression().globalMatch(text); it.hasNext();) {
            const auto match = it.next();
            if (!match.hasCaptured(2)) continue;
            const QString alias = match.captured(2);
            if (keywords().contains(alias.toUpper())) continue;
            // An alias declared twice ends up with the last table that resolves, since insert
            // replaces the earlier entry.
            if (auto table = metadata->tableNamed(match.captured(1))) aliases.insert(alias.toLower(), *table);
        }
        std::optional<SchemaMetadata::Table> table;
        // Aliases go first, so one that equals another table's name stands for the table it was
        // given to.
        if (const auto it = aliases.constFind(name->toLower()); it != aliases.cend())
            table = *it;
        else
            table = metadata->tableNamed(*name);
        if (table) {
            appendColumns(candidates, *table);
        } else {
            const QStringList schemas = metadata->schemaNames();
            const bool isSchema = std::any_of(schemas.cbegin(), schemas.cend(), [&](const QString& s) {
                return s.compare(*name, Qt::CaseInsensitive) == 0;
            });
            if (isSchema) {
                for (const auto& t : metadata->tables()) {
                    if (t.schema.compare(*name, Qt::CaseInsensitive) == 0)
                        candidates.append(Item{t.name, Kind::table, std::nullopt});
                }
            }
        }
        // For a name that is neither table nor schema the list is empty; there is no fallback to
        // keywords after a dot.
        return filtered(candidates, word);
    }

    static const QSet<QString> tableKeywords{QStringLiteral("FROM"), QStringLiteral("JOIN"), QStringLiteral("INTO"),
                                             QStringLiteral("UPDATE"), QStringLiteral("TABLE")};
    // The nearest keyword counts however far back it is: after `FROM orders ` it is still FROM, so
    // tables are offered until another keyword such as WHERE follows.
    if (const auto keyword = lastKeyword(before); keyword && tableKeywords.contains(*keyword)) {
        if (!metadata) return {};
        appendTablePaths(candidates, *metadata);
        for (const auto& schema : metadata->schemaNames()) candidates.append(Item{schema, Kind::schema, std::nullopt});
        return filtered(candidates, word);
    }

    if (metadata) {
        QSet<QString> seen;
        for (auto it = tableReferenceExpression().globalMatch(text); it.hasNext();) {
            const auto table = metadata->tableNamed(it.next().captured(1));
            if (!table) continue;
            const QString path = table->path().toLower();
            // A self-join names the same table twice; its columns are gathered once.
            if (seen.contains(path)) continue;
            seen.insert(path);
            appendColumns(candidates, *table);
        }
        appendTablePaths(candidates, *metadata);
    }
    // Keywords come last, so they are the first to fall to the cap; without metadata they are the
    // only candidates.
    for (const auto& keyword : keywordList()) candidates.append(Item{keyword, Kind::keyword, std::nullopt});
    return filtered(candidates, word);
}

}  // namespace SQLCompletion
