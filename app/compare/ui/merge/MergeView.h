#pragma once

// The merge window's content: the header with the sides' labels and the file, the conflict bar
// (navigation, answers, status and Save), the three panes, the hand-edit sheet and the
// "Couldn't save" alert. It shows its MergeSession and hands it every gesture.
#include "compare/CompareEngine.h"
#include "compare/merge/MergeDocument.h"
#include "compare/ui/merge/MergeEditSheet.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <memory>

class MergeSession;
struct MergeWindowState;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;
class ThreeWayMergeView;

class MergeView : public QWidget {
    Q_OBJECT
public:
    MergeView(const QString& file, const MergeDocument& document, TextEncoding encoding,
              std::shared_ptr<MergeWindowState> state, QWidget* parent = nullptr);

    MergeSession* session() const { return m_session; }
    ThreeWayMergeView* panes() const { return m_panes; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QLabel* positionLabel() const { return m_position; }
    QLabel* statusLabel() const { return m_status; }
    // "Use Yours", "Use Theirs", "Edit…", "Undo" or "Save".
    QPushButton* button(const QString& title) const;
    QToolButton* bothMenuButton() const { return m_both; }
    QToolButton* allMenuButton() const { return m_all; }
    // The header's value of "Yours", "Result" or "Theirs".
    QLabel* headerValue(const QString& title) const;
    MergeEditSheet* editSheet() const { return m_sheet; }
    QMessageBox* saveErrorAlert() const { return m_saveAlert; }

private:
    QWidget* headerBar();
    QWidget* conflictBar();
    void refresh();
    void fillBothMenu();
    void showEditing();
    void showSaveError();

    MergeSession* m_session = nullptr;
    ThreeWayMergeView* m_panes = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QLabel* m_position = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_useYours = nullptr;
    QPushButton* m_useTheirs = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_save = nullptr;
    QToolButton* m_both = nullptr;
    QToolButton* m_all = nullptr;
    QMenu* m_bothMenu = nullptr;
    QPointer<MergeEditSheet> m_sheet;
    QPointer<QMessageBox> m_saveAlert;
};
