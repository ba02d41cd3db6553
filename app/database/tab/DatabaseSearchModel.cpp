#include "database/tab/DatabaseSearchModel.h"
#include "database/tab/DatabaseConnectionState.h"

#include "connect/CoreCallExecutor.h"
#include "database/NameMatch.h"
#include "database/session/SqlEngineSpec.h"
#include "database/tab/DatabaseStructureModel.h"
#include "database/tree/DBNode.h"
#include "database/tree/DatabaseTree.h"

#include <algorithm>

namespace {

constexpr int nameHitLimit = 500;
// More rows are fetched than shown, so the surplus tells whether a table has further hits: of 20
// fetched rows at most 5 become hits.
constexpr int rowsPerTable = 20;
constexpr int hitsPerTable = 5;
// Checked between tables, not within one, so the total can pass it: 99 hits plus 5 from the next
// table gives 104.
constexpr int rowHitLimit = 100;

// Substring test on the declared type, so "VARCHAR(255)" and "mediumtext" pass and "integer" does
// not. It picks the columns both for the SQL predicate and for locating the matching cell in the
// answer, so the two stay in step.
bool searchIsTextLike(const QString& type) {
    static const QStringList kinds{QStringLiteral("char"),  QStringLiteral("text"), QStringLiteral("enum"),
                                   QStringLiteral("uuid"),  QStringLiteral("json"), QStringLiteral("string"),
                                   QStringLiteral("citext")};
    const QString lower = type.toLower();
    return std::any_of(kinds.cbegin(), kinds.cend(), [&](const QString& k) { return lower.contains(k); });
}

// The text as a LIKE pattern that matches it literally: the wildcards and the escape character
// itself escaped ("[" too on SQL Server, whose LIKE reads bracket ranges).
QString searchLikePattern(const QString& text, SQLEngine engine) {
    const bool backslash = engine == SQLEngine::clickhouse;  // no ESCAPE clause there
    // Must agree with the ESCAPE clause rowSearchPredicate appends. With '!', the text "50%_a!"
    // becomes "50!%!_a!!".
    const QChar escape = backslash ? u'\\' : u'!';
    QString out;
    for (const QChar c : text) {
        if (c == escape || c == u'%' || c == u'_' || (engine == SQLEngine::sqlserver && c == u'[')) out += escape;
        out += c;
    }
    return out;
}

// Declared ahead of its definition because revealInTree calls it. The guarded pointers let it
// notice a model, tree or node deleted while a section was loading.
void searchRevealSections(QPointer<DatabaseSearchModel> tab, QPointer<DatabaseTree> tree,
                          QList<QPointer<DBNode>> sections, QString schema, QString table,
                          std::function<void(DBNode* section, DBNode* found)> done);

}  // namespace

// Keeps a reference, so the tab must outlive every call that reaches it, including late answers of
// a row search.
DatabaseSearchModel::DatabaseSearchModel(Tab& tab) : tab_(tab) {}

// Uses the one cancel path that emits no signals, so no listener is called on an object being
// destroyed.
DatabaseSearchModel::~DatabaseSearchModel() { abandonRowSearch(); }

// Row hits belong to the previous text, so they go first, whatever the outcome here. Without
// metadata an empty table list is searched.
void DatabaseSearchModel::runNameSearch() {
    cancelRowSearch();
    if (searchText_.isEmpty()) {
        setNameHits({});
        setNameHitsTruncated(false);
        setSearchRegexProblem(std::nullopt);
        return;
    }
    // The old hits are cleared as well, so results of an earlier pattern don't stand beside the
    // error.
    if (searchOptions_.match == DBSearchMatch::regex && !NameMatch::isValidRegex(searchText_)) {
        setSearchRegexProblem(QStringLiteral("Not a valid regular expression."));
        setNameHits({});
        setNameHitsTruncated(false);
        return;
    }
    setSearchRegexProblem(std::nullopt);
    const QList<SchemaMetadata::Table> tables = tab_.connectionState().metadata()
                                                    ? tab_.connectionState().metadata()->tables()
                                                    : QList<SchemaMetadata::Table>{};
    const NameMatch::Hits found = NameMatch::searchNames(tables, searchText_, searchOptions_, nameHitLimit);
    // Set after the earlier reset, and the hits returned so far are still shown with the message.
    if (found.tooSlow) setSearchRegexProblem(QStringLiteral("The expression is too slow."));
    setNameHits(found.hits);
    setNameHitsTruncated(found.truncated);
}

