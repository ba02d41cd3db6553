#pragma once

#include <QSplitter>

#include <optional>

class DiffPane;
class GitTabModel;
class QLabel;
class QListView;
class QMenu;
class QStackedWidget;
class QStandardItemModel;

// A read-only diff of one file in one commit: "Select a file to see its diff" without a file,
// "No textual diff" for an empty text, else the diff with no hunk actions and no whole-file
// switch, in the style every diff pane shares.
class GitReadOnlyDiff : public QWidget {
    Q_OBJECT
public:
    explicit GitReadOnlyDiff(QWidget* parent = nullptr);

    void showDiff(const std::optional<QString>& file, const QString& diff);
    // The text shown instead of a diff; empty while the diff shows.
    QString placeholder() const;
    DiffPane* diffPane() const { return m_pane; }

private:
    QStackedWidget* m_stack;
    QLabel* m_placeholder;
    DiffPane* m_pane;
};

// The history side of a git tab: the commits, the files the selected one changed and the diff of
// the selected file, each list's selection bound both ways to the tab model. A commit's menu tags
// it; a file's menu opens its history or its blame.
class GitHistoryView : public QSplitter {
    Q_OBJECT
public:
    enum Role { hashRole = Qt::UserRole + 1, pathRole };

    explicit GitHistoryView(GitTabModel* model, QWidget* parent = nullptr);

    QListView* commitList() const { return m_commitList; }
    QStandardItemModel* commitRows() const { return m_commits; }
    QListView* fileList() const { return m_fileList; }
    QStandardItemModel* fileRows() const { return m_files; }
    GitReadOnlyDiff* diff() const { return m_diff; }

    // The menu of the commit or file row at a row number, as a right click opens it; the menu
    // on screen, if any.
    QMenu* openCommitMenu(int row, const QPoint& globalPos);
    QMenu* openFileMenu(int row, const QPoint& globalPos);
    QMenu* shownMenu() const;

    // The parts of a file row: its letter, name and folder.
    static QString folderOf(const QString& path);
    static QString nameOf(const QString& path);

private:
    void rebuildCommits();
    void rebuildFiles();
    void showCommitSelection();
    void showFileSelection();
    void refreshDiff();
    QMenu* popUp(QMenu* menu, const QPoint& globalPos);

    GitTabModel* m_model;
    QListView* m_commitList;
    QStandardItemModel* m_commits;
    QListView* m_fileList;
    QStandardItemModel* m_files;
    GitReadOnlyDiff* m_diff;
    bool m_syncing = false;
};
