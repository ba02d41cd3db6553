#pragma once

#include <QWidget>

class GitTabModel;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class ElidedLabel;

// The bottom of a git tab's changes column: who commits, the message, the last failed action's
// text, the amend switch and the commit button. It holds only the author editor's flag; the
// rest is the tab model's or the shared author settings.
class GitCommitPanel : public QWidget {
    Q_OBJECT
public:
    explicit GitCommitPanel(GitTabModel* model, QWidget* parent = nullptr);

    // "Amend Last Commit", "Commit", "Commit 1 File", "Commit 3 Files".
    QString commitButtonTitle() const;
    bool editingAuthor() const { return m_editingAuthor; }

    QPushButton* commitButton() const { return m_commit; }
    QPlainTextEdit* messageEditor() const { return m_message; }
    QLabel* authorLine() const { return m_authorText; }
    QPushButton* changeButton() const { return m_change; }
    QPushButton* doneButton() const { return m_done; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* emailField() const { return m_email; }
    QWidget* authorEditor() const { return m_editor; }
    ElidedLabel* errorLine() const { return m_error; }
    QLabel* stagedCount() const { return m_staged; }
    ElidedLabel* pushedWarning() const { return m_warning; }
    QCheckBox* amendBox() const { return m_amend; }

private:
    void refresh();
    void startCommit();

    GitTabModel* m_model;
    bool m_editingAuthor = false;
    QWidget* m_line = nullptr;
    QLabel* m_authorText = nullptr;
    QPushButton* m_change = nullptr;
    QWidget* m_editor = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_email = nullptr;
    QPushButton* m_done = nullptr;
    QPlainTextEdit* m_message = nullptr;
    ElidedLabel* m_error = nullptr;
    QLabel* m_staged = nullptr;
    ElidedLabel* m_warning = nullptr;
    QCheckBox* m_amend = nullptr;
    QString m_amendTip;
    QPushButton* m_commit = nullptr;
};
