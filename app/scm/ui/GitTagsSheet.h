#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class ElidedLabel;
class GitTabModel;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;

// The content of a git tab's tags sheet: "Push Tags" and "Done" over the form that creates a
// tag on HEAD or on the commit being tagged, the tab's last error, and the tags with a trash
// button each, whose delete is asked first. Everything is read from and written to the model.
class GitTagsSheet : public QWidget {
    Q_OBJECT
public:
    enum Role { nameRole = Qt::UserRole + 1 };

    explicit GitTagsSheet(GitTabModel* model, QWidget* parent = nullptr);

    QLabel* taggingLabel() const { return m_tagging; }
    QPushButton* pushButton() const { return m_push; }
    QPushButton* doneButton() const { return m_done; }
    QLineEdit* nameField() const { return m_name; }
    QLineEdit* messageField() const { return m_message; }
    QPushButton* createButton() const { return m_create; }
    ElidedLabel* errorLabel() const { return m_error; }
    // "Pushing tags to origin…", then "Tags pushed to origin." once it worked; hidden otherwise.
    QLabel* pushStatus() const { return m_pushStatus; }
    // "No tags yet." while there are none; empty while the list shows.
    QString placeholder() const;
    QListView* list() const { return m_list; }
    QStandardItemModel* rows() const { return m_rows; }
    // The delete question while it is open.
    QMessageBox* deleteQuestion() const { return m_question; }

private:
    void refresh();
    void rebuild();
    void presentDelete();

    GitTabModel* m_model;
    QLabel* m_tagging;
    QPushButton* m_push;
    QLabel* m_pushStatus;
    bool m_pushing = false;
    QPushButton* m_done;
    QLineEdit* m_name;
    QLineEdit* m_message;
    QPushButton* m_create;
    QWidget* m_errorRow;
    ElidedLabel* m_error;
    QStackedWidget* m_stack;
    QLabel* m_placeholder;
    QListView* m_list;
    QStandardItemModel* m_rows;
    QPointer<QMessageBox> m_question;
};
