#pragma once

#include "database/tab/DatabaseTabModel.h"

#include <QPointer>
#include <QWidget>

class EditorSession;
class MessagesPane;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QueryStatusLine;
class ResultExportMenu;
class ResultsMessagesSwitch;
class ResultsPane;
class SQLQueryEditor;
class ShortcutStore;

// The query mode's results area: a bar with the results/messages switch, the export menu and,
// for a run of several statements, the result-set switcher; then the current result, the
// messages, or what stands there before any run; then the status line. It keeps no state: it
// reads the tab model and calls its operations.
class QueryResultsFrame : public QWidget {
    Q_OBJECT
public:
    // shortcuts: the store the keys come from (the shared one when none).
    explicit QueryResultsFrame(DatabaseTabModel& model, QWidget* parent = nullptr, ShortcutStore* shortcuts = nullptr);

    // "Result 2 of 3 — Error".
    static QString resultSetLabel(const DatabaseTabModel& model);
    // A menu entry: "Result 1 — " and the error cut to 60 characters and "…", or the short summary.
    static QString resultSetEntryTitle(int index, const DatabaseTabModel::StatementResult& statement);

    void setEditorSession(EditorSession* session);

    ResultsMessagesSwitch* resultsSwitch() const { return switch_; }
    ResultExportMenu* exportMenu() const { return export_; }
    QWidget* resultSetSwitcher() const { return switcher_; }
    QToolButton* resultSetMenuButton() const { return resultSetButton_; }
    // One entry per statement result; an entry's data names its mark ("checkmark" for the
    // selected one, "exclamationmark.triangle" for a failed one), empty for none.
    QMenu* resultSetMenu() const { return resultSetMenu_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }
    // The previous/next result keys; enabled while the switcher is shown and can move that way.
    QAction* previousResultAction() const { return previousAction_; }
    QAction* nextResultAction() const { return nextAction_; }
    QLabel* errorMark() const { return errorMark_; }
    QStackedWidget* content() const { return content_; }
    QWidget* noRunPlaceholder() const { return placeholder_; }
    QLabel* runKeyCap() const { return keyCap_; }
    QLabel* placeholderText() const { return placeholderText_; }
    QLabel* tipLabel() const { return tip_; }
    QWidget* runningIndicator() const { return running_; }
    MessagesPane* messagesPane() const { return messages_; }
    ResultsPane* resultsPane() const { return results_; }
    QueryStatusLine* statusLine() const { return status_; }

private:
    QWidget* buildHeader();
    QWidget* buildPlaceholder();
    void refreshHeader();
    void refreshResultSetMenu();
    void refreshContent();
    void refreshPlaceholder();
    void applyShortcuts();
    void stepResult(int step);

    QPointer<DatabaseTabModel> model_;
    ShortcutStore& shortcuts_;
    ResultsMessagesSwitch* switch_ = nullptr;
    ResultExportMenu* export_ = nullptr;
    QWidget* switcher_ = nullptr;
    QToolButton* resultSetButton_ = nullptr;
    QMenu* resultSetMenu_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
    QAction* previousAction_ = nullptr;
    QAction* nextAction_ = nullptr;
    QLabel* errorMark_ = nullptr;
    QStackedWidget* content_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QWidget* idle_ = nullptr;
    QWidget* running_ = nullptr;
    QLabel* keyCap_ = nullptr;
    QLabel* placeholderText_ = nullptr;
    QLabel* tip_ = nullptr;
    MessagesPane* messages_ = nullptr;
    ResultsPane* results_ = nullptr;
    QueryStatusLine* status_ = nullptr;
};

// The query mode: the SQL editor over the results area, in a vertical split. The toggle of the
// results/messages switch answers its shortcut with the focus anywhere inside.
class QueryPane : public QWidget {
    Q_OBJECT
public:
    explicit QueryPane(DatabaseTabModel& model, QWidget* parent = nullptr, ShortcutStore* shortcuts = nullptr);

    // The connection's editor session that opened cell values go to.
    void setEditorSession(EditorSession* session);

    QSplitter* splitter() const { return splitter_; }
    SQLQueryEditor* editor() const { return editor_; }
    QueryResultsFrame* resultsFrame() const { return frame_; }

private:
    QSplitter* splitter_;
    SQLQueryEditor* editor_;
    QueryResultsFrame* frame_;
};
