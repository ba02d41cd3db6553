#pragma once

#include <QWidget>

#include <optional>

class SVNTabModel;
class SVNDiffPane;
class QListWidget;
class QSplitter;

// The history mode's browser: the newest revisions, the paths the selected one changed, and the
// selected path's diff. Selections are the model's.
class SVNHistoryPane : public QWidget {
    Q_OBJECT
public:
    enum Role { revisionRole = Qt::UserRole + 1, pathRole };

    explicit SVNHistoryPane(SVNTabModel* model, QWidget* parent = nullptr);

    QListWidget* revisions() const { return revisions_; }
    QListWidget* changedPaths() const { return paths_; }
    SVNDiffPane* diffPane() const { return diff_; }
    QSplitter* splitter() const { return split_; }

private:
    void rebuildRevisions();
    void rebuildPaths();
    void showSelections();

    SVNTabModel* model_;
    QSplitter* split_ = nullptr;
    QListWidget* revisions_ = nullptr;
    QListWidget* paths_ = nullptr;
    SVNDiffPane* diff_ = nullptr;
    bool rebuilding_ = false;
};

// A diff text with its placeholders: "Select a file to see its diff" and "No textual diff".
class DiffPane;
class QLabel;
class QStackedWidget;
class SVNDiffPane : public QWidget {
    Q_OBJECT
public:
    explicit SVNDiffPane(QWidget* parent = nullptr);
    void showDiff(const QString& diff, const std::optional<QString>& selection);
    // The placeholder shown, or "" when the diff is.
    QString placeholder() const;
    DiffPane* pane() const { return pane_; }

private:
    QStackedWidget* stack_ = nullptr;
    QLabel* placeholder_ = nullptr;
    DiffPane* pane_ = nullptr;
};
