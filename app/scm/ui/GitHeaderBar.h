#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>

class GitTabModel;
class QCheckBox;
class QLabel;
class QProgressBar;
class QToolButton;

// The toolbar row of a git tab: icon and title block, then (once the branches
// were read) the mode switch, the branch menu, the "Untracked" checkbox, Fetch,
// Pull and Push with their counts and the more-actions menu; the refresh button
// and the busy indicator at the end. It reads everything from the tab model and
// starts the model's operations without waiting.
class GitHeaderBar : public QWidget {
    Q_OBJECT
public:
    explicit GitHeaderBar(GitTabModel* model, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* folderLabel() const { return folder_; }
    // Folder text in full; the label shows it cut in the middle when it does not
    // fit.
    QString folderText() const { return folderText_; }
    QWidget* controls() const { return controls_; }
    QToolButton* changesModeButton() const { return changesMode_; }
    QToolButton* historyModeButton() const { return historyMode_; }
    QToolButton* branchButton() const { return branch_; }
    QMenu* branchMenu() const { return branchMenu_; }
    QCheckBox* untrackedBox() const { return untracked_; }
    QWidget* syncGroup() const { return sync_; }
    QToolButton* fetchButton() const { return fetch_; }
    QToolButton* pullButton() const { return pull_; }
    QToolButton* pushButton() const { return push_; }
    QToolButton* moreActionsButton() const { return more_; }
    // Built afresh each time it opens; null until then.
    QMenu* moreActionsMenu() const { return moreMenu_; }
    QToolButton* refreshButton() const { return refresh_; }
    QProgressBar* busyIndicator() const { return busy_; }

    // The model's branch as the menus name it: the status read's "(detached)"
    // marker is no branch (unless a branch of that name exists), so a detached
    // HEAD reads as none.
    static QString currentBranch(const GitTabModel& model);

private:
    void update();
    void rebuildBranchMenu();
    void showMoreActions();
    void updateFolder();

    GitTabModel* model_;
    QLabel* title_ = nullptr;
    QLabel* folder_ = nullptr;
    QString folderText_;
    QWidget* controls_ = nullptr;
    QToolButton* changesMode_ = nullptr;
    QToolButton* historyMode_ = nullptr;
    QToolButton* branch_ = nullptr;
    QMenu* branchMenu_ = nullptr;
    QCheckBox* untracked_ = nullptr;
    QWidget* sync_ = nullptr;
    QToolButton* fetch_ = nullptr;
    QToolButton* pull_ = nullptr;
    QToolButton* push_ = nullptr;
    QToolButton* more_ = nullptr;
    QPointer<QMenu> moreMenu_;
    QToolButton* refresh_ = nullptr;
    QProgressBar* busy_ = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
