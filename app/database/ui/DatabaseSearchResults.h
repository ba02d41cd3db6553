#pragma once

#include "database/tab/DatabaseTabModel.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class DatabaseTabModel;
class MiddleElidedLabel;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

// What fills the rail under the search field while text is entered: the name matches of the
// schema index, or after a row-data search the matching rows grouped by table, and a footer with
// the counts, the row-data search and its progress. The tab model does the searching; a click
// opens the hit through it.
class DatabaseSearchResults : public QWidget {
    Q_OBJECT
public:
    // What a row of either list stands for (Qt::UserRole).
    enum class RowKind { matchedTable, columnsOnlyTable, column, groupHeader, rowHit, moreRows };
    // Item data roles of the lists' rows.
    enum Role {
        kindRole = 0x0100,
        schemaRole,
        tableRole,
        columnRole,      // a column row's name; none for the rest
        positionsRole,   // the matched character offsets (QList<int>)
        highlightsRole,  // the marked code-unit ranges, as GraphemeHighlight gives them
        detailRole,      // the trailing word, the group's hit count or the hit's snippet
        formatsRole,     // the highlight formats drawn for those ranges (QList<QTextLayout::FormatRange>)
    };

    explicit DatabaseSearchResults(DatabaseTabModel* model, QWidget* parent = nullptr);

    // The footer texts as the model's state gives them.
    static QString rowSummary(const QList<DBRowTableHits>& groups, int failedTables = 0);
    static QString nameCountText(int count, bool truncated);

    // For tests and the rail: the parts on screen.
    QStackedWidget* area() const { return area_; }
    QWidget* messagePanel() const { return messagePanel_; }
    QLabel* messageText() const { return messageText_; }
    QLabel* messageSymbol() const { return messageSymbol_; }
    QListWidget* nameList() const { return nameList_; }
    QWidget* indexingPanel() const { return indexing_; }
    QWidget* rowPage() const { return rowPage_; }
    QToolButton* backButton() const { return back_; }
    QListWidget* rowList() const { return rowList_; }
    QWidget* progressRow() const { return progressRow_; }
    MiddleElidedLabel* progressText() const { return progressText_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* rowSearchButton() const { return rowSearch_; }

private:
    void refresh();
    void rebuildNameList();
    void rebuildRowList();
    void refreshMetadataWatch();
    void open(int row, QListWidget* list);

    QPointer<DatabaseTabModel> model_;
    QStackedWidget* area_;
    QWidget* messagePanel_;
    QLabel* messageSymbol_;
    QLabel* messageText_;
    QListWidget* nameList_;
    QWidget* indexing_;
    QWidget* rowPage_;
    QToolButton* back_;
    QListWidget* rowList_;
    QWidget* progressRow_;
    MiddleElidedLabel* progressText_;
    QPushButton* stop_;
    QLabel* summary_;
    QPushButton* rowSearch_;
    QMetaObject::Connection metadataWatch_;
    QString messageSymbolName_;
};
