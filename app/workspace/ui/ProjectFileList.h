#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class ProjectFilesModel;
class QMenu;
class QStandardItemModel;
class QTreeView;
struct ProjectFileNode;

// The tree column of the project files pane: the project folder's expanded tree, or a name
// search's results, under the status row that applies (reading, empty, failed, searching, no
// matches). Rows carry their node's raw path; everything they show is rebuilt from the model's
// signals, on the next turn of the event loop. Double-click opens, Left and Right walk folders.
class ProjectFileList : public QWidget {
    Q_OBJECT
public:
    static constexpr int pathRole = Qt::UserRole + 1;

    explicit ProjectFileList(ProjectFilesModel* model, QWidget* parent = nullptr);

    // The library search field's text; spaces and tabs around it are ignored.
    void setSearchText(const QString& text);

    QTreeView* view() const { return view_; }
    // The texts of the status rows and notes as shown, in order.
    QStringList statusTexts() const;
    // The paths of the entry rows, in order.
    QStringList rowPaths() const;
    // The widget of an entry row; none for a path not shown.
    QWidget* rowWidget(const QString& path) const;
    QWidget* failureButton() const;

    // The primary action: a folder toggles, a file meant for its own application (or an image)
    // goes there when it may, any other file opens in the editor and gets the focus.
    void openNode(const QString& path);
    // Opens the file in the editor even when another application claims it.
    void openInEditor(const QString& path);
    // The context menu of a row; empty for a path without a node.
    QMenu* makeMenu(const QString& path, QWidget* parent);
    // Rebuilds now rather than on the next turn (tests read the rows right after a change).
    void rebuild();

    static QString trimmedSearch(const QString& text);
    // The path relative to the root when it lies below it, else the path itself.
    static QString relativePath(const QString& path, const std::optional<QString>& root);
    // Focuses the first editable text view of the active window, depth first.
    static void focusEditor();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // "Choose Another Folder…" of the failure row.
    void chooseFolderRequested();

private:
    void scheduleRebuild();
    void toggle(const ProjectFileNode& node);
    bool handleArrow(int key);
    void syncSelection();
    void addStatus(const QString& text, bool progress);

    QPointer<ProjectFilesModel> model_;
    QTreeView* view_ = nullptr;
    QStandardItemModel* items_ = nullptr;
    QString searchText_;
    QWidget* failureButton_ = nullptr;
    bool rebuildQueued_ = false;
    bool syncing_ = false;
};