// A matched table name counts as one and each matched column as one: a table matched by name with
// three matching columns adds 4.
int DatabaseSearchModel::nameHitCount() const {
    int n = 0;
    for (const DBSearchHit& hit : nameHits_) n += (hit.tablePositions ? 1 : 0) + static_cast<int>(hit.columns.size());
    return n;
}

// Builds one LIKE per text-like column, joined by OR, or nullopt when the table has none. On
// PostgreSQL, "Ab" without case on a text column gives LOWER(CAST(name AS TEXT)) LIKE '%ab%'
// ESCAPE '!', with the name quoted.
std::optional<QString> DatabaseSearchModel::rowSearchPredicate(const QList<SchemaMetadata::Column>& columns,
                                                               const QString& text, bool ignoreCase,
                                                               const SQLEngineSpec& spec) {
    const QString pattern = searchLikePattern(ignoreCase ? text.toLower() : text, spec.engine());
    // The outer '%' signs are added after escaping, so they stay wildcards while those typed by
    // the user are literal. Quoting comes last, over the whole pattern.
    const QString literal = spec.quoteLiteral(u'%' + pattern + u'%');
    const QString escape = spec.engine() == SQLEngine::clickhouse ? QString() : QStringLiteral(" ESCAPE '!'");
    QStringList parts;
    for (const SchemaMetadata::Column& column : columns) {
        if (!searchIsTextLike(column.type)) continue;
        // PostgreSQL and ClickHouse have neither LOWER nor LIKE for uuid, enum, json, array or
        // map columns: compare their text.
        const QString name = spec.quoteIdentifier(column.name);
        const QString q = spec.engine() == SQLEngine::postgres
                              ? QStringLiteral("CAST(") + name + QStringLiteral(" AS TEXT)")
                          : spec.engine() == SQLEngine::clickhouse ? QStringLiteral("toString(") + name + u')'
                                                                   : name;
        // ClickHouse's LOWER folds ASCII letters only; lowerUTF8 folds every letter.
        const QString lower =
            spec.engine() == SQLEngine::clickhouse ? QStringLiteral("lowerUTF8(") : QStringLiteral("LOWER(");
        parts << (ignoreCase ? lower + q + u')' : q) + QStringLiteral(" LIKE ") + literal + escape;
    }
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" OR "));
}

// Cuts the text around the first match. The needle must already be lower case when ignoreCase is
// set, as only the value is folded here. With radius 40, a 5-character match at 100 in a
// 200-character value gives characters 60 to 144 with an ellipsis at both ends.
QString DatabaseSearchModel::rowSnippet(const QString& value, const QString& needle, bool ignoreCase, int radius) {
    QString s = value;
    s.replace(u'\n', u' ');
    const qsizetype at = (ignoreCase ? s.toLower() : s).indexOf(needle);
    // A needle holding a line break is no longer found once breaks have become spaces; the
    // beginning of the value is shown then.
    if (at < 0 || needle.isEmpty()) return s.left(2 * radius);
    qsizetype start = std::max<qsizetype>(0, at - radius);
    qsizetype length = 2 * radius + needle.size();
    // Never half a surrogate pair at either cut.
    if (start > 0 && s.at(start).isLowSurrogate()) --start, ++length;
    if (start + length < s.size() && s.at(start + length).isLowSurrogate()) ++length;
    QString excerpt = s.mid(start, length);
    if (start > 0) excerpt.prepend(QChar(0x2026));
    if (start + length < s.size()) excerpt.append(QChar(0x2026));
    return excerpt;
}

// Returns without touching earlier results when the text is empty or the session, engine or loaded
// metadata is absent.
void DatabaseSearchModel::startRowSearch() {
    if (searchText_.isEmpty() || !tab_.connectionState().session() || !tab_.engine() ||
        !tab_.connectionState().metadata() || !tab_.connectionState().metadata()->isLoaded())
        return;
    // Must come before the new session and tag are stored, because it clears both.
    abandonRowSearch();
    rowSearchSession_ = tab_.connectionState().session();
    // One tag marks every statement of this search, so abandonRowSearch can cancel whichever is
    // running.
    rowSearchTag_ = SQLSession::newCatalogTag();
    const QList<SchemaMetadata::Table> tables = tab_.connectionState().metadata()->tables();
    // An empty list means a search has begun without hits yet; nullopt means there is no search to
    // show.
    setRowHits(QList<DBRowTableHits>{});
    setRowSearchFailures(0);
    setRowSearchProgress(QStringLiteral("Searching") + QChar(0x2026));
    // Carries no value, just the finished and cancelled states. It is shared because QPromise
    // can't be copied and each step's callback needs it.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    const QFuture<void> task = promise->future();
    setRowSearchTask(task);
    // Text and case option go along by value, so edits made during the walk don't change what the
    // remaining tables are searched for.
    searchRowsOfTable(task, promise, tables, 0, 0, searchText_, searchOptions_.ignoreCase);
}

