#pragma once

#include "connect/forms/DatabaseTypeEntries.h"

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class DatabaseTypeListModel;

// The sheet "Choose a Database": a search field over the nine database kinds, Cancel and
// Continue. It creates nothing: a chosen kind is reported through kindChosen just before the
// sheet accepts, and whoever presents it hands the kind on once it has closed.
class DatabaseTypeChooser : public QDialog {
    Q_OBJECT
public:
    explicit DatabaseTypeChooser(QWidget* parent = nullptr);

    // The sheet's height for a screen's available height: 120 less, kept within 360…548; 548
    // when no screen is known.
    static int sheetHeight(std::optional<int> availableHeight);
    static constexpr int sheetWidth = 460;
    // Sizes the sheet for that screen (the primary screen's is used when the sheet is made).
    void fitToScreen(std::optional<int> availableHeight);

    QString query() const;
    std::optional<ConnectionKind> selection() const { return selection_; }
    // The entries the current query shows.
    QList<DatabaseTypeEntry> filteredEntries() const;

    // Keeps a shown selection, else selects the first shown row (after each change of the query).
    void keepSelectionVisible();
    // One row down (+1) or up (-1) among the shown rows.
    void moveSelection(int step);
    // Hands the kind on when it is shown now: the analytics event, kindChosen, then the sheet closes.
    void choose(std::optional<ConnectionKind> kind, const QString& method);
    // The list's primary action over a set of rows: the first kind; nothing for none.
    void primaryAction(const QList<ConnectionKind>& kinds);
    // The analytics event, then the sheet closes with nothing handed on.
    void cancel();

    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    QLabel* noMatchLabel() const { return noMatch_; }
    QPushButton* continueButton() const { return continue_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Escape and the window's close button cancel.
    void reject() override;

Q_SIGNALS:
    void kindChosen(ConnectionKind kind);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void queryChanged();
    void setSelection(std::optional<ConnectionKind> kind);
    void render();
    QString searched() const;

    QLineEdit* search_;
    QStackedWidget* content_;
    QListView* list_;
    DatabaseTypeListModel* model_;
    QLabel* noMatch_;
    QPushButton* cancel_;
    QPushButton* continue_;
    std::optional<ConnectionKind> selection_;
    bool rendering_ = false;
    bool closing_ = false;
};
