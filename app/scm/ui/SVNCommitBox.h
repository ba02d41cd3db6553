#pragma once

#include <QWidget>

class ElidedLabel;
class SVNTabModel;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

// The foot of a working-copy tab's changes column: the message, the last change's failure, how
// many files go into the commit, and the commit button (Ctrl+Return).
class SVNCommitBox : public QWidget {
    Q_OBJECT
public:
    explicit SVNCommitBox(SVNTabModel* model, QWidget* parent = nullptr);

    // "Commit", "Commit 1 File", "Commit 3 Files".
    static QString commitTitle(qsizetype paths);

    QPlainTextEdit* editor() const { return editor_; }
    QWidget* errorRow() const { return errorRow_; }
    QLabel* errorLabel() const { return error_; }
    QToolButton* dismissErrorButton() const { return dismiss_; }
    QLabel* selectionLabel() const { return selected_; }
    ElidedLabel* conflictWarning() const { return warning_; }
    QPushButton* commitButton() const { return commit_; }

private:
    void refresh();

    SVNTabModel* model_;
    QPlainTextEdit* editor_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* error_ = nullptr;
    QToolButton* dismiss_ = nullptr;
    QLabel* selected_ = nullptr;
    ElidedLabel* warning_ = nullptr;
    QPushButton* commit_ = nullptr;
};