// Handles one table per call and continues from its answer, so a single query of the walk is
// pending at a time. `index` is the table to try next and `found` the hits gathered so far.
void DatabaseSearchModel::searchRowsOfTable(QFuture<void> task, std::shared_ptr<QPromise<void>> promise,
                                            QList<SchemaMetadata::Table> tables, int index, int found, QString text,
                                            bool ignoreCase) {
    const SQLEngineSpec* s = tab_.spec();
    // Tables without a text-like column are passed over here, with no query sent.
    for (;; ++index) {
        // Cancelled: ends here and leaves the progress to whoever cancelled. Its statements go
        // where its stop goes: a session replaced meanwhile ends the walk.
        if (task.isCanceled() || !tab_.connectionState().session() || !s ||
            rowSearchSession_ != tab_.connectionState().session()) {
            // Finished even when cancelled, so a later abandonRowSearch sees the task as over.
            promise->finish();
            return;
        }
        if (found >= rowHitLimit || index >= tables.size()) {
            setRowSearchProgress(std::nullopt);
            promise->finish();
            return;
        }
        if (rowSearchPredicate(tables.at(index).columns, text, ignoreCase, *s)) break;
    }
    const SchemaMetadata::Table& table = tables.at(index);
    const QString path = table.path();
    setRowSearchProgress(QStringLiteral("Searching ") + QString::number(index + 1) + QStringLiteral(" of ") +
                         QString::number(tables.size()) + QStringLiteral(": ") + path);
    // Schema and name quoted apart: a table whose own name holds a dot stays one name.
    const QString statement =
        s->matchingRowsQueryOf(s->quoteTablePath(table.schema, table.name),
                               *rowSearchPredicate(table.columns, text, ignoreCase, *s), rowsPerTable);
    // The loop above was left by its break, so the predicate has a value here and the session is
    // the current one.
    CoreCallExecutor::deliver(
        rowSearchSession_->catalogQuery(statement, rowSearchTag_), this,
        [this, task, promise, tables, index, found, text, ignoreCase](SQLSession::QueryResult result) {
            // An answer that arrives after a cancel is dropped.
            if (task.isCanceled()) {
                promise->finish();
                return;
            }
            // A table that could not be searched is counted, not taken for one without hits.
            if (result.error) setRowSearchFailures(rowSearchFailures_ + 1);
            int hitsHere = 0;
            if (!result.error && result.columns && result.rows && !result.rows->empty()) {
                const SchemaMetadata::Table& table = tables.at(index);
                // Cells are matched to columns by name, so the answer's column order doesn't
                // matter.
                QSet<QString> textColumns;
                for (const SchemaMetadata::Column& c : table.columns)
                    if (searchIsTextLike(c.type)) textColumns.insert(c.name);
                const QString needle = ignoreCase ? text.toLower() : text;
                const QStringList& names = *result.columns;
                DBRowTableHits tableHits{table.schema, table.name, {}, false};
                const std::vector<SQLSession::QueryResult::Row>& rows = *result.rows;
                // A row yields at most one hit, from its first matching cell. A row the server
                // matched but this comparison does not is skipped.
                for (size_t r = 0; r < rows.size(); ++r) {
                    const SQLSession::QueryResult::Row& row = rows[r];
                    std::optional<qsizetype> cell;
                    for (size_t c = 0; c < row.size() && c < static_cast<size_t>(names.size()); ++c) {
                        const std::optional<QString>& v = row[c];
                        if (!textColumns.contains(names.at(static_cast<qsizetype>(c))) || !v || v->isEmpty()) continue;
                        if ((ignoreCase ? v->toLower() : *v).contains(needle)) {
                            cell = static_cast<qsizetype>(c);
                            break;
                        }
                    }
                    if (!cell) continue;
                    // The sixth matching row adds no hit; it just proves there are more.
                    if (tableHits.hits.size() >= hitsPerTable) {
                        tableHits.more = true;
                        break;
                    }
                    // The number is the row's place in this answer, starting at 1, not a position
                    // in the table.
                    tableHits.hits.append(DBRowHit{QUuid::createUuid(), static_cast<int>(r) + 1, names.at(*cell),
                                                   rowSnippet(*row[static_cast<size_t>(*cell)], needle, ignoreCase)});
                }
                // A full answer may have been cut by the limit, so 20 rows count as "more" even if
                // just 3 of them gave hits.
                if (rows.size() >= static_cast<size_t>(rowsPerTable)) tableHits.more = true;
                if (!tableHits.hits.isEmpty()) {
                    hitsHere = static_cast<int>(tableHits.hits.size());
                    if (rowHits_) {
                        QList<DBRowTableHits> all = *rowHits_;
                        all.append(tableHits);
                        setRowHits(all);
                    }
                }
            }
            // Also reached after an error, so one failing table doesn't end the walk.
            searchRowsOfTable(task, promise, tables, index + 1, found + hitsHere, text, ignoreCase);
        });
}

