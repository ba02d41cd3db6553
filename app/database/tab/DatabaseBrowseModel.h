#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/session/SqlSession.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class DatabaseTabModel;

// The data browser of a database tab: the page of the selected table or view, its sort, its row
// count and the cells a refresh changed. Owned by its tab, bound to the GUI thread.
class DatabaseBrowseModel : public QObject {
    Q_OBJECT

public:
    explicit DatabaseBrowseModel(DatabaseTabModel& tab);

    // Pager; the page size is a preference shared by every tab.
    int pageSize() const;
    void setPageSize(int size);
    std::optional<QString> pageLabel() const;
    bool canPageForward() const;

    QString pageStatement(const QString& path) const;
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

    DatabaseTabModel& tab_;
    QString browseQuery_;
    int pageOffset_{0};
    std::optional<qint64> totalRows_;
    int browseGeneration_{0};
    std::optional<QString> countedObject_;
    std::optional<QString> sortColumn_;
    bool sortAscending_{true};
    QSet<GridCellKey> changedCells_;
    int changedCellsGeneration_{0};
};
