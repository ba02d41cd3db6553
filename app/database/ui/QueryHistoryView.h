#pragma once

#include "database/QueryHistoryStore.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>

class DatabaseTabModel;
class QLabel;
class QLineEdit;
class QListView;

class QModelIndex;
class QPushButton;
class QueryHistoryListModel;
class QStackedWidget;

// The history page of a database tab: the connection's statements newest first, a filter, the
// count, Load into the editor, Copy Statement and Clear History. The list, the filter text and
// every action belong to the tab model; the view keeps only the selected entry's id.
class QueryHistoryView : public QWidget {
    Q_OBJECT

public:
    // Data roles of the list's rows, as the rows draw them.
    enum Role {
        entryIdRole = Qt::UserRole + 1,
        previewRole,  // the statement's one-line preview
        detailRole,   // the caption line: time · duration · error / rows · run count
        errorRole,    // the error text when the entry has one
    };

    explicit QueryHistoryView(DatabaseTabModel& model, QWidget* parent = nullptr);

    // "1 statement", "10 statements", or "3 of 10" when the filter hides some.
    static QString countText(qsizetype shown, qsizetype total);
    // The caption line of a row, its relative time taken against the clock of RelativeTime.
    static QString detailText(const QueryHistoryEntry& entry);
    // An error as the caption shows it: on one line, runs of white space as one space.
    static QString errorLine(const QString& error);

    const std::optional<QUuid>& selection() const { return selection_; }
    std::optional<QueryHistoryEntry> selectedEntry() const;

    QLineEdit* filterField() const { return filter_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* loadButton() const { return load_; }
    QPushButton* clearButton() const { return clear_; }
    QListView* list() const { return list_; }
    // The empty-state panel's texts; empty while the list shows.
    QString emptyTitle() const;
    QString emptyDescription() const;
    // The clearing confirmation while it is shown.
    QMessageBox* confirmation() const { return confirmation_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void syncListSelection();
    void loadEntry(const QueryHistoryEntry& entry);
    void showRowMenu(const QPoint& position);
    void confirmClear();

    DatabaseTabModel& model_;
    std::optional<QUuid> selection_;
    bool resetting_ = false;

    QLineEdit* filter_;
    QLabel* count_;
    QPushButton* load_;
    QPushButton* clear_;
    QStackedWidget* content_;
    QListView* list_;
    QWidget* emptyPanel_;
    QLabel* emptyTitle_;
    QLabel* emptyDescription_;
    QueryHistoryListModel* rows_;
    QPointer<QMessageBox> confirmation_;
};