// Common to every way of ending a search; changes no displayed state. A second call sends no
// further cancel, as session and tag are already cleared.
void DatabaseSearchModel::abandonRowSearch() {
    // A search that ended by itself has nothing left on the server.
    const bool running = rowSearchTask_ && !rowSearchTask_->isFinished();
    if (rowSearchTask_) rowSearchTask_->cancel();
    // Its statement would otherwise run on to the catalog time limit and hold a pooled connection.
    if (running && rowSearchSession_ && rowSearchTag_ != 0) rowSearchSession_->cancelCatalog(rowSearchTag_);
    rowSearchSession_.reset();
    rowSearchTag_ = 0;
}

// Ends the walk but keeps the hits and failure count gathered so far, unlike cancelRowSearch.
void DatabaseSearchModel::stopRowSearch() {
    abandonRowSearch();
    if (rowSearchTask_) setRowSearchTask(std::nullopt);
    setRowSearchProgress(std::nullopt);
}

void DatabaseSearchModel::cancelRowSearch() {
    abandonRowSearch();
    setRowSearchTask(std::nullopt);
    setRowSearchProgress(std::nullopt);
    setRowHits(std::nullopt);
    setRowSearchFailures(0);
}

void DatabaseSearchModel::reveal(const QString& schema, const QString& table, const std::optional<QString>& column) {
    std::optional<QString> database;
    if (tab_.connectionState().dbTree() && !tab_.connectionState().dbTree()->roots().isEmpty())
        database = tab_.connectionState().dbTree()->roots().first()->context().database;
    const std::optional<QString> schemaPart = schema.isEmpty() ? std::nullopt : std::optional(schema);
    auto* shown = new DBNode(table, std::nullopt, DBNodeKind::of(DBNodeKind::table),
                             DBNodeContext{database, schemaPart, table}, std::nullopt, tab_.nodeOwner());
    const std::optional<QString> shownPath = tab_.objectPathOf(shown);
    const std::optional<QString> selectedPath = tab_.objectPathOf(tab_.selectedNode());
    // Compared by path, so revealing another column of the object already selected keeps its
    // state.
    if (shownPath != selectedPath) tab_.resetObjectState();
    tab_.setSelectedNode(shown);
    tab_.setSelectedID(std::nullopt);
    // The previous stand-in is no longer shown.
    if (revealNode_) revealNode_->deleteLater();
    revealNode_ = shown;
    // When the sections are already loaded this finishes at once, so the detail below is loaded
    // for the real tree node.
    revealInTree(schema, table);
    DatabaseTab::DetailMode target = DatabaseTab::DetailMode::content;
    if (column) {
        tab_.structure().setStructureSelection({*column});
        target = DatabaseTab::DetailMode::structure;
    }
    if (tab_.mode() == target)
        tab_.loadDetail();
    else
        tab_.setMode(target);
}

void DatabaseSearchModel::revealInTree(const QString& schema, const QString& table) {
    DatabaseTree* tree = tab_.connectionState().dbTree();
    if (!tree || tree->roots().isEmpty()) return;
    DBNode* root = tree->roots().first();
    root->setExpanded(true);
    QList<QPointer<DBNode>> sections;
    for (DBNode* child : root->children().value_or(QList<DBNode*>{}))
        if (child->kind() == DBNodeKind::ofSection(DBSection::tables) ||
            child->kind() == DBNodeKind::ofSection(DBSection::views))
            sections << child;
    QPointer<DatabaseSearchModel> self(this);
    searchRevealSections(self, tree, sections, schema, table, [self](DBNode* section, DBNode* found) {
        if (!self) return;
        Tab& tab = self->tab_;
        section->setExpanded(true);
        if (tab.objectPathOf(tab.selectedNode()) != tab.objectPathOf(found)) return;  // moved on meanwhile
        tab.setSelectedNode(found);
        // Set before the id, so the rail's reaction to the new id is the one skipped.
        self->setRevealingSearchHit(tab.selectedID() != found->id());
        tab.setSelectedID(found->id());
        if (self->revealNode_) self->revealNode_->deleteLater();
        self->revealNode_ = nullptr;
    });
}

