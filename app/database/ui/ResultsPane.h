#pragma once

#include "database/ui/grid/DataGridView.h"
#include "editor/document/EditorSession.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class DatabaseTabModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolButton;
class RowInspector;

// The result area of a database tab: the current result of the tab model as an error, a grid
// (with the row inspector beside it), a count of affected rows, a loading state or an empty text;
// below it the bar of staged edits and, in the data browser, the footer. It keeps no state of its
// own: it observes the model and every control calls one model operation.
//
// Placement: the data browser's pane also lays the empty-table card over the body and has the
// footer; the query mode's pane has neither. Which grid inputs apply (browse or query) follows
// the model's mode.
class ResultsPane : public QWidget {
    Q_OBJECT
public:
    enum class Placement { dataBrowser, queryMode };
    // What the body shows.
    enum class Body { error, grid, affectedRows, loading, empty };

    ResultsPane(DatabaseTabModel* model, Placement placement, QWidget* parent = nullptr);

    // The connection's editor session that opened cell values go to; none opens nothing.
    void setEditorSession(EditorSession* session);
    EditorSession* editorSession() const { return editorSession_; }

    // The shortcut of an action ("applyChanges", "insertRow", "refreshData") as the shortcut store
    // gives it; the app installs it, and without one the buttons carry no shortcut.
    // Start-up seam: filled by registerDatabaseArea (window/areas/DatabaseArea.cpp).
    using ShortcutLookup = std::function<std::optional<QKeySequence>(const QString& action)>;
    static void setShortcutLookup(ShortcutLookup lookup);

    // The grid's inputs for the model's current state.
    static GridInputs gridInputs(DatabaseTabModel* model);
    // Carries the grid's requests out on the model, held weakly: nothing happens once it is gone.
    // `openValue` opens a cell's value in a tab.
    static void connectGrid(GridTableView* grid, DatabaseTabModel* model,
                            std::function<void(int row, const QString& column)> openValue);
    // The body rule for the model's current state.
    static Body bodyFor(const DatabaseTabModel& model);
    // "N row(s) affected", plain digits.
    static QString affectedRowsText(qint64 count);
    // The notice over a truncated or partial result; none for a complete one.
    static std::optional<QString> partialNoticeText(const DatabaseTabModel& model);
    // The browsed table quoted for the engine; none without a table node or an engine.
    static std::optional<QString> quotedSelectedTable(const DatabaseTabModel& model);
    // Whether the connection may insert rows here: a known writable access mode.
    static bool connectionWritable(const DatabaseTabModel& model);

    Placement placement() const { return placement_; }
    Body body() const { return body_; }

    // The pieces, for the frames that place them and for tests.
    QWidget* resultsBody() const { return resultsBody_; }
    QLabel* errorLabel() const { return errorText_; }
    QWidget* resultGridPane() const { return gridPane_; }
    QWidget* partialResultNotice() const { return partialNotice_; }
    QLabel* partialNoticeLabel() const { return partialNoticeText_; }
    DataGridView* resultGrid() const { return grid_; }
    QSplitter* splitter() const { return splitter_; }
    RowInspector* rowInspector() const { return inspector_; }
    QLabel* affectedRowsLabel() const { return affected_; }
    QLabel* placeholderLabel() const { return placeholder_; }
    QWidget* emptyTableOverlay() const { return overlay_; }
    QPushButton* overlayInsertButton() const { return overlayInsert_; }
    QWidget* pendingEditsBar() const { return editsBar_; }
    // The bar's text as written (the shown one may be cut in the middle).
    QString pendingEditsText() const;
    QLabel* pendingEditsLabel() const;
    QPushButton* discardAllButton() const { return discardAll_; }
    QPushButton* applyButton() const { return apply_; }
    QProgressBar* applyProgress() const { return applyProgress_; }
    QWidget* browseFooter() const { return footer_; }
    QLabel* footerStatusLabel() const { return footerStatus_; }
    QToolButton* footerInsertButton() const { return footerInsert_; }
    QToolButton* refreshButton() const { return refresh_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildBody();
    void buildEditsBar();
    void buildFooter();
    void updateBody();
    void updateGrid();
    void updateInspectorPlacement();
    void updateOverlay();
    void updateEditsBar();
    void updateFooter();
    void placeOverlay();
    void rebuildRows();
    void openValue(int row, const QString& column);
    static GridInputs inputsWithRows(DatabaseTabModel* model, const GridRows& rows);

    QPointer<DatabaseTabModel> model_;
    const Placement placement_;
    QPointer<EditorSession> editorSession_;
    Body body_ = Body::empty;
    GridRows rows_;

    QWidget* resultsBody_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* errorView_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* gridPane_ = nullptr;
    QWidget* partialNotice_ = nullptr;
    QWidget* partialDivider_ = nullptr;
    QLabel* partialNoticeText_ = nullptr;
    QSplitter* splitter_ = nullptr;
    DataGridView* grid_ = nullptr;
    RowInspector* inspector_ = nullptr;
    QLabel* affected_ = nullptr;
    QWidget* loading_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QWidget* overlay_ = nullptr;
    QPushButton* overlayInsert_ = nullptr;
    QWidget* editsBar_ = nullptr;
    QLabel* editsIcon_ = nullptr;
    class MiddleElidedLabel* editsText_ = nullptr;
    QProgressBar* applyProgress_ = nullptr;
    QPushButton* discardAll_ = nullptr;
    QPushButton* apply_ = nullptr;
    QWidget* footerDivider_ = nullptr;
    QWidget* footer_ = nullptr;
    QLabel* footerStatus_ = nullptr;
    QToolButton* footerInsert_ = nullptr;
    QToolButton* refresh_ = nullptr;
};
