#pragma once

#include "database/tab/DatabaseTabTypes.h"
#include "database/session/SqlSession.h"
#include "database/ui/structure/ColumnSheets.h"
#include "database/ui/structure/DDLConfirmSheet.h"
#include "database/ui/grid/DataGridView.h"
#include "database/ui/structure/IndexForeignKeySheets.h"
#include "widgets/ui/text/MiddleElidedLabel.h"

#include <QAbstractTableModel>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

class DatabaseTabModel;
class QButtonGroup;
class QHBoxLayout;
class QItemSelection;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableView;

// The columns of the shown table as the columns table reads them: Column, Type, Nullable, Key,
// Default.
class StructureColumnsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    void setColumns(const QList<SQLColumn>& columns);
    const QList<SQLColumn>& columns() const { return columns_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<SQLColumn> columns_;
};

// A segment of the extras picker: the label on the accent colour (white text) when checked.
class ExtraSegment : public QToolButton {
    Q_OBJECT
public:
    explicit ExtraSegment(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The structure mode of a database tab, made with the tab model: the columns of the table or
// view selected in the schema tree with their toolbar and the staged changes, and below them the
// table's indexes, foreign keys and triggers. It holds no state of its own: it draws the model
// and every control writes the model. It presents the column, index and foreign-key sheets and
// the confirmation while the model's flags ask for them and the columns are shown.
class StructureTab : public QWidget {
    Q_OBJECT
public:
    explicit StructureTab(DatabaseTabModel& model, QWidget* parent = nullptr);
    ~StructureTab() override;

    enum class Page { placeholder, loading, columns };
    Page page() const;

    // The column widths, min / ideal / max, for the longest name and type (measured as shown).
    struct ColumnWidth {
        int minimum = 0, ideal = 0, maximum = 0;  // maximum 0: none
    };
    static QList<ColumnWidth> columnWidths(int nameWidth, int typeWidth);
    // The measured ideal widths of the Column and Type columns before clamping.
    static int nameWidthFor(const QList<SQLColumn>& columns);
    static int typeWidthFor(const QList<SQLColumn>& columns);

    // Parts, for the view's owner and for tests.
    QLabel* placeholderLabel() const { return placeholder_; }
    QWidget* loadingColumnsView() const { return loading_; }
    QLabel* emptyColumnsLabel() const { return emptyColumns_; }
    QTableView* columnsTable() const { return table_; }
    StructureColumnsModel* columnsModel() const { return columnsModel_; }
    QToolButton* addColumnButton() const { return addColumn_; }
    QToolButton* dropColumnsButton() const { return dropColumns_; }
    QToolButton* editColumnButton() const { return editColumn_; }
    QProgressBar* runningIndicator() const { return runningSpinner_; }
    MiddleElidedLabel* errorLabel() const { return error_; }
    QWidget* pendingStructureChangesBar() const { return pendingBar_; }
    MiddleElidedLabel* pendingSummary() const { return pendingSummary_; }
    QPushButton* discardAllButton() const { return discardAll_; }
    QPushButton* applyButton() const { return apply_; }
    ExtraSegment* extraSegment(DatabaseTab::StructureExtra extra) const;
    QToolButton* addExtraButton() const { return addExtra_; }
    QToolButton* dropExtraButton() const { return dropExtra_; }
    // The extras content: spinner, message (error or "No … for this table") or grid.
    QWidget* extrasSpinner() const { return extrasSpinner_; }
    QLabel* extrasMessage() const { return extrasMessage_; }
    DataGridView* extrasGrid() const { return extrasGrid_; }
    QWidget* extrasContent() const;

    // The sheets while they are presented.
    AddColumnSheet* addColumnSheet() const { return addColumnSheet_; }
    EditColumnSheet* editColumnSheet() const { return editColumnSheet_; }
    AddIndexSheet* addIndexSheet() const { return addIndexSheet_; }
    AddForeignKeySheet* addForeignKeySheet() const { return addForeignKeySheet_; }
    DDLConfirmSheet* confirmSheet() const { return confirmSheet_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool readOnly() const;
    std::optional<QString> shownPath() const;
    void refresh();
    void refreshColumns();
    void refreshToolbar();
    void refreshPending();
    void refreshExtrasBar();
    void refreshExtras();
    void applyColumnWidths();
    void pushSelection();
    void pullSelection();
    void extraChanged();
    void watchMetadata();
    void syncSheets();
    void closeSheets();
    void modelDestroyed();

    DatabaseTabModel& model_;
    QStackedWidget* pages_;
    QLabel* placeholder_;
    QWidget* loading_;
    QSplitter* split_;
    QStackedWidget* columnsStack_;
    QTableView* table_;
    StructureColumnsModel* columnsModel_;
    QLabel* emptyColumns_;
    QToolButton* addColumn_;
    QToolButton* dropColumns_;
    QToolButton* editColumn_;
    QProgressBar* runningSpinner_;
    MiddleElidedLabel* error_;
    QWidget* pendingDivider_;
    QWidget* pendingBar_;
    MiddleElidedLabel* pendingSummary_;
    QPushButton* discardAll_;
    QPushButton* apply_;
    QHBoxLayout* segmentsRow_;
    QButtonGroup* segments_;
    QList<ExtraSegment*> segmentButtons_;
    QList<DatabaseTab::StructureExtra> segmentExtras_;
    QToolButton* addExtra_;
    QToolButton* dropExtra_;
    QStackedWidget* extrasStack_;
    QWidget* extrasSpinner_;
    QLabel* extrasMessage_;
    DataGridView* extrasGrid_;
    QString widthsFor_;
    bool syncingSelection_ = false;
    bool metadataLoaded_ = false;
    QMetaObject::Connection metadataWatch_;
    QMetaObject::Connection accessWatch_;
    // The model went first: nothing here may read or write it any more.
    bool modelGone_ = false;

    QPointer<AddColumnSheet> addColumnSheet_;
    QPointer<EditColumnSheet> editColumnSheet_;
    QPointer<AddIndexSheet> addIndexSheet_;
    QPointer<AddForeignKeySheet> addForeignKeySheet_;
    QPointer<DDLConfirmSheet> confirmSheet_;
};