namespace {

// Loads each section in turn until one holds the table; `done` only when one does.
void searchRevealSections(QPointer<DatabaseSearchModel> tab, QPointer<DatabaseTree> tree,
                          QList<QPointer<DBNode>> sections, QString schema, QString table,
                          std::function<void(DBNode* section, DBNode* found)> done) {
    while (!sections.isEmpty() && !sections.first()) sections.removeFirst();
    if (!tab || !tree || sections.isEmpty()) return;
    QPointer<DBNode> section = sections.takeFirst();
    // Captures copies, including the sections still to try, because it may run long after this
    // call has returned.
    const auto look = [=] {
        if (!tab || !tree || !section) return;
        for (DBNode* child : section->children().value_or(QList<DBNode*>{})) {
            if (child->context().table != table) continue;
            // An empty schema matches a table of that name in any schema.
            if (!schema.isEmpty() && child->context().schema.value_or(QString()) != schema) continue;
            done(section, child);
            return;
        }
        searchRevealSections(tab, tree, sections, schema, table, done);
    };
    tree->loadChildrenIfNeeded(section);
    // Already loaded sections are searched at once, so `done` can run before revealInTree returns.
    if (!section->isLoading()) {
        look();
        return;
    }
    // Shared so the handler can disconnect itself: it acts once, when loading ends. With the
    // section as context, the connection goes away if the node is deleted.
    auto wait = std::make_shared<QMetaObject::Connection>();
    *wait = QObject::connect(section, &DBNode::loadingChanged, section, [section, look, wait] {
        if (section && section->isLoading()) return;
        QObject::disconnect(*wait);
        look();
    });
}

}  // namespace

void DatabaseSearchModel::setRevealingSearchHit(bool value) {
    if (revealingSearchHit_ == value) return;
    revealingSearchHit_ = value;
    Q_EMIT revealingSearchHitChanged();
}

// Stores the text and tells listeners; a row search under way keeps the text it started with.
void DatabaseSearchModel::setSearchText(const QString& value) {
    if (searchText_ == value) return;
    searchText_ = value;
    Q_EMIT searchTextChanged();
}

void DatabaseSearchModel::setSearchOptions(const DBSearchOptions& value) {
    if (searchOptions_ == value) return;
    searchOptions_ = value;
    Q_EMIT searchOptionsChanged();
}

void DatabaseSearchModel::setSearchRegexProblem(const std::optional<QString>& value) {
    if (searchRegexProblem_ == value) return;
    searchRegexProblem_ = value;
    Q_EMIT searchRegexProblemChanged();
}

void DatabaseSearchModel::setNameHits(const QList<DBSearchHit>& value) {
    if (nameHits_ == value) return;
    nameHits_ = value;
    Q_EMIT nameHitsChanged();
}

void DatabaseSearchModel::setNameHitsTruncated(bool value) {
    if (nameHitsTruncated_ == value) return;
    nameHitsTruncated_ = value;
    Q_EMIT nameHitsTruncatedChanged();
}

void DatabaseSearchModel::setRowHits(const std::optional<QList<DBRowTableHits>>& value) {
    if (rowHits_ == value) return;
    rowHits_ = value;
    Q_EMIT rowHitsChanged();
}

void DatabaseSearchModel::setRowSearchProgress(const std::optional<QString>& value) {
    if (rowSearchProgress_ == value) return;
    rowSearchProgress_ = value;
    Q_EMIT rowSearchProgressChanged();
}

// Emits on every call, even from nullopt to nullopt, so stopRowSearch checks for a task first.
void DatabaseSearchModel::setRowSearchTask(const std::optional<QFuture<void>>& value) {
    rowSearchTask_ = value;
    Q_EMIT rowSearchTaskChanged();
}

void DatabaseSearchModel::setRowSearchFailures(int value) {
    if (rowSearchFailures_ == value) return;
    rowSearchFailures_ = value;
    Q_EMIT rowSearchFailuresChanged();
}

#include "moc_DatabaseSearchModel.cpp"
