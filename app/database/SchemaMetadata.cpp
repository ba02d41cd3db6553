#include "database/SchemaMetadata.h"

#include "connect/CoreCallExecutor.h"
#include "database/session/SqlEngineSpec.h"
#include "database/session/SqlSession.h"

#include <QFuture>

namespace {

QString joinPath(const QString& schema, const QString& name) { return schema.isEmpty() ? name : schema + u'.' + name; }

QString afterLastDot(const QString& path) {
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot < 0 ? path : path.mid(dot + 1);
}

using Rows = std::vector<SQLQueryResult::Row>;

}  // namespace

QString SchemaMetadata::Table::path() const { return joinPath(schema, name); }
QString SchemaMetadata::ForeignKey::fromPath() const { return joinPath(fromSchema, fromTable); }
QString SchemaMetadata::ForeignKey::toPath() const { return joinPath(toSchema, toTable); }

SchemaMetadata::SchemaMetadata(QObject* parent) : QObject(parent) {}

void SchemaMetadata::load(std::shared_ptr<const SQLSession> session, const SQLEngineSpec& spec) {
    const quint64 generation = ++m_generation;
    struct Pending {
        bool columnsApplied = false;
        std::optional<Rows> keys;
    };
    auto pending = std::make_shared<Pending>();

    const auto onColumns = [this, generation, pending](const Rows& rows) {
        if (generation != m_generation) return;
        applyColumns(rows);
        pending->columnsApplied = true;
        if (!pending->keys) return;
        applyKeys(*pending->keys);
        rebuildLookups();
        setLoaded(true);
    };
    const auto onKeys = [this, generation, pending](const Rows& rows) {
        if (generation != m_generation) return;
        if (!pending->columnsApplied) {
            pending->keys = rows;
            return;
        }
        applyKeys(rows);
        rebuildLookups();
        setLoaded(true);
    };
    // A missing statement, a failed one or a reply without rows all give no rows.
    const auto run = [&](const std::optional<QString>& statement, auto handler) {
        if (!statement || !session) {
            handler(Rows{});
            return;
        }
        CoreCallExecutor::deliver(session->catalogQuery(*statement), this,
                                  [handler](const SQLQueryResult& r) { handler(r.rows ? *r.rows : Rows{}); });
    };
    // Keys first: an absent keys statement is settled at once, so the columns step finishes
    // the load; otherwise both statements are in flight before either reply is applied.
    run(spec.allForeignKeysQuery(), onKeys);
    run(spec.allColumnsQuery(), onColumns);
}

QList<SchemaMetadata::Table> SchemaMetadata::tablesFromRows(const Rows& rows) {
    QList<Table> out;
    for (const auto& row : rows) {
        const auto cell = [&](size_t i) { return SQLQueryResult::cellText(row, i); };
        const QString schema = cell(0), name = cell(1), column = cell(2);
        if (name.isEmpty() || column.isEmpty()) continue;
        // Only the last table is compared: the catalog lists one table's rows together.
        if (out.isEmpty() || out.last().name != name || out.last().schema != schema)
            out.append(Table{schema, name, {}});
        out.last().columns.append(
            Column{column, cell(3), cell(4).toUpper().startsWith(u'Y'), cell(5) == QStringLiteral("PRI")});
    }
    return out;
}

QList<SchemaMetadata::ForeignKey> SchemaMetadata::foreignKeysFromRows(const Rows& rows) {
    QList<ForeignKey> out;
    for (const auto& row : rows) {
        const auto cell = [&](size_t i) { return SQLQueryResult::cellText(row, i); };
        const QString name = cell(0), fromSchema = cell(1), fromTable = cell(2), fromColumn = cell(3);
        if (fromTable.isEmpty() || fromColumn.isEmpty()) continue;
        if (out.isEmpty() || out.last().name != name || out.last().fromTable != fromTable ||
            out.last().fromSchema != fromSchema)
            out.append(ForeignKey{name, fromSchema, fromTable, {}, cell(4), cell(5), {}});
        out.last().fromColumns.append(fromColumn);
        out.last().toColumns.append(cell(6));
    }
    out.removeIf([](const ForeignKey& k) { return k.toTable.isEmpty(); });
    return out;
}

void SchemaMetadata::applyColumns(const Rows& rows) {
    m_tables = tablesFromRows(rows);
    Q_EMIT tablesChanged();
}

void SchemaMetadata::applyKeys(const Rows& rows) {
    m_foreignKeys = foreignKeysFromRows(rows);
    Q_EMIT foreignKeysChanged();
}

void SchemaMetadata::rebuildLookups() {
    QHash<QString, int> byPath;
    QHash<QString, QList<int>> byName;
    QSet<QString> tableWords, columnWords, schemaWords;
    for (int i = 0; i < m_tables.size(); ++i) {
        const Table& t = m_tables.at(i);
        byPath.insert(t.path().toLower(), i);
        const QString name = t.name.toLower();
        byName[name].append(i);
        tableWords.insert(name);
        if (!t.schema.isEmpty()) schemaWords.insert(t.schema.toLower());
        for (const Column& c : t.columns) columnWords.insert(c.name.toLower());
    }
    QHash<QString, QList<ForeignKey>> keysByPath;
    for (const ForeignKey& k : std::as_const(m_foreignKeys)) keysByPath[k.fromPath().toLower()].append(k);

    const auto assign = [this](auto& field, auto&& value, void (SchemaMetadata::*changed)()) {
        if (field == value) return;
        field = std::move(value);
        Q_EMIT(this->*changed)();
    };
    assign(m_tableIndexByPath, std::move(byPath), &SchemaMetadata::tableIndexByPathChanged);
    assign(m_tableIndexesByName, std::move(byName), &SchemaMetadata::tableIndexesByNameChanged);
    m_foreignKeysByFromPath = std::move(keysByPath);
    Q_EMIT foreignKeysByFromPathChanged();
    assign(m_tableNameWords, std::move(tableWords), &SchemaMetadata::tableNameWordsChanged);
    assign(m_columnNameWords, std::move(columnWords), &SchemaMetadata::columnNameWordsChanged);
    assign(m_schemaNameWords, std::move(schemaWords), &SchemaMetadata::schemaNameWordsChanged);
}

