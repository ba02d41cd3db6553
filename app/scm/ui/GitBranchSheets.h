#pragma once

#include <QWidget>

class GitTabModel;
class QLineEdit;
class QMessageBox;
class QPushButton;

// The new-branch form: a name, created at the current commit and checked out.
// Create closes the sheet at once (through `created`) and leaves the rest to
// the model.
class GitNewBranchSheet : public QWidget {
    Q_OBJECT
public:
    explicit GitNewBranchSheet(GitTabModel* model, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* createButton() const { return create_; }

    // Spaces and tabs off both ends; line breaks stay.
    static QString trimmedName(const QString& text);

Q_SIGNALS:
    void cancelled();
    void created();

private:
    void create();

    GitTabModel* model_;
    QLineEdit* name_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* create_ = nullptr;
};

// The two questions before a branch goes: "Delete branch?" and, when git says
// the branch is not fully merged, "Branch not fully merged". Window-modal,
// "Cancel" the default; `confirm` is the destructive button.
namespace GitBranchDeletion {
QMessageBox* deleteQuestion(const QString& name, QWidget* parent, QPushButton** confirm);
QMessageBox* forceDeleteQuestion(const QString& name, const QString& currentBranch, QWidget* parent,
                                 QPushButton** confirm);
}  // namespace GitBranchDeletion
