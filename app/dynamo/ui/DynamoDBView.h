#pragma once

#include "database/ui/ConnectionDocumentPane.h"
#include "database/ui/grid/GridTableView.h"
#include "dynamo/DynamoDBTabModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QStackedWidget>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class DataGridView;
class DynamoInspector;
class DynamoReadBar;
class DynamoStatusBar;
class EditorSession;
class QLabel;
class QPushButton;
class QSplitter;
class QStackedLayout;
class QVBoxLayout;
class UIState;

// A DynamoDB tab's table as its phase shows it: "Connecting…", the failure with the ways on, or
// the read bar over the item area and inspector and the status bar. It asks before a statement
// writes, and connects the tab when first shown. Everything it shows is the model's.
class DynamoTableContent : public QWidget {
    Q_OBJECT
public:
    DynamoTableContent(DynamoDBTabModel& model, UIState* ui, QWidget* parent = nullptr);

    enum class Page { connecting, failed, ready };
    Page page() const;
    // What the item area shows, first case first.
    enum class ItemArea { error, placeholder, grid };
    ItemArea itemArea() const;

    QLabel* connectingLabel() const { return connectingText_; }
    QLabel* failureHeading() const { return heading_; }
    QLabel* failureMessage() const { return failure_; }
    QPushButton* editConnectionButton() const { return editConnection_; }
    QPushButton* tryAgainButton() const { return tryAgain_; }

    // The row that holds the read bar, shown only once the table is described.
    QWidget* readBarRow() const { return readRow_; }
    DynamoReadBar* readBar() const { return readBar_; }
    QLabel* errorText() const { return errorText_; }
    QLabel* placeholder() const { return placeholder_; }
    DataGridView* grid() const { return grid_; }
    QSplitter* split() const { return split_; }
    // The inspector's column: the item, or the note that several rows are selected.
    QWidget* inspectorColumn() const { return inspectorColumn_; }
    DynamoInspector* inspector() const { return inspector_; }
    QWidget* manyRowsPane() const { return manyRows_; }
    DynamoStatusBar* statusBar() const { return statusBar_; }
    // The open "Run this …?" question, if any.
    QMessageBox* writeQuestion() const { return writeQuestion_; }

    // The grid's inputs for the model's rows as they stand.
    static GridInputs gridInputs(const DynamoDBTabModel& model);
    // The text of the item area's empty state for the model as it stands.
    static QString placeholderText(const DynamoDBTabModel& model);
    // An error as the item area shows it: what a known code means, then the server's text.
    static QString shownError(const QString& error);

    // Taken away (a document came to the front): closes its question at once, deciding nothing,
    // and deletes itself later.
    void retire();

Q_SIGNALS:
    void deleteRequested(int row);
    void newItemRequested();
    void openItemRequested(const DynamoItem& item);
    void openAttributeRequested(const DynamoItem& item, const QString& attribute);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeConnecting();
    QWidget* makeFailure();
    QWidget* makeReady();
    QWidget* makeManyRows();
    void showPhase();
    void refreshReadRow();
    void refreshItemArea();
    void refreshGrid();
    void refreshInspector();
    void askToRunWrite();

    QPointer<DynamoDBTabModel> model_;
    QPointer<UIState> ui_;
    QStackedLayout* phases_ = nullptr;
    QWidget* connecting_ = nullptr;
    QLabel* connectingText_ = nullptr;
    QWidget* failed_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* editConnection_ = nullptr;
    QPushButton* tryAgain_ = nullptr;
    QWidget* ready_ = nullptr;
    QWidget* readRow_ = nullptr;
    DynamoReadBar* readBar_ = nullptr;
    QSplitter* split_ = nullptr;
    QStackedWidget* itemArea_ = nullptr;
    QWidget* errorPage_ = nullptr;
    QLabel* errorText_ = nullptr;
    QLabel* placeholder_ = nullptr;
    DataGridView* grid_ = nullptr;
    QStackedWidget* inspectorColumn_ = nullptr;
    DynamoInspector* inspector_ = nullptr;
    QWidget* manyRows_ = nullptr;
    DynamoStatusBar* statusBar_ = nullptr;
    QPointer<QMessageBox> writeQuestion_;
    bool startedUp_ = false;
};

// The right-hand side of a DynamoDB tab: the strip of documents opened from items and
// attributes, a divider, then the active document's editor or, with no document active, the
// table content. It asks before an item is deleted (also while a document is in front) and brings
// items saved from documents of this connection into the rows.
class DynamoDBView : public QWidget {
    Q_OBJECT
public:
    // The document strip and the editor pane come from the shared document view slots; until
    // start-up fills them the strip's place stays empty and the table always shows.
    DynamoDBView(DynamoDBTabModel& model, UIState& ui, QWidget* parent = nullptr);

    DynamoDBTabModel* model() const { return model_; }
    // The strip's title and symbol: the connection's display name and its kind's symbol.
    QString browserTitle() const;
    QString browserSymbol() const;

    QWidget* documentStrip() const { return strip_; }
    // Exactly one of the two is there.
    QWidget* editorPane() const { return documents_.pane(); }
    DynamoTableContent* content() const { return content_; }
    EditorSession* editorSession() const { return documents_.session(); }
    // The open "Delete this item?" question, if any.
    QMessageBox* deleteQuestion() const { return deleteQuestion_; }

    // The grid's actions and the inspector's buttons.
    void askToDelete(int row);
    void openNewItem();
    void openItemDocument(const DynamoItem& item);
    void openAttributeDocument(const DynamoItem& item, const QString& attribute);

    // The first row equal to the item, or none.
    static std::optional<int> rowOf(const std::vector<DynamoItem>& rows, const DynamoItem& item);

private:
    // Builds the editor pane or the table content, as the session's active document says.
    void placeBody();
    void openDocument(const DynamoItem& item, const std::optional<QString>& attribute);

    QPointer<DynamoDBTabModel> model_;
    QPointer<UIState> ui_;
    ConnectionDocumentPane documents_;
    QVBoxLayout* column_ = nullptr;
    QWidget* strip_ = nullptr;
    DynamoTableContent* content_ = nullptr;
    QPointer<QMessageBox> deleteQuestion_;
};