void SchemaMetadata::setLoaded(bool loaded) {
    if (m_isLoaded == loaded) return;
    m_isLoaded = loaded;
    Q_EMIT isLoadedChanged();
}

std::optional<SchemaMetadata::Table> SchemaMetadata::table(const QString& path) const {
    // During a reload the maps still describe the previous tables until the keys are in, so
    // every position is checked before it is used.
    const auto at = [this](int i) -> std::optional<Table> {
        if (i < 0 || i >= m_tables.size()) return std::nullopt;
        return m_tables.at(i);
    };
    if (const auto it = m_tableIndexByPath.constFind(path.toLower()); it != m_tableIndexByPath.cend()) return at(*it);
    const auto it = m_tableIndexesByName.constFind(afterLastDot(path).toLower());
    if (it == m_tableIndexesByName.cend() || it->isEmpty()) return std::nullopt;
    return at(it->first());
}

std::optional<SchemaMetadata::Table> SchemaMetadata::exactTable(const QString& schema, const QString& name) const {
    const auto same = [&](const Table& t) {
        return t.schema.compare(schema, Qt::CaseInsensitive) == 0 && t.name.compare(name, Qt::CaseInsensitive) == 0;
    };
    const auto it = m_tableIndexByPath.constFind(joinPath(schema, name).toLower());
    if (it == m_tableIndexByPath.cend() || *it < 0 || *it >= m_tables.size()) return std::nullopt;
    if (same(m_tables.at(*it))) return m_tables.at(*it);
    // Two tables share the path when a dot sits in a schema or table name ("a.b"."c" and
    // "a"."b.c"): take the one that is really named so.
    for (int i = int(m_tables.size()) - 1; i >= 0; --i)
        if (same(m_tables.at(i))) return m_tables.at(i);
    return std::nullopt;
}

std::optional<SchemaMetadata::Table> SchemaMetadata::tableNamed(const QString& written) const {
    static const QString quotes = QStringLiteral("\"`[]");
    QStringList parts = written.split(u'.');
    for (QString& part : parts) {
        qsizetype from = 0, to = part.size();
        while (from < to && quotes.contains(part.at(from))) ++from;
        while (to > from && quotes.contains(part.at(to - 1))) --to;
        part = part.mid(from, to - from);
    }
    const QString path = parts.join(u'.');
    if (path.isEmpty()) return std::nullopt;
    return table(path);
}

int SchemaMetadata::tableCount(const QString& name) const {
    return int(m_tableIndexesByName.value(name.toLower()).size());
}

QList<SchemaMetadata::ForeignKey> SchemaMetadata::foreignKeysForTable(const QString& path) const {
    if (const auto it = m_foreignKeysByFromPath.constFind(path.toLower()); it != m_foreignKeysByFromPath.cend())
        return *it;
    const QString table = afterLastDot(path).toLower();
    QList<ForeignKey> out;
    for (const ForeignKey& k : m_foreignKeys)
        if (k.fromTable.toLower() == table) out.append(k);
    return out;
}

QList<SchemaMetadata::ForeignKey> SchemaMetadata::foreignKeysOf(const QString& schema, const QString& name) const {
    QList<ForeignKey> exact, named;
    for (const ForeignKey& k : m_foreignKeys) {
        if (k.fromTable.compare(name, Qt::CaseInsensitive) != 0) continue;
        (k.fromSchema.compare(schema, Qt::CaseInsensitive) == 0 ? exact : named).append(k);
    }
    return exact.isEmpty() ? named : exact;
}

std::optional<SchemaMetadata::ForeignKey> SchemaMetadata::foreignKey(const QString& tablePath,
                                                                     const QString& column) const {
    for (const ForeignKey& k : foreignKeysForTable(tablePath))
        for (const QString& c : k.fromColumns)
            if (c.compare(column, Qt::CaseInsensitive) == 0) return k;
    return std::nullopt;
}

QStringList SchemaMetadata::primaryKeyColumns(const QString& tablePath) const {
    QStringList out;
    if (const auto t = table(tablePath))
        for (const Column& c : t->columns)
            if (c.isPrimaryKey) out.append(c.name);
    return out;
}

QStringList SchemaMetadata::schemaNames() const {
    QStringList out;
    QSet<QString> seen;
    for (const Table& t : m_tables) {
        if (t.schema.isEmpty()) continue;
        const QString lower = t.schema.toLower();
        if (seen.contains(lower)) continue;
        seen.insert(lower);
        out.append(t.schema);
    }
    return out;
}

#include "moc_SchemaMetadata.cpp"
