/*
 * Loads a database's schema tree level by level and reports failed levels to telemetry. buildRoots
 * makes the root with its sections; from there loadChildrenIfNeeded asks children for the nodes
 * below one node, and the node's kind decides the statement. Engines without a catalog resource
 * take it from SQLEngineSpec through runSpecStatement, the others from the catalog through
 * runCatalogQuery. Both turn rows into ListRow records for a callback that builds the nodes, where
 * no list means the load failed. Running a statement needs a session; working out the sections
 * does not.
 */
#include "database/tree/DatabaseTree.h"

#include "connect/CoreCallExecutor.h"
#include "database/session/SqlEngineSpec.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/QueryAnalytics.h"

#include <QSet>

namespace {

// Touched only on the GUI thread.
int treeFailureEvents = 0;

QString sectionTitle(DBSection s) {
    switch (s) {
    case DBSection::tables:
        return QStringLiteral("Tables");
    case DBSection::views:
        return QStringLiteral("Views");
    case DBSection::procedures:
        return QStringLiteral("Stored Procedures");
    case DBSection::functions:
        return QStringLiteral("Functions");
    }
    return {};
}

QString folderTitle(DBFolder f) {
    switch (f) {
    case DBFolder::indexes:
        return QStringLiteral("Indexes");
    case DBFolder::foreignKeys:
        return QStringLiteral("Foreign Keys");
    case DBFolder::triggers:
        return QStringLiteral("Triggers");
    }
    return {};
}

// The first result column headed `heading` (any case), else `fallback`.
std::optional<int> columnIndex(const std::optional<QStringList>& headings, const std::optional<QString>& heading,
                               std::optional<int> fallback) {
    // A heading that is not given or not found is no error: the fallback position decides instead.
    // With the headings Table and Key_name, looking for key_name gives 1.
    if (heading && headings)
        for (int i = 0; i < headings->size(); ++i)
            if (headings->at(i).compare(*heading, Qt::CaseInsensitive) == 0) return i;
    return fallback;
}

std::optional<QString> cellAt(const SQLQueryResult::Row& row, std::optional<int> index) {
    // No index, an index past the row's end and a null cell all come out as none, so callers need
    // a single test. The negative test precedes the cast to size_t, which would turn -1 into a
    // huge number.
    if (!index || *index < 0 || size_t(*index) >= row.size()) return std::nullopt;
    return row[size_t(*index)];
}

}  // namespace

// Names the level for the telemetry of recordLoadFailure. These strings are separate from the
// titles in the tree (StoredProcedures here, Stored Procedures there), so rewording a title leaves
// the events unchanged.
QString treeLevelName(const DBNodeKind& kind) {
    switch (kind.kind) {
    case DBNodeKind::database:
        return QStringLiteral("Database");
    case DBNodeKind::table:
        return QStringLiteral("DatabaseTable");
    case DBNodeKind::view:
        return QStringLiteral("DatabaseView");
    case DBNodeKind::section:
        switch (kind.sectionValue) {
        case DBSection::tables:
            return QStringLiteral("Tables");
        case DBSection::views:
            return QStringLiteral("Views");
        case DBSection::procedures:
            return QStringLiteral("StoredProcedures");
        case DBSection::functions:
            return QStringLiteral("Functions");
        }
        break;
    case DBNodeKind::folder:
        switch (kind.folderValue) {
        case DBFolder::indexes:
            return QStringLiteral("TableIndexes");
        case DBFolder::foreignKeys:
            return QStringLiteral("ForeignKeys");
        case DBFolder::triggers:
            return QStringLiteral("TableTriggers");
        }
        break;
    default:
        break;
    }
    return QStringLiteral("other");
}

DatabaseTree::DatabaseTree(SQLEngine engine, std::shared_ptr<const SQLSession> session, QString database,
                           std::optional<QString> rootTitle, QObject* parent)
    : DatabaseTree(engine, std::move(session), std::move(database), std::move(rootTitle),
                   QueryCatalog::load(QueryCatalog::resourceName(engine)), parent) {}

