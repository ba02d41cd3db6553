#pragma once

// A folder comparison on screen: the header bar (counts, the exclusion filter, "Show
// identical"), the tree table of differing folders and files, a split handle, and the selected
// file's text comparison below. It observes its model and keeps only layout.
#include "compare/FolderComparisonModel.h"
#include "compare/ui/FileComparisonView.h"
#include "widgets/ui/text/EditorMessageView.h"

#include <QPointer>
#include <QWidget>

class DefaultsSuite;
class FolderRowsModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QToolButton;
class QTreeView;
class SplitHandle;

class FolderComparisonView : public QWidget {
    Q_OBJECT
public:
    static constexpr int indentPerLevel = 16;

    // The model's rescanRequested asks the owner to compare the folders again.
    FolderComparisonView(CompareSession session, DefaultsSuite& suite, QPointer<CompareEditState> editState,
                         QWidget* parent = nullptr);

    FolderComparisonModel* model() const { return m_model; }
    QLabel* summaryLabel() const { return m_summary; }
    QLineEdit* filterField() const { return m_filter; }
    QCheckBox* showIdenticalBox() const { return m_showIdentical; }
    QTreeView* tree() const { return m_tree; }
    EditorMessageView* listMessage() const { return m_listMessage; }
    QWidget* listPane() const { return m_listPane; }
    SplitHandle* splitHandle() const { return m_handle; }
    FileComparisonView* inlineComparison() const { return m_inline; }
    EditorMessageView* lowerMessage() const { return m_lowerMessage; }
    // The row of an id in the table, or -1.
    int rowOf(const QString& id) const;

    // The rows' actions. The menu of a row, none for a folder row; the caller owns it.
    QMenu* contextMenu(const QString& id, QWidget* parent = nullptr);
    // Double-click: a file opens in a window of its own, a folder folds or unfolds.
    void primaryAction(const QString& id);
    void openInNewWindow(const CompareItem& item);
    // Asks before a file is overwritten; a side lacking the file gets it at once.
    void requestCopy(const CompareItem& item, bool toRight);
    void copyAcross(const CompareItem& item, bool toRight);
    // The patch of the listed items as they are at the call, or of one item.
    void copyPatch();
    void copyPatch(const CompareItem& item);
    void savePatch();
    static QString patchFileName(const QString& left, const QString& right);
    QToolButton* exportButton() const { return m_export; }
    QMessageBox* copyQuestion() const { return m_copyQuestion; }
    QMessageBox* copyErrorAlert() const { return m_copyError; }
    QMessageBox* patchErrorAlert() const { return m_patchError; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshList();
    void refreshLower();
    void showSelection();
    void layOutList();
    QToolButton* makeExportButton(QWidget* parent);
    void makePatch(const QList<CompareItem>& items, std::function<void(const QString&)> then);

    FolderComparisonModel* m_model;
    DefaultsSuite& m_suite;
    FolderRowsModel* m_rows;
    QLabel* m_summary;
    QLineEdit* m_filter;
    QCheckBox* m_showIdentical;
    QWidget* m_listPane;
    QTreeView* m_tree;
    QPointer<EditorMessageView> m_listMessage;
    SplitHandle* m_handle;
    QWidget* m_lower;
    QPointer<FileComparisonView> m_inline;
    QString m_inlinePath;
    QPointer<EditorMessageView> m_lowerMessage;
    bool m_syncing = false;
    QToolButton* m_export = nullptr;
    QPointer<QMessageBox> m_copyQuestion;
    QPointer<QMessageBox> m_copyError;
    QPointer<QMessageBox> m_patchError;
};
