#pragma once

#include "database/session/SqlEngine.h"
#include "database/session/SqlSession.h"
#include "database/tree/DBNode.h"
#include "database/tree/DBTreeSpec.h"
#include "database/tree/QueryCatalog.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SQLEngineSpec;

// The Level of a schema-tree node in analytics ("Tables", "DatabaseTable", ...; "other" for
// any kind without one).
QString treeLevelName(const DBNodeKind& kind);

// The schema tree of one database tab: one root for the database, its sections, and below them
// whatever has been expanded. Each level below a section costs one catalog statement on the
// tab's session, run off the GUI thread the first time its parent is asked for; a loaded node
// (failed ones too) is never fetched again. GUI thread only.
class DatabaseTree : public QObject {
    Q_OBJECT
public:
    // One result row as the tree reads it.
    struct ListRow {
        QString value;
        std::optional<QString> schema;
        std::optional<QString> detail;
    };

    // Loads the engine's catalog by name (none for the engines a DBTreeSpec drives).
    DatabaseTree(SQLEngine engine, std::shared_ptr<const SQLSession> session, QString database,
                 std::optional<QString> rootTitle, QObject* parent = nullptr);
    // With a catalog of the caller's.
    DatabaseTree(SQLEngine engine, std::shared_ptr<const SQLSession> session, QString database,
                 std::optional<QString> rootTitle, QueryCatalog catalog, QObject* parent = nullptr);

    SQLEngine engine() const { return m_engine; }
    const SQLEngineSpec& spec() const;
    const std::shared_ptr<const SQLSession>& session() const { return m_session; }
    const QueryCatalog& catalog() const { return m_catalog; }
    const DBTreeSpec& treeSpec() const { return m_treeSpec; }
    bool specDriven() const { return m_specDriven; }
    const QString& database() const { return m_database; }
    const std::optional<QString>& rootTitle() const { return m_rootTitle; }

    const QList<DBNode*>& roots() const { return m_roots; }
    bool isSample() const { return m_isSample; }
    void setIsSample(bool sample);

    // Replaces the roots with one new database node holding its sections.
    void buildRoots();
    // Fetches the node's children once; a second call while it loads does nothing.
    void loadChildrenIfNeeded(DBNode* node);
    // The node's children by its kind, fetched afresh; handed to `done` on this thread (not
    // when the node is gone first). A failure is recorded on the node and gives an empty list.
    void children(DBNode* node, std::function<void(QList<DBNode*>)> done);

    // The catalog text with its placeholders filled for a node's context; none when the key is
    // missing from the catalog.
    std::optional<QString> catalogStatement(const DBTreeQuery& query, const DBNodeContext& context) const;

    // A catalog result read as the query says: name, schema and detail columns, dedupe.
    static QList<ListRow> catalogRows(const DBTreeQuery& query, const SQLQueryResult& result);

    // Failures that have sent an event in this process; the events stop at the cap.
    static constexpr int maxFailureEvents = 10;
    static int failureEventsSent();
    static void resetFailureEventsForTest();

Q_SIGNALS:
    void rootsChanged();
    void isSampleChanged();

private:
    // None: the statement failed (already recorded on the node).
    using Rows = std::function<void(std::optional<QList<ListRow>>)>;

    QList<DBNode*> sectionNodes(const DBNodeContext& context) const;
    QList<DBNode*> folderNodes(const DBNodeContext& context) const;
    void runSpecStatement(DBNode* node, const QString& statement, std::optional<int> detailIndex, Rows done);
    void runCatalogQuery(DBNode* node, const DBTreeQuery& query, const DBNodeContext& context, Rows done);
    void recordLoadFailure(DBNode* node, const QString& message, bool cancelled);

    const SQLEngine m_engine;
    const std::shared_ptr<const SQLSession> m_session;
    const QString m_database;
    const std::optional<QString> m_rootTitle;
    const QueryCatalog m_catalog;
    const DBTreeSpec m_treeSpec;
    const bool m_specDriven;
    QList<DBNode*> m_roots;
    bool m_isSample = false;
};