// The engine's resource name alone decides how statements are found, not the catalog passed in: an
// engine with an empty name is spec-driven whatever the catalog holds.
DatabaseTree::DatabaseTree(SQLEngine engine, std::shared_ptr<const SQLSession> session, QString database,
                           std::optional<QString> rootTitle, QueryCatalog catalog, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_session(std::move(session)),
      m_database(std::move(database)),
      m_rootTitle(std::move(rootTitle)),
      m_catalog(std::move(catalog)),
      m_treeSpec(DBTreeSpec::forEngine(engine)),
      m_specDriven(QueryCatalog::resourceName(engine).isEmpty()) {}

// The session's own spec wins over the engine's general one, which still serves when there is no
// session.
const SQLEngineSpec& DatabaseTree::spec() const { return m_session ? m_session->spec() : m_engine.spec(); }

void DatabaseTree::setIsSample(bool sample) {
    if (m_isSample == sample) return;
    m_isSample = sample;
    Q_EMIT isSampleChanged();
}

int DatabaseTree::failureEventsSent() { return treeFailureEvents; }
void DatabaseTree::resetFailureEventsForTest() { treeFailureEvents = 0; }

void DatabaseTree::buildRoots() {
    DBNodeContext context;
    if (!m_database.isEmpty()) context.database = m_database;
    QString title = QStringLiteral("Database");
    // A given title wins, then the database name. The name main, which SQLite gives its primary
    // database, is not used as a title: shop gives shop, while main or an empty name gives
    // Database. The context keeps main all the same.
    if (m_rootTitle)
        title = *m_rootTitle;
    else if (!m_database.isEmpty() && m_database != QLatin1String("main"))
        title = m_database;
    // The sections are passed in at once, so the root counts as loaded and loadChildrenIfNeeded
    // has nothing to do for it.
    auto* root =
        new DBNode(title, std::nullopt, DBNodeKind::of(DBNodeKind::database), context, sectionNodes(context), this);
    const QList<DBNode*> old = std::exchange(m_roots, QList<DBNode*>{root});
    for (DBNode* node : old) node->deleteLater();
    Q_EMIT rootsChanged();
}

// The nodes come back without a parent; the DBNode constructor or setChildren that receives them
// takes ownership. Their own children are unset, which marks them as still to load.
QList<DBNode*> DatabaseTree::sectionNodes(const DBNodeContext& context) const {
    const SQLEngineSpec& s = spec();
    // A views query that is present but empty counts as no views; for procedures and functions,
    // being present is enough.
    const bool views = m_specDriven ? s.viewsQuery().value_or(QString()).size() > 0 : m_treeSpec.views.has_value();
    const bool procedures = m_specDriven ? s.proceduresQuery().has_value() : m_treeSpec.procedures.has_value();
    const bool functions = m_specDriven ? s.functionsQuery().has_value() : m_treeSpec.functions.has_value();
    QList<DBNode*> out;
    const auto add = [&](DBSection section) {
        out.append(new DBNode(sectionTitle(section), std::nullopt, DBNodeKind::ofSection(section), context));
    };
    add(DBSection::tables);
    if (views) add(DBSection::views);
    if (procedures) add(DBSection::procedures);
    if (functions) add(DBSection::functions);
    return out;
}

// The per-table statements are built here just to learn whether the engine has them; none is run.
// Each folder gets the table's own context, from which children can later build the same
// statement.
QList<DBNode*> DatabaseTree::folderNodes(const DBNodeContext& context) const {
    const QString schema = context.schema.value_or(QString());
    const QString table = context.table.value_or(QString());
    const SQLEngineSpec& s = spec();
    const bool indexes = m_specDriven ? s.indexesQuery(schema, table).has_value() : m_treeSpec.indexes.has_value();
    const bool foreignKeys =
        m_specDriven ? s.foreignKeysQuery(schema, table).has_value() : m_treeSpec.foreignKeys.has_value();
    const bool triggers = m_specDriven ? s.triggersQuery(schema, table).has_value() : m_treeSpec.triggers.has_value();
    QList<DBNode*> out;
    const auto add = [&](DBFolder folder) {
        out.append(new DBNode(folderTitle(folder), std::nullopt, DBNodeKind::ofFolder(folder), context));
    };
    if (indexes) add(DBFolder::indexes);
    if (foreignKeys) add(DBFolder::foreignKeys);
    if (triggers) add(DBFolder::triggers);
    return out;
}

void DatabaseTree::loadChildrenIfNeeded(DBNode* node) {
    // Children that are set, even to an empty list, mean loaded, and the loading flag keeps a
    // second call from starting the same query twice. A failure also ends in an empty list, so the
    // node is not queried again here; loadError tells failed from empty.
    if (!node || node->children() || node->isLoading()) return;
    // Must come before the call: children may answer before it returns, and the flag would then be
    // raised after the answer and stay up.
    node->setLoading(true);
    children(node, [node](QList<DBNode*> list) {
        node->setChildren(std::move(list));
        node->setLoading(false);
    });
}

// Answers through done, at once when no statement is needed and otherwise when the result is
// delivered. A failed load reaches done as an empty list, after the error has been stored on the
// node.
void DatabaseTree::children(DBNode* node, std::function<void(QList<DBNode*>)> done) {
    const DBNodeKind kind = node->kind();
    const DBNodeContext context = node->context();
    switch (kind.kind) {
    case DBNodeKind::database:
        done(sectionNodes(context));
        return;
    case DBNodeKind::section: {
        const DBSection section = kind.sectionValue;
        const DBNodeKind childKind = DBNodeKind::of(section == DBSection::tables       ? DBNodeKind::table
                                                    : section == DBSection::views      ? DBNodeKind::view
                                                    : section == DBSection::procedures ? DBNodeKind::procedure
                                                                                       : DBNodeKind::function);
        const bool namesTable = section == DBSection::tables || section == DBSection::views;
        Rows toNodes = [context, childKind, namesTable, done](std::optional<QList<ListRow>> rows) {
            // No list means failure and an empty list means success with nothing found; both give
            // no children.
            if (!rows) return done({});
            QList<DBNode*> out;
            for (const ListRow& row : *rows) {
                // A section's context has no schema, so it comes from the row. A row with dbo and
                // Orders gets the title dbo.Orders but keeps plain Orders in table, from which
                // objectPath joins the path again. Procedures and functions leave table unset.
                DBNodeContext c;
                c.database = context.database;
                c.schema = row.schema;
                if (namesTable) c.table = row.value;
                const QString title = row.schema ? *row.schema + u'.' + row.value : row.value;
                out.append(new DBNode(title, row.detail, childKind, c));
            }
            done(out);
        };
        if (m_specDriven) {
            const SQLEngineSpec& s = spec();
            const std::optional<QString> statement = section == DBSection::tables       ? s.tablesQuery()
                                                     : section == DBSection::views      ? s.viewsQuery()
                                                     : section == DBSection::procedures ? s.proceduresQuery()
                                                                                        : s.functionsQuery();
            if (!statement) return done({});
            return runSpecStatement(node, *statement, std::nullopt, std::move(toNodes));
        }
        const std::optional<DBTreeQuery> query = section == DBSection::tables       ? m_treeSpec.tables
                                                 : section == DBSection::views      ? m_treeSpec.views
                                                 : section == DBSection::procedures ? m_treeSpec.procedures
                                                                                    : m_treeSpec.functions;
        if (!query) return done({});
        return runCatalogQuery(node, *query, context, std::move(toNodes));
    }
    case DBNodeKind::folder: {
        const DBFolder folder = kind.folderValue;
        const DBNodeKind childKind = DBNodeKind::of(folder == DBFolder::indexes       ? DBNodeKind::index
                                                    : folder == DBFolder::foreignKeys ? DBNodeKind::foreignKey
                                                                                      : DBNodeKind::trigger);
        Rows toNodes = [context, childKind, done](std::optional<QList<ListRow>> rows) {
            if (!rows) return done({});
            QList<DBNode*> out;
            for (const ListRow& row : *rows) out.append(new DBNode(row.value, row.detail, childKind, context));
            done(out);
        };
        if (m_specDriven) {
            const QString schema = context.schema.value_or(QString());
            const QString table = context.table.value_or(QString());
            const SQLEngineSpec& s = spec();
            const std::optional<QString> statement = folder == DBFolder::indexes ? s.indexesQuery(schema, table)
                                                     : folder == DBFolder::foreignKeys
                                                         ? s.foreignKeysQuery(schema, table)
                                                         : s.triggersQuery(schema, table);
            if (!statement) return done({});
            // The 1 is the position of the detail, the second column; the section statements above
            // pass none and so show no detail.
            return runSpecStatement(node, *statement, 1, std::move(toNodes));
        }
        const std::optional<DBTreeQuery> query = folder == DBFolder::indexes       ? m_treeSpec.indexes
                                                 : folder == DBFolder::foreignKeys ? m_treeSpec.foreignKeys
                                                                                   : m_treeSpec.triggers;
        if (!query) return done({});
        return runCatalogQuery(node, *query, context, std::move(toNodes));
    }
    case DBNodeKind::table:
    case DBNodeKind::view: {
        Rows toNodes = [this, context, done](std::optional<QList<ListRow>> rows) {
            // A failed column list gives no folders either: the object may be gone.
            if (!rows) return done({});
            QList<DBNode*> out;
            for (const ListRow& row : *rows)
                out.append(new DBNode(row.value, row.detail, DBNodeKind::of(DBNodeKind::column), context));
            // Folders follow the columns and are made without a query; each loads its own content
            // when asked.
            out.append(folderNodes(context));
            done(out);
        };
        if (m_specDriven)
            return runSpecStatement(
                node, spec().columnsQuery(context.schema.value_or(QString()), context.table.value_or(QString())), 1,
                std::move(toNodes));
        if (m_treeSpec.columns) return runCatalogQuery(node, *m_treeSpec.columns, context, std::move(toNodes));
        // Without a column query the object still gets its folders, by way of an empty but
        // successful list.
        return toNodes(QList<ListRow>{});
    }
    // Columns, indexes, foreign keys, triggers and routines are leaves: the empty list marks them
    // as loaded.
    default:
        done({});
        return;
    }
}

// Reads the result by fixed position: the name first, the detail at detailIndex if one is given.
// The rows carry no schema, so section children get bare names as titles.
void DatabaseTree::runSpecStatement(DBNode* node, const QString& statement, std::optional<int> detailIndex, Rows done) {
    CoreCallExecutor::deliver(m_session->catalogQuery(statement), node,
                              [this, node, detailIndex, done = std::move(done)](SQLQueryResult result) {
                                  if (result.error) {
                                      recordLoadFailure(node, *result.error, result.cancelled);
                                      return done(std::nullopt);
                                  }
                                  QList<ListRow> rows;
                                  for (const auto& row : result.rows.value_or(std::vector<SQLQueryResult::Row>{})) {
                                      // A row without a usable name is skipped instead of giving a
                                      // blank node. A result with no row set at all counts as zero
                                      // rows, not as a failure.
                                      if (row.empty() || !row[0] || row[0]->isEmpty()) continue;
                                      rows.append({*row[0], std::nullopt, cellAt(row, detailIndex)});
                                  }
                                  done(rows);
                              });
}

std::optional<QString> DatabaseTree::catalogStatement(const DBTreeQuery& query, const DBNodeContext& context) const {
    const auto found = m_catalog.queries.constFind(query.key);
    if (found == m_catalog.queries.constEnd()) return std::nullopt;
    const SQLEngineSpec& s = spec();
    // A server's name goes in as the inside of the engine's string literal, so no quote or
    // backslash in it can end the literal early.
    const auto literalText = [&s](const QString& value) {
        // Cuts one character from each end, so quoteLiteral has to add exactly one quote on either
        // side. The literal 'O''Brien' gives O''Brien, and the text around the placeholder must
        // supply the outer quotes.
        const QString quoted = s.quoteLiteral(value);
        return quoted.mid(1, quoted.size() - 2);
    };
    QList<std::pair<QString, QString>> values;
    if (context.table) {
        const QString table = literalText(*context.table);
        // The same name is offered under several placeholders, so a catalog text may use any of
        // them. Values are added just for the parts the context has; other placeholders stay in
        // the text as written.
        for (const char* name : {"TABLE_NAME", "VIEW_NAME", "TABLE_PATH"}) values.append({QLatin1String(name), table});
        // Schema and name quoted whole: a dot inside either stays part of the identifier.
        values.append({QStringLiteral("ESCAPED_TABLE_PATH"),
                       s.quoteTablePath(context.schema.value_or(QString()), *context.table)});
    }
    if (context.schema) {
        const QString schema = literalText(*context.schema);
        for (const char* name : {"SCHEMA", "SCHEMA_NAME", "TABLE_SCHEMA"}) values.append({QLatin1String(name), schema});
    }
    if (context.database) values.append({QStringLiteral("DATABASE"), literalText(*context.database)});
    if (query.schemaClause) {
        // The clause is filled on its own here because the pass below does not look into inserted
        // values. OWNER = '{SCHEMA}' with schema HR becomes OWNER = 'HR'.
        QString clause = *query.schemaClause;
        clause.replace(QStringLiteral("{SCHEMA}"), literalText(context.schema.value_or(QString())));
        values.append({QStringLiteral("SCHEMA_CLAUSE"), clause});
    }
    // One pass over the text, so a value that itself looks like a placeholder is left alone.
    const QString& text = *found;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    // Each turn either replaces a whole placeholder or copies one character, so the loop moves on
    // every time and unknown braces pass through unchanged.
    while (i < text.size()) {
        bool replaced = false;
        if (text[i] == u'{') {
            for (const auto& [name, value] : values) {
                // The closing brace has to follow directly, which keeps SCHEMA from matching the
                // start of {SCHEMA_NAME}: an underscore comes after its 6 letters. SCHEMA_NAME
                // then matches with 11 characters and i moves on by 13. The length test guards the
                // read of that brace.
                if (text.mid(i + 1, name.size()) == name && i + 1 + name.size() < text.size() &&
                    text[i + 1 + name.size()] == u'}') {
                    out += value;
                    i += name.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

void DatabaseTree::runCatalogQuery(DBNode* node, const DBTreeQuery& query, const DBNodeContext& context, Rows done) {
    const std::optional<QString> statement = catalogStatement(query, context);
    // A key the catalog lacks is treated like a failed load: the node gets the error and no
    // statement is sent.
    if (!statement) {
        recordLoadFailure(node, QStringLiteral("Missing query ") + query.key, false);
        return done(std::nullopt);
    }
    // The callback takes a copy of query, because the reference points at a local of children that
    // may be gone when the result arrives.
    CoreCallExecutor::deliver(m_session->catalogQuery(*statement), node,
                              [this, node, query, done = std::move(done)](SQLQueryResult result) {
                                  if (result.error) {
                                      recordLoadFailure(node, *result.error, result.cancelled);
                                      return done(std::nullopt);
                                  }
                                  done(catalogRows(query, result));
                              });
}

QList<DatabaseTree::ListRow> DatabaseTree::catalogRows(const DBTreeQuery& query, const SQLQueryResult& result) {
    // Positions are settled once per result. The name always has one, at worst nameIndex, while
    // the detail may have none and is then left out.
    const std::optional<int> nameAt = columnIndex(result.columns, query.nameColumn, query.nameIndex);
    const std::optional<int> detailAt = columnIndex(result.columns, query.typeColumn, query.typeIndex);
    QList<ListRow> rows;
    QSet<QString> seen;
    for (const auto& row : result.rows.value_or(std::vector<SQLQueryResult::Row>{})) {
        const std::optional<QString> name = cellAt(row, nameAt);
        if (!name || name->isEmpty()) continue;
        const std::optional<QString> schema = cellAt(row, query.schemaIndex);
        if (query.dedupe) {
            // The schema's length leads the key, so no dotted name can pose as another pair.
            const QString schemaText = schema.value_or(QString());
            // Schema a.b with name c gives 3:a.b.c and schema a with name b.c gives 1:a.b.c.
            // Without the number both would read a.b.c and the second would be dropped.
            const QString key = QString::number(schemaText.size()) + u':' + schemaText + u'.' + *name;
            // The first row of a pair wins and keeps its place and detail; names that differ in
            // case count as different.
            if (seen.contains(key)) continue;
            seen.insert(key);
        }
        rows.append({*name, schema, cellAt(row, detailAt)});
    }
    return rows;
}

void DatabaseTree::recordLoadFailure(DBNode* node, const QString& message, bool cancelled) {
    // Comes before the tests below, so a cancelled or uncounted failure still leaves its message
    // on the node.
    node->setLoadError(message);
    const auto analytics = QueryAnalytics::shared();
    const QString errorClass = analytics->errorClass(message);
    // A cancel may show in the flag or just in the message, so both are tested. It sends no event
    // and uses up none of the allowance.
    if (cancelled || errorClass == QLatin1String("cancelled")) return;
    // The counter is shared by all trees in the process, so reopening a failing tree does not
    // start a new allowance. Failures past the limit are dropped, not held back for later.
    if (treeFailureEvents >= maxFailureEvents) return;
    ++treeFailureEvents;
    // The parameters carry the class of the error and whether a database was chosen; neither the
    // message text nor the database name is among them.
    AnalyticsParameters parameters{
        {QStringLiteral("DatabaseType"), m_engine.rawValue()},
        {QStringLiteral("Level"), treeLevelName(node->kind())},
        {QStringLiteral("ErrorClass"), errorClass},
        {QStringLiteral("Sample"), m_isSample ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("DatabaseSelected"), m_database.isEmpty() ? QStringLiteral("false") : QStringLiteral("true")},
    };
    if (const auto code = analytics->errorCode(message)) parameters.insert(QStringLiteral("ErrorCode"), *code);
    AnalyticsSeam::shared()->send(QStringLiteral("TreeLoadFailed"), parameters);
}

#include "moc_DatabaseTree.cpp"
