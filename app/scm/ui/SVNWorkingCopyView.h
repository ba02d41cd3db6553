/*
 * Declares the tab's widget as a set of pointers to its child widgets, two guarded pointers to
 * dialogs, and the refresh and ask steps that act on them. Outside code reaches the parts through
 * const accessors, while the steps that change the view stay private. Apart from the model and the
 * dialogs, every part is a raw pointer that starts null and stays so until the implementation
 * assigns it.
 */
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

// Forward declarations are enough because the header only names pointers to these types. Code that
// calls into a returned widget must include that widget's own header.
class SVNTabModel;
class SVNChangesList;
class SVNDiffPane;
class SVNHistoryPane;
class SVNNotice;
class SVNToolMissingNotice;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

// A Subversion working-copy tab: the header (name, revision and location, mode switch,
// "Unversioned", Update, re-read, activity), the banners of the last commit or update, of a
// password missing from the keyring and of a failed change, and below them a notice, the loading state, the changes or the history. All
// state is the tab model's; the view reads it and calls its operations.
class SVNWorkingCopyView : public QWidget {
    Q_OBJECT
public:
    // The model comes first and has no default, so a view cannot be made without naming one. The
    // explicit keyword stops a bare model pointer from turning into a view by accident.
    explicit SVNWorkingCopyView(SVNTabModel* model, QWidget* parent = nullptr);

    SVNTabModel* model() const { return model_; }
    bool isWorkingCopyReady() const;

    // These accessors are const only for the view itself: the pointer they return is not const, so
    // a caller can still alter the widget through a const view.
    QLabel* titleLabel() const { return title_; }
    QLabel* revisionBadge() const { return badge_; }
    QLabel* locationLabel() const { return location_; }
    QWidget* modeSwitch() const { return modes_; }
    QToolButton* changesModeButton() const { return changesMode_; }
    QToolButton* historyModeButton() const { return historyMode_; }
    QCheckBox* unversionedBox() const { return unversioned_; }
    QToolButton* updateButton() const { return update_; }
    QToolButton* rereadButton() const { return reread_; }
    QWidget* activityIndicator() const { return activity_; }
    QLabel* activityText() const { return activityText_; }
    QWidget* reportBanner() const { return reportBanner_; }
    QLabel* reportTitle() const { return reportTitle_; }
    QLabel* reportDetail() const { return reportDetail_; }
    QToolButton* reportDismiss() const { return reportDismiss_; }
    QWidget* errorBanner() const { return errorBanner_; }
    QWidget* passwordBanner() const { return passwordBanner_; }
    QLabel* passwordText() const { return passwordText_; }
    QPushButton* enterPasswordButton() const { return enterPassword_; }
    // The sheet that enters a missing password while it is open.
    QDialog* passwordSheet() const { return passwordSheet_; }
    QLabel* errorText() const { return errorText_; }
    QStackedWidget* content() const { return content_; }
    SVNNotice* lockNotice() const { return lock_; }
    SVNToolMissingNotice* toolMissingNotice() const { return toolMissing_; }
    SVNNotice* notWorkingCopyNotice() const { return notWorkingCopy_; }
    QWidget* loadingView() const { return loadingView_; }
    QWidget* changesSplit() const { return changesSplit_; }
    SVNChangesList* changesList() const { return changes_; }
    SVNDiffPane* diffPane() const { return diff_; }
    QStackedWidget* historyContent() const { return historyContent_; }
    SVNNotice* historyErrorNotice() const { return historyError_; }
    QWidget* historyLoadingView() const { return historyLoading_; }
    SVNHistoryPane* historyPane() const { return history_; }
    // The revert question while it is open.
    QMessageBox* revertQuestion() const { return revertQuestion_; }

protected:
    // Qt sends a show event each time the widget becomes visible, for instance on return to its
    // tab, so work meant to run once needs its own guard.
    void showEvent(QShowEvent* event) override;

private:
    // These four are plain methods, not declared slots, so they can be connected by member pointer
    // or lambda but not by name through SLOT().
    void refreshFrame();
    void refreshDiff();
    void askRevert();
    void askPassword();

    // The one pointer without a default value: the constructor has to set it, or reading it is
    // undefined.
    SVNTabModel* model_;
    bool appeared_ = false;
    // No destructor is declared, so dropping these pointers frees nothing. Each widget needs a Qt
    // parent to be destroyed with the view.
    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* location_ = nullptr;
    QWidget* modes_ = nullptr;
    QToolButton* changesMode_ = nullptr;
    QToolButton* historyMode_ = nullptr;
    QCheckBox* unversioned_ = nullptr;
    QToolButton* update_ = nullptr;
    QToolButton* reread_ = nullptr;
    QWidget* activity_ = nullptr;
    QLabel* activityText_ = nullptr;
    QWidget* reportBanner_ = nullptr;
    // This label and reportScroll_ are the widget members without an accessor.
    QLabel* reportIcon_ = nullptr;
    QLabel* reportTitle_ = nullptr;
    QLabel* reportDetail_ = nullptr;
    QWidget* reportScroll_ = nullptr;
    QToolButton* reportDismiss_ = nullptr;
    QWidget* errorBanner_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* passwordBanner_ = nullptr;
    QLabel* passwordText_ = nullptr;
    QPushButton* enterPassword_ = nullptr;
    // QPointer turns null when the dialog is destroyed, so the accessor never returns a dangling
    // pointer. A dialog that is only hidden still counts as present. Its inline conversion needs
    // the complete type, hence the full QDialog include.
    QPointer<QDialog> passwordSheet_;
    QStackedWidget* content_ = nullptr;
    SVNNotice* lock_ = nullptr;
    SVNToolMissingNotice* toolMissing_ = nullptr;
    SVNNotice* notWorkingCopy_ = nullptr;
    QWidget* loadingView_ = nullptr;
    QWidget* changesSplit_ = nullptr;
    SVNChangesList* changes_ = nullptr;
    SVNDiffPane* diff_ = nullptr;
    // A stack separate from content_, each with its own current page. A page can therefore be
    // current here and still be invisible while content_ shows something else.
    QStackedWidget* historyContent_ = nullptr;
    SVNNotice* historyError_ = nullptr;
    QWidget* historyLoading_ = nullptr;
    SVNHistoryPane* history_ = nullptr;
    QPointer<QMessageBox> revertQuestion_;
};
