#pragma once

#include "database/ui/grid/ResultExportMenu.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class DatabaseTabModel;
class EditorSession;
class QComboBox;
class QLabel;
class QToolButton;
class ResultsPane;

// The export menu's inputs for the tab's current result. forBrowse: the data browser's menu,
// which names the browsed table; the query mode's menu passes false.
ResultExportMenu::Contents exportMenuContents(const DatabaseTabModel& model, bool forBrowse);

// The data browser's top bar: the page statement, coloured; the export menu; rows per page;
// previous and next page. It keeps no state: the page size lives in the preferences, the rest in
// the tab model, and each control calls one model operation.
class BrowsePager : public QWidget {
    Q_OBJECT
public:
    explicit BrowsePager(DatabaseTabModel* model, QWidget* parent = nullptr);

    // The sizes the picker offers, in order.
    static const QList<int>& pageSizeChoices();

    // A coloured stretch of the statement: literal red, number green, keyword blue.
    struct Span {
        enum class Kind { literal, number, keyword };
        qsizetype start = 0;
        qsizetype length = 0;
        Kind kind = Kind::literal;
        bool operator==(const Span&) const = default;
    };
    static QList<Span> statementSpans(const QString& statement);
    // The statement as rich text with the spans coloured and everything else escaped; only its
    // first `visible` characters, then an ellipsis, when a count is given.
    static QString highlightedBrowseSQL(const QString& statement, std::optional<qsizetype> visible = std::nullopt);

    QLabel* statementLabel() const { return statement_; }
    ResultExportMenu* exportMenu() const { return export_; }
    QComboBox* pageSizePicker() const { return picker_; }
    QToolButton* previousButton() const { return previous_; }
    QToolButton* nextButton() const { return next_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateStatement();
    void updateExport();
    void updateButtons();
    void updatePicker();

    QPointer<DatabaseTabModel> model_;
    QString shownStatement_;
    QLabel* statement_ = nullptr;
    ResultExportMenu* export_ = nullptr;
    QComboBox* picker_ = nullptr;
    QToolButton* previous_ = nullptr;
    QToolButton* next_ = nullptr;
};

// The content mode: the pager, a divider and the data browser's results pane.
class BrowseTablePage : public QWidget {
    Q_OBJECT
public:
    explicit BrowseTablePage(DatabaseTabModel* model, QWidget* parent = nullptr);

    void setEditorSession(EditorSession* session);

    BrowsePager* pager() const { return pager_; }
    ResultsPane* resultsPane() const { return results_; }

private:
    BrowsePager* pager_;
    ResultsPane* results_;
};
