#include "database/EditTarget.h"

#include "database/SqlEngineSpec.h"

#include <QRegularExpression>
#include <QSet>

std::optional<QString> singleTableName(const QString& statement) {
    // Every kind of white space separates words, so a tab cannot hide a keyword from the checks below.
    QString padded = statement.toLower();
    for (QChar& c : padded)
        if (c.isSpace()) c = u' ';
    padded = u' ' + padded + u' ';

    qsizetype from = 0, to = padded.size();
    while (from < to && padded.at(from) == u' ') ++from;
    while (to > from && padded.at(to - 1) == u' ') --to;
    if (!QStringView(padded).sliced(from, to - from).startsWith(u"select")) return std::nullopt;

    for (const char* word : {" join ", " group ", " union ", " having ", " distinct ", " as "})
        if (padded.contains(QLatin1String(word))) return std::nullopt;

    // The select list runs from after "select" to the first "from", however the two are delimited.
    static const QRegularExpression fromWord(QStringLiteral("\\bfrom\\b"), QRegularExpression::UseUnicodePropertiesOption);
    const qsizetype listAt = from + 6;
    const QRegularExpressionMatch fromMatch = fromWord.match(padded, listAt);
    if (!fromMatch.hasMatch() || padded.at(fromMatch.capturedEnd()) != u' ') return std::nullopt;
    const QString list = padded.mid(listAt, fromMatch.capturedStart() - listAt);
    // Each item is one plain column: a name, optionally qualified, or a star. Anything more (an
    // alias without AS, an expression) would make the result column another than the one written.
    static const QString part = QStringLiteral("(?:[^\\W\\d][\\w$#]*|\"[^\"]+\"|`[^`]+`|\\[[^\\]]+\\])");
    static const QRegularExpression plainItem(QStringLiteral("\\A *(?:%1\\.)*(?:%1|\\*) *\\z").arg(part),
                                              QRegularExpression::UseUnicodePropertiesOption);
    if (list.trimmed().isEmpty()) return std::nullopt;
    for (const QString& item : list.split(u','))
        if (!plainItem.match(item).hasMatch()) return std::nullopt;

    static const QRegularExpression reference(QStringLiteral("\\bfrom\\s+([A-Za-z0-9_$#.\"`\\[\\]]+)"),
                                              QRegularExpression::CaseInsensitiveOption |
                                                  QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch m = reference.match(statement);
    if (!m.hasMatch()) return std::nullopt;
    const QString rest = statement.mid(m.capturedEnd(1)).trimmed();
    if (rest.startsWith(u',')) return std::nullopt;
    return m.captured(1);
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
    case SQLEngine::athena: return false;
    default: return true;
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
