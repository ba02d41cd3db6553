#pragma once

// A folder comparison on screen: the header bar (counts, the exclusion filter, "Show
// identical"), the tree table of differing folders and files, a split handle, and the selected
// file's text comparison below. It observes its model and keeps only layout.
#include "compare/FolderComparisonModel.h"
#include "compare/ui/FileComparisonView.h"
#include "widgets/ui/EditorMessageView.h"

#include <QPointer>
#include <QWidget>

class DefaultsSuite;
class FolderRowsModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QTreeView;
class SplitHandle;

class FolderComparisonView : public QWidget {
    Q_OBJECT
public:
    static constexpr int indentPerLevel = 16;

    FolderComparisonView(CompareSession session, DefaultsSuite& suite, QPointer<CompareEditState> editState,
                         std::function<void()> onRescan, QWidget* parent = nullptr);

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshList();
    void refreshLower();
    void showSelection();
    void layOutList();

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
};
