#pragma once

#include "dynamo/DynamoDBTabModel.h"

#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

class ListSearchField;
class QItemSelection;
class QLabel;
class QListView;
class QStandardItemModel;
class QToolButton;
class StatusGlyph;

// The sidebar of a DynamoDB tab: the search field over one list of the tables, then the selected
// table's keys and secondary indexes. Everything it shows is the tab model's; it writes only the
// search text and asks the model to select a table or to list the tables again.
class DynamoDBRailView : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;
    static constexpr int searchWidth = 220;

    enum class RowKind { tablesHeader, table, sectionHeader, key, index };
    enum Role {
        kindRole = Qt::UserRole + 1,  // RowKind as int
        badgeRole,                    // "PK", "SK", "GSI" or "LSI"
        detailRole,                   // a key's type letter, when known
    };

    explicit DynamoDBRailView(DynamoDBTabModel* model, QWidget* parent = nullptr);

    // The tables whose name holds the filter (trimmed of blanks and tabs), in the model's order.
    // Case is folded by Unicode's rules, not the locale's.
    static QStringList visibleTables(const QStringList& tables, const QString& filter);
    // "Tables (n)" for an empty filter, else "Tables (shown of n)"; the filter is tested untrimmed.
    static QString title(const QStringList& tables, const QString& filter);
    // A name as one line: line and paragraph breaks and other controls become spaces.
    static QString oneLine(const QString& name);

    ListSearchField* searchField() const { return search_; }
    QListView* listView() const { return list_; }
    QLabel* titleLabel() const { return title_; }
    QToolButton* refreshButton() const { return refresh_; }
    StatusGlyph* busyIndicator() const { return busy_; }

private:
    void refreshHeader();
    void refreshRows();
    void applySelection();
    void selectionChanged(const QItemSelection& selected);

    QPointer<DynamoDBTabModel> model_;
    ListSearchField* search_;
    QListView* list_;
    QStandardItemModel* rows_;
    QWidget* header_;
    QLabel* title_;
    QToolButton* refresh_;
    StatusGlyph* busy_;
    // Set while the rail moves the selection itself, so that no selectTable follows.
    bool applyingSelection_ = false;
};

// Paints the rail's rows: section headers, table rows with their symbol, and key and index rows
// with their badge; every name on one line, cut with an ellipsis.
class DynamoRailDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The name as drawn in that many pixels of the row's name font.
    static QString shownName(const QString& name, const QFont& font, int width);
    static QFont nameFont(DynamoDBRailView::RowKind kind);
    static QFont badgeFont();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
