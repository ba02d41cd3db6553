#pragma once

#include "common/text/SqlCompletionItem.h"

#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>

class QListView;
class QStyledItemDelegate;
class SQLCompletionsModel;

// The completion popup: a frameless window that never takes focus, listing candidates below the
// caret. The text view keeps the focus and drives it with its keys.
class SQLCompletionsPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 22;
    static constexpr int inset = 4;
    static constexpr int minimumWidth = 120;
    static constexpr int maximumWidth = 420;

    explicit SQLCompletionsPanel(QWidget* parent = nullptr);

    // Shows the items below caretRect (global coordinates), kept on the screen of window.
    void present(const QList<SQLCompletion::Item>& items, QWidget* window, const QRect& caretRect);
    void dismiss();
    void moveSelection(int step);

    const QList<SQLCompletion::Item>& items() const { return items_; }
    // The selected row, or -1.
    int selectedRow() const;
    QListView* listView() const { return list_; }

    // The popup's size for these items.
    static QSize sizeFor(const QList<SQLCompletion::Item>& items);
    static QFont nameFont();
    static QFont detailFont();
    static QString symbolName(SQLCompletion::Kind kind);
    static QColor tint(SQLCompletion::Kind kind, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

Q_SIGNALS:
    // A clicked row's item.
    void accepted(const SQLCompletion::Item& item);

private:
    QList<SQLCompletion::Item> items_;
    SQLCompletionsModel* model_;
    QListView* list_;
};
