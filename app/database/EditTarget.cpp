#include "database/EditTarget.h"

#include "database/session/SqlEngineSpec.h"
#include "database/statements/SqlScan.h"

#include <QRegularExpression>
#include <QSet>

namespace {

using namespace sqlscan;

// A piece of a statement at parenthesis depth 0, comments and white space left out.
struct EditUnit {
    enum Kind { name, quoted, number, literal, dot, comma, star, group, semicolon, other } kind;
    qsizetype begin;
    qsizetype end;
    QString upper;  // a name's text in upper case
};

// The statement's units as one reading sees it; none when a quote, comment or parenthesis is
// left open or code hides in a comment some servers run.
std::optional<std::vector<EditUnit>> editUnits(const QString& text, const Flags& flags) {
    std::vector<EditUnit> out;
    int depth = 0;
    qsizetype groupBegin = 0;
    for (const Token& t : lex(text, flags)) {
        // A line comment may run to the end of the text; anything else left open is no statement.
        if ((!t.closed && t.kind != Kind::lineComment) || t.kind == Kind::executableMark) return std::nullopt;
        if (t.kind == Kind::openParen) {
            if (depth++ == 0) groupBegin = t.begin;
            continue;
        }
        if (t.kind == Kind::closeParen) {
            if (depth == 0) return std::nullopt;
            if (--depth == 0) out.push_back({EditUnit::group, groupBegin, t.end, {}});
            continue;
        }
        if (depth > 0) continue;
        switch (t.kind) {
        case Kind::space:
        case Kind::lineEnd:
        case Kind::lineComment:
        case Kind::blockComment:
            continue;
        case Kind::semicolon:
            out.push_back({EditUnit::semicolon, t.begin, t.end, {}});
            continue;
        case Kind::singleQuoted:
        case Kind::dollarQuoted:
            out.push_back({EditUnit::literal, t.begin, t.end, {}});
            continue;
        case Kind::quotedIdentifier:
            out.push_back({EditUnit::quoted, t.begin, t.end, {}});
            continue;
        default:
            break;
        }
        const QChar c = text.at(t.begin);
        // Letters, digits, "_", "$" and "#" written together make one name (or one number).
        const bool joins = t.kind == Kind::word || c.isDigit() || c == u'$' || c == u'#';
        if (joins && !out.empty() && out.back().end == t.begin &&
            (out.back().kind == EditUnit::name || out.back().kind == EditUnit::number)) {
            out.back().end = t.end;
            out.back().upper = text.mid(out.back().begin, t.end - out.back().begin).toUpper();
            continue;
        }
        if (t.kind == Kind::word) {
            out.push_back({EditUnit::name, t.begin, t.end, text.mid(t.begin, t.end - t.begin).toUpper()});
        } else if (c.isDigit()) {
            out.push_back({EditUnit::number, t.begin, t.end, {}});
        } else {
            const EditUnit::Kind kind = c == u'.'   ? EditUnit::dot
                                        : c == u',' ? EditUnit::comma
                                        : c == u'*' ? EditUnit::star
                                                    : EditUnit::other;
            out.push_back({kind, t.begin, t.end, {}});
        }
    }
    if (depth != 0) return std::nullopt;
    return out;
}

bool editIsPart(const EditUnit& u) { return u.kind == EditUnit::name || u.kind == EditUnit::quoted; }

// A dotted name starting at i (parts joined by single dots), or a star after such a prefix
// when `star` is allowed; i moves past it. False when there is none.
bool editDottedName(const std::vector<EditUnit>& units, size_t& i, bool star) {
    for (;;) {
        if (i >= units.size()) return false;
        if (star && units[i].kind == EditUnit::star) {
            ++i;
            return true;
        }
        if (!editIsPart(units[i])) return false;
        ++i;
        if (i >= units.size() || units[i].kind != EditUnit::dot) return true;
        ++i;
    }
}

bool editNameIs(const EditUnit& u, std::initializer_list<const char*> words) {
    if (u.kind != EditUnit::name) return false;
    for (const char* w : words)
        if (u.upper == QLatin1String(w)) return true;
    return false;
}

// The reference's offsets in one reading: SELECT, plain columns, FROM, one table and an
// optional alias, then nothing but the clauses that only filter, order or limit its rows.
std::optional<std::pair<qsizetype, qsizetype>> editReference(std::vector<EditUnit> units) {
    while (!units.empty() && units.back().kind == EditUnit::semicolon) units.pop_back();
    if (units.empty() || !editNameIs(units[0], {"SELECT"})) return std::nullopt;
    size_t i = 1;
    // The select list: each item one column as written (a name, qualified or not, or a star).
    for (;;) {
        if (!editDottedName(units, i, true)) return std::nullopt;
        if (i >= units.size()) return std::nullopt;
        if (units[i].kind == EditUnit::comma) {
            ++i;
            continue;
        }
        if (!editNameIs(units[i], {"FROM"})) return std::nullopt;
        ++i;
        break;
    }
    // PostgreSQL's ONLY and LATERAL come before what they apply to; neither is a table.
    if (i < units.size() && editNameIs(units[i], {"ONLY", "LATERAL"})) return std::nullopt;
    const size_t first = i;
    if (!editDottedName(units, i, false)) return std::nullopt;
    const std::pair<qsizetype, qsizetype> reference{units[first].begin, units[i - 1].end};
    // The clauses that may follow the table; whatever else follows it (a join, a comma, a
    // sample, an index hint, a set operation, FOR SYSTEM_TIME's history) makes the rows other
    // than that table's current ones.
    const std::initializer_list<const char*> clauses = {"WHERE", "ORDER", "LIMIT", "OFFSET", "FETCH"};
    if (i < units.size() && editIsPart(units[i]) && !editNameIs(units[i], clauses)) {
        if (editNameIs(units[i], {"AS",    "JOIN",    "INNER",         "LEFT",   "RIGHT",       "FULL",
                                  "CROSS", "NATURAL", "STRAIGHT_JOIN", "UNION",  "INTERSECT",   "EXCEPT",
                                  "MINUS", "GROUP",   "HAVING",        "WINDOW", "TABLESAMPLE", "PARTITION",
                                  "USE",   "FORCE",   "IGNORE",        "INTO",   "FOR"}))
            return std::nullopt;
        ++i;  // an alias
    }
    if (i < units.size() && !editNameIs(units[i], clauses)) return std::nullopt;
    for (; i < units.size(); ++i) {
        const EditUnit& u = units[i];
        if (u.kind == EditUnit::semicolon) return std::nullopt;
        if (editNameIs(u, {"UNION", "INTERSECT", "EXCEPT", "MINUS", "GROUP", "HAVING", "DISTINCT", "JOIN", "INTO"}))
            return std::nullopt;
    }
    return reference;
}

constexpr qint64 kEditWorkLimit = 16 * 1024 * 1024;

// Every reading of the text worth trying: the options whose trigger occurs in it, both ways.
std::vector<Flags> editReadings(const QString& text) {
    std::vector<Flags> out{scannerFlags()};
    const auto vary = [&](bool present, auto&& change) {
        if (!present) return;
        std::vector<Flags> next;
        for (const Flags& f : out) {
            next.push_back(f);
            for (Flags g : change(f)) next.push_back(g);
        }
        out.swap(next);
    };
    const bool ePrefix = text.contains(QLatin1String("E'"), Qt::CaseInsensitive);
    vary(text.contains(u'\\'), [ePrefix](Flags f) {
        Flags all = f, e = f;
        all.backslash = Backslash::singleDouble;
        e.backslash = Backslash::ePrefix;
        return ePrefix ? std::vector<Flags>{all, e} : std::vector<Flags>{all};
    });
    vary(text.contains(u'#'), [](Flags f) {
        f.hashComments = true;
        return std::vector<Flags>{f};
    });
    vary(text.contains(u'$'), [](Flags f) {
        f.dollarQuotes = f.dollarNotInNames = true;
        return std::vector<Flags>{f};
    });
    vary(text.count(QLatin1String("/*")) >= 2, [](Flags f) {
        f.nestedComments = true;
        return std::vector<Flags>{f};
    });
    // "--" reads the same both ways unless something but white space follows it somewhere.
    static const QRegularExpression dashes(QStringLiteral("--[^\\x00-\\x20\\x7f]"));
    vary(text.contains(dashes), [](Flags f) {
        f.dashNeedsSpace = true;
        return std::vector<Flags>{f};
    });
    return out;
}

}  // namespace

