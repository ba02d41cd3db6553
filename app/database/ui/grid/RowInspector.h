#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class DatabaseTabModel;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The panel beside the results grid that reads one row of the shown result field by field,
// with staged values, key badges and a way to open a long value in a tab. It keeps no state of
// its own: it redraws from the tab model's inspected row, result and staged edits.
class RowInspector : public QWidget {
    Q_OBJECT
public:
    enum class State { multipleRows, noRow, fields };

    // The parts of one shown field.
    struct Field {
        QString column;
        QLabel* badge = nullptr;  // "PK", "FK" or hidden
        QLabel* name = nullptr;
        QLabel* edited = nullptr;     // null unless the cell has a staged value
        QToolButton* open = nullptr;  // null unless the value opens in a tab
        QLabel* value = nullptr;
        QLabel* cutNotice = nullptr;  // null unless the value was cut
    };

    explicit RowInspector(DatabaseTabModel* model, QWidget* parent = nullptr);

    // Whether a value is better read in a tab: long, binary or spatial.
    static bool valueOpensInTab(const std::optional<QString>& value);
    static constexpr int shownCharacters = 2000;

    State state() const { return state_; }
    QString title() const;
    QLabel* titleLabel() const { return title_; }
    QToolButton* closeButton() const { return close_; }
    QLabel* emptyTitleLabel() const { return emptyTitle_; }
    QLabel* emptyMessageLabel() const { return emptyMessage_; }
    // The staged insert or delete notice; null when the row has none.
    QLabel* stagedNotice() const { return stagedNotice_; }
    const QList<Field>& fields() const { return fields_; }

    QSize sizeHint() const override;

Q_SIGNALS:
    // "Open in a tab" on a field: the detail view opens the cell's value.
    void openValueRequested(int row, const QString& column);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void showEmpty(const QString& symbol, const QString& title, const QString& message);
    void buildFields(int row);

    QPointer<DatabaseTabModel> model_;
    State state_ = State::noRow;
    bool dirty_ = false;
    QLabel* title_ = nullptr;
    QToolButton* close_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QLabel* emptySymbol_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyMessage_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QLabel* stagedNotice_ = nullptr;
    QList<Field> fields_;
};
