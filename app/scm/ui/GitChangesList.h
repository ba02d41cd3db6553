#pragma once

#include "scm/GitEngine.h"
#include "scm/ui/GitChangeRows.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class GitTabModel;
class GitCommitPanel;
class QButtonGroup;
class QLabel;
class QMenu;
class QModelIndex;
class QToolButton;
class QTreeView;

// The left column of a git tab's changes side: the count and the flat/tree switch, the Staged
// and Changes sections with a stage button and a menu per file, and the commit panel under them.
// The rows are drawn from the tab model; the only state here is the shared layout setting. A
// change of the entries updates the rows it touches, so the rest keep their selection.
class GitChangesList : public QWidget {
    Q_OBJECT
public:
    enum Role {
        pathRole = GitChangeRows::pathRole,
        stagedRole = GitChangeRows::stagedRole,
        kindRole = GitChangeRows::kindRole
    };
    using RowKind = GitChangeRow::Kind;

    explicit GitChangesList(GitTabModel* model, QWidget* parent = nullptr);

    // The colour of a display letter ("M", "A", "?", …).
    static QColor statusColor(QChar letter, const QPalette& palette);
    // The letter a row shows for an entry: "?" when untracked, else the work-tree state unless
    // blank, else the index state.
    static QChar displayLetter(const GitEngine::StatusEntry& entry);

    bool treeLayout() const;
    void setTreeLayout(bool tree);

    QLabel* countLabel() const { return m_count; }
    QToolButton* flatButton() const { return m_flat; }
    QToolButton* treeButton() const { return m_tree; }
    QTreeView* list() const { return m_list; }
    GitChangeRows* rows() const { return m_rows; }
    GitCommitPanel* commitPanel() const { return m_panel; }

    // Opens the menu of the row at the index at a point on the screen, once the conflict check
    // has answered off the GUI thread; nothing opens when the row or this list is gone by then.
    void requestMenu(const QModelIndex& index, const QPoint& globalPos);
    // The row menu on screen, if any.
    QMenu* shownMenu() const;

Q_SIGNALS:
    // "Resolve Conflicts…" for the file at this location.
    void resolveConflictsRequested(const QString& location);

private:
    void rebuild();
    GitChangeRow section(const QString& title, qsizetype count, const QString& actionTitle, bool staged) const;
    QList<GitChangeRow> entryRows(const QList<GitEngine::StatusEntry>& entries, bool staged) const;
    // Gives the row at the index, and every row below it, its row widget.
    void decorateTree(const QModelIndex& index);
    void decorate(const QModelIndex& index);
    void decorateSection(const QModelIndex& index, const GitChangeRow& row);
    void decorateFolder(const QModelIndex& index, const GitChangeRow& row);
    void decorateFile(const QModelIndex& index, const GitChangeRow& row);
    void showSelection();
    void rowAction(const GitEngine::StatusEntry& entry, bool staged);
    QMenu* buildMenu(const QString& path, bool staged, const std::optional<QString>& conflict);

    GitTabModel* m_model;
    QLabel* m_count = nullptr;
    QToolButton* m_flat = nullptr;
    QToolButton* m_tree = nullptr;
    QButtonGroup* m_layoutGroup = nullptr;
    QTreeView* m_list = nullptr;
    GitChangeRows* m_rows = nullptr;
    GitCommitPanel* m_panel = nullptr;
    bool m_rebuilding = false;
    QPointer<QMenu> m_shownMenu;
};