std::optional<QString> singleTableName(const QString& statement) {
    // Servers read quotes, comments and dollar quotes differently: the statement names its one
    // table only when every way of reading it finds the same one.
    std::optional<std::pair<qsizetype, qsizetype>> found;
    const std::vector<Flags> readings = editReadings(statement);
    // Asked whenever the grid is drawn: past this much work the result is simply not editable.
    if (qint64(readings.size()) * statement.size() > kEditWorkLimit) return std::nullopt;
    for (const Flags& f : readings) {
        const auto units = editUnits(statement, f);
        if (!units) return std::nullopt;
        const auto reference = editReference(*units);
        if (!reference || (found && *found != *reference)) return std::nullopt;
        found = reference;
    }
    if (!found) return std::nullopt;
    return statement.mid(found->first, found->second - found->first);
}

bool hasDuplicateColumnNames(const QStringList& names) {
    QSet<QString> lower;
    for (const QString& n : names) lower.insert(n.toLower());
    return lower.size() < names.size();
}

qsizetype columnIndex(const QStringList& columns, const QString& column) {
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns.at(i).compare(column, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

std::optional<RowKeyPredicate> rowKeyPredicate(int row, const QStringList& keyColumns, const QStringList& columns,
                                               const std::vector<SQLQueryResult::Row>& rows,
                                               const SQLEngineSpec& spec) {
    if (row < 0 || size_t(row) >= rows.size()) return std::nullopt;
    const SQLQueryResult::Row& values = rows[size_t(row)];
    RowKeyPredicate out;
    QStringList parts;
    for (const QString& key : keyColumns) {
        const qsizetype index = columnIndex(columns, key);
        if (index < 0) return std::nullopt;
        const std::optional<QString> value = size_t(index) < values.size() ? values[size_t(index)] : std::nullopt;
        if (value) {
            parts.append(spec.quoteIdentifier(key) + QStringLiteral(" = ?"));
            out.params.append(value);
        } else {
            parts.append(spec.quoteIdentifier(key) + QStringLiteral(" IS NULL"));
        }
    }
    out.condition = parts.join(QStringLiteral(" AND "));
    return out;
}

std::optional<QStringList> writtenReferenceParts(const QString& written) {
    QStringList parts;
    QString part;
    qsizetype i = 0;
    const qsizetype n = written.size();
    while (i <= n) {
        if (i == n || written.at(i) == u'.') {
            if (part.isEmpty()) return std::nullopt;
            parts.append(part);
            part.clear();
            ++i;
            continue;
        }
        const QChar c = written.at(i);
        if (c == u'"' || c == u'`' || c == u'[') {
            const QChar close = c == u'[' ? QChar(u']') : c;
            ++i;
            bool closed = false;
            while (i < n) {
                if (written.at(i) == close) {
                    // A doubled closing quote stands for itself.
                    if (i + 1 < n && written.at(i + 1) == close) {
                        part += close;
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                part += written.at(i++);
            }
            if (!closed) return std::nullopt;
            continue;
        }
        if (c == u']') return std::nullopt;
        part += c;
        ++i;
    }
    return parts;
}

bool metadataHasSchemas(SQLEngine engine) {
    switch (engine.value()) {
    case SQLEngine::mysql:
    case SQLEngine::sqlite:
    case SQLEngine::duckdb:
    case SQLEngine::clickhouse:
    case SQLEngine::athena:
        return false;
    default:
        return true;
    }
}

std::optional<SchemaMetadata::Table> editableTableForReference(const SchemaMetadata& metadata, const QString& written,
                                                               SQLEngine engine, const QString& database) {
    const std::optional<QStringList> parts = writtenReferenceParts(written);
    if (!parts) return std::nullopt;
    if (parts->size() == 1) {
        const QString& name = parts->first();
        // A quoted name with a dot in it would read as a path in the lookup below.
        if (name.contains(u'.')) return std::nullopt;
        if (metadata.tableCount(name) > 1) return std::nullopt;
        return metadata.table(name);
    }
    if (parts->size() != 2) return std::nullopt;
    if (metadataHasSchemas(engine)) return metadata.exactTable(parts->at(0), parts->at(1));
    // One database per session: a qualifier naming another database is another table.
    if (database.isEmpty() || parts->at(0).compare(database, Qt::CaseInsensitive) != 0) return std::nullopt;
    return metadata.exactTable(QString(), parts->at(1));
}

std::optional<EditTarget> editTargetOf(const SchemaMetadata::Table& table, const QStringList& resultColumns) {
    EditTarget target;
    target.schema = table.schema;
    target.name = table.name;
    target.table = table.path();
    for (const SchemaMetadata::Column& c : table.columns)
        if (c.isPrimaryKey) target.keyColumns.append(c.name);
    if (target.keyColumns.isEmpty()) return std::nullopt;
    for (const QString& key : target.keyColumns)
        if (!resultColumns.contains(key, Qt::CaseInsensitive)) return std::nullopt;
    return target;
}
