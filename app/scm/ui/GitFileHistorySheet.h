#pragma once

#include <QWidget>

class GitReadOnlyDiff;
class GitTabModel;
class MiddleElidedLabel;
class QLabel;
class QListView;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;

// The content of a git tab's file-history sheet: the commits that touched one file, the
// selected one's diff of it beside them, and "Done", which ends the sheet.
class GitFileHistorySheet : public QWidget {
    Q_OBJECT
public:
    enum Role { hashRole = Qt::UserRole + 1 };

    explicit GitFileHistorySheet(GitTabModel* model, QWidget* parent = nullptr);

    MiddleElidedLabel* pathLabel() const { return m_path; }
    QPushButton* doneButton() const { return m_done; }
    // "No commits touch this file." while the list is empty; empty while it shows.
    QString placeholder() const;
    QSplitter* split() const { return m_split; }
    QListView* list() const { return m_list; }
    QStandardItemModel* rows() const { return m_rows; }
    GitReadOnlyDiff* diff() const { return m_diff; }

private:
    void rebuild();
    void showSelection();
    void refreshDiff();

    GitTabModel* m_model;
    MiddleElidedLabel* m_path;
    QPushButton* m_done;
    QStackedWidget* m_stack;
    QLabel* m_placeholder;
    QSplitter* m_split;
    QListView* m_list;
    QStandardItemModel* m_rows;
    GitReadOnlyDiff* m_diff;
    bool m_syncing = false;
};
