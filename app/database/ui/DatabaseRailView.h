#pragma once

#include "database/tab/DatabaseTabModel.h"
#include "database/tree/DatabaseTree.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

class DBNode;
class DatabaseSearchField;
class DatabaseSearchResults;
class DatabaseTabModel;
class DatabaseTree;
class QStackedWidget;
class QTimer;
class QTreeView;

// The schema tree as an item model over its nodes. Under an open node that has no children to
// list stands one placeholder row ("Loading…", "Empty" or the load error), which cannot be
// selected. The rows shown for a node are kept until the node says they changed.
class DBNodeTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum class Placeholder { none, loading, empty, error };
    enum Role {
        nodeRole = 0x0100,  // the DBNode* of a node row
        placeholderRole,    // Placeholder of the row (none for node rows)
        detailRole,         // the node's detail, or the placeholder's text
        symbolRole,         // the node's symbol name
        tintRole,           // the node's tint, as a QColor
    };

    explicit DBNodeTreeModel(QObject* parent = nullptr);

    DatabaseTree* tree() const { return tree_; }
    void setTree(DatabaseTree* tree);

    QModelIndex indexOf(const DBNode* node) const;
    static DBNode* nodeAt(const QModelIndex& index);
    static Placeholder placeholderAt(const QModelIndex& index);
    // What an open node shows when it has no children to list, in the order the rail decides it.
    static Placeholder placeholderOf(const DBNode& node);
    // Whether the node's kind can be opened at all.
    static bool isExpandable(const DBNode& node);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    // A node's isExpanded changed on the model side.
    void nodeExpansionChanged(const QModelIndex& index, bool expanded);

private:
    struct Shape {
        QList<DBNode*> children;
        Placeholder placeholder = Placeholder::none;
        int rows() const { return placeholder != Placeholder::none ? 1 : int(children.size()); }
    };
    Shape liveShape(DBNode* node) const;
    const Shape& shapeOf(DBNode* node) const;
    void watch(DBNode* node) const;
    void nodeChanged(DBNode* node);
    void forget(DBNode* node);
    int rowOf(DBNode* node) const;

    QPointer<DatabaseTree> tree_;
    QList<DBNode*> roots_;
    mutable QHash<DBNode*, Shape> shapes_;
    mutable QHash<DBNode*, DBNode*> parents_;
    mutable QSet<DBNode*> watched_;
};

// Draws one row of the schema tree: the node's symbol in its tint, its title and its detail at
// the trailing edge; or a placeholder line (a spinner before "Loading…", the red error on at
// most three lines).
class DBNodeRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int maxErrorLines = 3;
    // The error's lines as drawn at a width: wrapped, at most three, the last one cut.
    // Of the text, at most its first errorTextLimit characters are laid out; linesLaidOut tells how
    // many lines that took.
    static constexpr int errorTextLimit = 4096;
    static QStringList errorLines(const QString& text, int width, int* linesLaidOut = nullptr);

    // The spinner's turn, advanced by the rail while a row loads.
    void setSpinnerAngle(int degrees) { spinnerAngle_ = degrees; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int spinnerAngle_ = 0;
};

// The left rail of a database tab: the search field, and under it the schema tree or, while
// search text is entered, the search results. Everything it shows lives in the tab model.
class DatabaseRailView : public QWidget {
    Q_OBJECT
public:
    explicit DatabaseRailView(DatabaseTabModel* model, QWidget* parent = nullptr);

    DatabaseTabModel* model() const { return model_; }
    DatabaseSearchField* searchField() const { return field_; }
    DatabaseSearchResults* searchResults() const { return results_; }
    QTreeView* treeView() const { return view_; }
    DBNodeTreeModel* treeModel() const { return treeModel_; }
    // The whole content, hidden while the tab has no tree.
    QWidget* content() const { return content_; }

private:
    void bindTree();
    void refreshPage();
    void applyExpansion(const QModelIndex& parent);
    void modelSelectionChanged(const std::optional<QUuid>& id);
    void updateSpinner();

    QPointer<DatabaseTabModel> model_;
    QWidget* content_;
    DatabaseSearchField* field_;
    QStackedWidget* pages_;
    QTreeView* view_;
    DatabaseSearchResults* results_;
    DBNodeTreeModel* treeModel_;
    DBNodeRow* rows_;
    QTimer* spinner_;
    // Set while the rail itself moves the view's current row, so the move is not reported back.
    bool syncing_ = false;
};
