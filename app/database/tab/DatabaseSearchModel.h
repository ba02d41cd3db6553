#pragma once

#include "database/session/SqlEngine.h"
#include "database/tab/DatabaseTabTypes.h"
#include "database/SchemaMetadata.h"
#include "database/session/SqlSession.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class DBNode;
class DatabaseConnectionState;
class DatabaseStructureModel;
class SQLEngineSpec;

// The search of a database tab's rail: names in the loaded catalog, then rows of each table, and
// revealing a hit in the tree. Owned by its tab, bound to the GUI thread.
class DatabaseSearchModel : public QObject {
    Q_OBJECT

public:
    // What the search reads and sets of the tab it belongs to: revealing a hit selects its node.
    class Tab {
    public:
        virtual const SQLEngineSpec* spec() const = 0;
        virtual std::optional<SQLEngine> engine() const = 0;
        virtual DatabaseConnectionState& connectionState() = 0;
        virtual std::optional<QString> objectPathOf(DBNode* node) const = 0;
        virtual DBNode* selectedNode() const = 0;
        virtual void setSelectedNode(DBNode* value) = 0;
        virtual const std::optional<QUuid>& selectedID() const = 0;
        virtual void setSelectedID(const std::optional<QUuid>& value) = 0;
        virtual DatabaseTab::DetailMode mode() const = 0;
        virtual void setMode(DatabaseTab::DetailMode value) = 0;
        virtual void resetObjectState() = 0;
        virtual void loadDetail() = 0;
        virtual DatabaseStructureModel& structure() = 0;
        // The owner of a node made to show a hit the tree has not loaded.
        virtual QObject* nodeOwner() = 0;

    protected:
        ~Tab() = default;
    };

    explicit DatabaseSearchModel(Tab& tab);
    ~DatabaseSearchModel() override;

    // The matching itself is in NameMatch.h.
    void runNameSearch();
    int nameHitCount() const;
    void startRowSearch();
    void cancelRowSearch();
    // The rail's Stop: the search ends where it is (its statement too) and keeps the hits found.
    void stopRowSearch();
    // Cancels the running row search and stops its statement on the server (the tab calls it
    // before it closes the session).
    void abandonRowSearch();
    // None when the table has no text-like column.
    static std::optional<QString> rowSearchPredicate(const QList<SchemaMetadata::Column>& columns, const QString& text,
                                                     bool ignoreCase, const SQLEngineSpec& spec);
    static QString rowSnippet(const QString& value, const QString& needle, bool ignoreCase, int radius = 30);
    // Selects the hit's table (a stand-in node until the tree has loaded it) and shows its rows,
    // or its structure with the column selected.
    void reveal(const QString& schema, const QString& table, const std::optional<QString>& column);
    void revealInTree(const QString& schema, const QString& table);

    bool revealingSearchHit() const { return revealingSearchHit_; }
    void setRevealingSearchHit(bool value);
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& value);
    const DBSearchOptions& searchOptions() const { return searchOptions_; }
    void setSearchOptions(const DBSearchOptions& value);
    const std::optional<QString>& searchRegexProblem() const { return searchRegexProblem_; }
    void setSearchRegexProblem(const std::optional<QString>& value);
    const QList<DBSearchHit>& nameHits() const { return nameHits_; }
    void setNameHits(const QList<DBSearchHit>& value);
    bool nameHitsTruncated() const { return nameHitsTruncated_; }
    void setNameHitsTruncated(bool value);
    const std::optional<QList<DBRowTableHits>>& rowHits() const { return rowHits_; }
    void setRowHits(const std::optional<QList<DBRowTableHits>>& value);
    const std::optional<QString>& rowSearchProgress() const { return rowSearchProgress_; }
    void setRowSearchProgress(const std::optional<QString>& value);
    const std::optional<QFuture<void>>& rowSearchTask() const { return rowSearchTask_; }
    void setRowSearchTask(const std::optional<QFuture<void>>& value);
    // Tables whose search statement failed in the current row search.
    int rowSearchFailures() const { return rowSearchFailures_; }
    void setRowSearchFailures(int value);

Q_SIGNALS:
    void revealingSearchHitChanged();
    void searchTextChanged();
    void searchOptionsChanged();
    void searchRegexProblemChanged();
    void nameHitsChanged();
    void nameHitsTruncatedChanged();
    void rowHitsChanged();
    void rowSearchProgressChanged();
    void rowSearchTaskChanged();
    void rowSearchFailuresChanged();

private:
    void searchRowsOfTable(QFuture<void> task, std::shared_ptr<QPromise<void>> promise,
                           QList<SchemaMetadata::Table> tables, int index, int found, QString text, bool ignoreCase);

    Tab& tab_;
    bool revealingSearchHit_{false};
    QString searchText_;
    DBSearchOptions searchOptions_;
    std::optional<QString> searchRegexProblem_;
    QList<DBSearchHit> nameHits_;
    bool nameHitsTruncated_{false};
    std::optional<QList<DBRowTableHits>> rowHits_;
    std::optional<QString> rowSearchProgress_;
    std::optional<QFuture<void>> rowSearchTask_;
    int rowSearchFailures_{0};
    // Where the running row search sends its statements, and the tag that stops them there.
    std::shared_ptr<const SQLSession> rowSearchSession_;
    qint64 rowSearchTag_{0};
    // The stand-in node of the last reveal, until the tree has the real one.
    QPointer<QObject> revealNode_;
};
