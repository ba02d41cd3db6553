/*
 * Lets the table browser run against a narrow abstract view of its tab, so it depends on that
 * interface and not on the tab class. The tab keeps the result on show and the running flag; the
 * browser keeps what it needs to ask for a page and to judge replies. Actions change the browser's
 * values, query the session and write back through the interface, while change signals tell
 * listeners what moved.
 */
#pragma once

#include "database/session/SqlEngine.h"
#include "database/tab/DatabaseTabTypes.h"
#include "database/session/SqlSession.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DBNode;
class DatabaseConnectionState;
class DatabaseEditsModel;
class SQLEngineSpec;

// The data browser of a database tab: the page of the selected table or view, its sort, its row
// count and the cells a refresh changed. Owned by its tab, bound to the GUI thread.
class DatabaseBrowseModel : public QObject {
    Q_OBJECT

public:
    // What the browser reads and sets of the tab it belongs to.
    class Tab {
    public:
        virtual const SQLEngineSpec* spec() const = 0;
        virtual std::optional<SQLEngine> engine() const = 0;
        virtual DatabaseConnectionState& connectionState() = 0;
        virtual DBNode* selectedNode() const = 0;
        virtual std::optional<QString> selectedObjectPath() const = 0;
        virtual DatabaseTab::DetailMode mode() const = 0;
        virtual const std::optional<SQLSession::QueryResult>& result() const = 0;
        virtual void setResult(const std::optional<SQLSession::QueryResult>& value) = 0;
        // The callback gets the rows by reference and reorders them in place; setSort calls this
        // only once it knows the result has rows.
        virtual void sortResultRows(const std::function<void(std::vector<SQLSession::QueryResult::Row>&)>& sort) = 0;
        virtual bool running() const = 0;
        virtual void setRunning(bool value) = 0;
        virtual bool runInFlight() const = 0;
        virtual bool hasStagedEdits() const = 0;
        virtual void dropStagedEdits() = 0;
        virtual DatabaseEditsModel& edits() = 0;

    protected:
        // Protected and not virtual: a tab cannot be deleted through this interface, which carries
        // no ownership.
        ~Tab() = default;
    };

    explicit DatabaseBrowseModel(Tab& tab);

    // Pager; the page size is a preference shared by every tab.
    int pageSize() const;
    void setPageSize(int size);
    std::optional<QString> pageLabel() const;
    bool canPageForward() const;

    QString pageStatement(const QString& path) const;
    // With keepColumns the old headers stay over an empty grid until the rows arrive.
    void browse(const QString& path, bool keepColumns);
    void previousPage();
    void nextPage();
    void setSort(const QString& column, bool ascending);
    bool resultIsComplete(qint64 rowCount) const;
    void countRows(const QString& path);
    void refreshContent();
    std::vector<SQLSession::QueryResult::Row> displayedRows() const;
    QSet<QString> primaryKeyColumnsOfSelection() const;
    // How long changed cells stay highlighted after a refresh.
    static constexpr int changedCellsHighlightMs = 2500;

    const QString& browseQuery() const { return browseQuery_; }
    void setBrowseQuery(const QString& value);
    int pageOffset() const { return pageOffset_; }
    void setPageOffset(int value);
    const std::optional<qint64>& totalRows() const { return totalRows_; }
    void setTotalRows(const std::optional<qint64>& value);
    int browseGeneration() const { return browseGeneration_; }
    void setBrowseGeneration(int value);
    const std::optional<QString>& countedObject() const { return countedObject_; }
    void setCountedObject(const std::optional<QString>& value);
    const std::optional<QString>& sortColumn() const { return sortColumn_; }
    void setSortColumn(const std::optional<QString>& value);
    bool sortAscending() const { return sortAscending_; }
    void setSortAscending(bool value);
    const QSet<GridCellKey>& changedCells() const { return changedCells_; }
    void setChangedCells(const QSet<GridCellKey>& value);
    int changedCellsGeneration() const { return changedCellsGeneration_; }
    void setChangedCellsGeneration(int value);

Q_SIGNALS:
    void browseQueryChanged();
    void pageOffsetChanged();
    void totalRowsChanged();
    void browseGenerationChanged();
    void countedObjectChanged();
    void sortColumnChanged();
    void sortAscendingChanged();
    void changedCellsChanged();
    void changedCellsGenerationChanged();

private:
    friend class DatabaseTabModel;
    void runBrowse(const QString& path, bool keepColumns);
    QString ownPageStatement(const QString& path) const;
    QString quotedObject(const QString& path) const;

    // Held by reference, so the tab must outlive this object.
    Tab& tab_;
    QString browseQuery_;
    // Counted in rows, not pages: with pages of 100 the third one starts at 200.
    int pageOffset_{0};
    // While unset, paging and completeness are judged by how full the page is.
    std::optional<qint64> totalRows_;
    // Number of the latest page load or refresh; a page reply carrying an older one is dropped.
    int browseGeneration_{0};
    std::optional<QString> countedObject_;
    // Unset means the page statement is asked for without an order, and sortAscending_ goes unread
    // there.
    std::optional<QString> sortColumn_;
    bool sortAscending_{true};
    QSet<GridCellKey> changedCells_;
    // Lets a highlight timer see that newer cells have replaced its own.
    int changedCellsGeneration_{0};
};
