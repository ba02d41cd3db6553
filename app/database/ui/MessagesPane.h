#pragma once

#include "database/tab/DatabaseTabModel.h"

#include <QColor>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QWidget>

class QAction;
class QButtonGroup;
class QLabel;
class QToolButton;
class QVBoxLayout;
class ShortcutStore;

// The texts of the query mode's messages, switch and status line; counts in plain digits.
namespace QueryMessagesText {

// Statements of the run whose result carries an error.
int failedStatementCount(const QList<DatabaseTabModel::StatementResult>& results);
// "Results"; "Messages", or "Messages (2 failed)".
QString segmentTitle(DatabaseTabModel::QueryResultsMode mode, int failedCount);
// "Running…" (once the running state shows), "Ready", the messages summary, or the selected
// statement's message line.
QString statusText(const DatabaseTabModel& model);
// Red once a run that is over had a failure, whatever is shown.
bool statusIsFailure(const DatabaseTabModel& model);

}  // namespace QueryMessagesText

// One line per statement of the last run: its number, its message line (red when it failed)
// and the editor line it began on.
class MessagesPane : public QScrollArea {
    Q_OBJECT
public:
    explicit MessagesPane(DatabaseTabModel& model, QWidget* parent = nullptr);

    int rowCount() const;
    // The three labels of a row (index from 0): number, message, "(Line n)".
    QLabel* numberLabel(int row) const;
    QLabel* messageLabel(int row) const;
    QLabel* lineLabel(int row) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Rebuilds now when shown; a hidden pane (the results side is up) rebuilds when it is shown
    // or read, so a run's repaint does not wait on rows nobody sees.
    void resultsChanged();
    void rebuild();
    QVBoxLayout* builtRows() const;

    QPointer<DatabaseTabModel> model_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    bool stale_ = false;
};

// The results/messages switch: two exclusive segments bound to the tab's queryResultsMode, and
// the toggle action carrying the store's toggleResultsMessages shortcut. The action works for
// every widget it is added to (the query pane adds it to itself), focus anywhere inside.
class ResultsMessagesSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ResultsMessagesSwitch(DatabaseTabModel& model, QWidget* parent = nullptr,
                                   ShortcutStore* shortcuts = nullptr);

    QToolButton* resultsButton() const { return results_; }
    QToolButton* messagesButton() const { return messages_; }
    QAction* toggleAction() const { return toggle_; }

private:
    void refresh();
    void applyShortcut();

    QPointer<DatabaseTabModel> model_;
    ShortcutStore& shortcuts_;
    QButtonGroup* group_;
    QToolButton* results_;
    QToolButton* messages_;
    QAction* toggle_;
};

// The one-line status under the query results.
class QueryStatusLine : public QWidget {
    Q_OBJECT
public:
    explicit QueryStatusLine(DatabaseTabModel& model, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    // The whole text; the label cuts it at its tail when narrow.
    const QString& text() const { return text_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    QPointer<DatabaseTabModel> model_;
    QLabel* label_;
    QString text_;
    // What the label was last given: cutting a line lays it out, so an unchanged line in an
    // unchanged width keeps its cut (a new run with the same message, a second signal of a run).
    QString cutLine_;
    int cutWidth_ = -1;
    QColor colour_;
};
