/*
 * Shows a repository's history in three panes: the commits, the files of the chosen commit and the
 * diff of the chosen file. The model's history() owns both choices, and the lists only mirror
 * them. A click sets the choice there, its signal highlights the row and starts the next read, and
 * the result returns as another signal that refills a list or the diff. m_syncing is up while the
 * code itself changes a list, so that such changes are not taken for clicks. GitReadOnlyDiff, the
 * third pane, switches between a diff and a line of text that says why there is none.
 */
#include "scm/ui/GitHistoryView.h"

#include "common/prefs/DefaultsSuite.h"
#include "compare/ui/diff/DiffPane.h"
#include "scm/GitTabModel.h"
#include "scm/ui/GitChangesList.h"
#include "scm/ui/GitCommitSummary.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace {

// One line of text cut at its start when it does not fit, so a folder's last parts stay.
class LeadingElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // QLabel would ask for room for the whole line; a width of 0 lets the layout make the label
    // narrower than its text.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Cuts at paint time, so the result follows the width while text() keeps the whole folder. In
    // a narrow row "app/scm/ui" may be drawn as "…scm/ui".
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideLeft, area.width()));
    }
};

// The custom context menu policy is what makes the list emit customContextMenuRequested, on which
// both row menus rely. Single selection lets the handlers take the first selected index as the
// only one.
QListView* historyList(QWidget* parent) {
    auto* list = new QListView(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setFrameShape(QFrame::NoFrame);
    return list;
}

void historyColour(QWidget* w, const QColor& color) { UiStyle::setTextColor(w, color); }

// One pointer for all history views, so a menu opened in one view closes a menu left open in
// another. It turns null by itself when the menu is deleted.
QPointer<QMenu>& shownHistoryMenu() {
    static QPointer<QMenu> menu;
    return menu;
}

}  // namespace

GitReadOnlyDiff::GitReadOnlyDiff(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_placeholder = centeredPlaceholderText(QString(), m_stack);
    m_pane = new DiffPane(appGroupDefaults(), m_stack);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_pane);
    layout->addWidget(m_stack);
    showDiff(std::nullopt, QString());
}

// The missing file is tested first: without a file the text asks for one, even if some diff was
// passed. A file with an empty diff gets "No textual diff". Only a file with text reaches the
// pane.
void GitReadOnlyDiff::showDiff(const std::optional<QString>& file, const QString& diff) {
    if (!file || diff.isEmpty()) {
        m_placeholder->setText(!file ? QStringLiteral("Select a file to see its diff")
                                     : QStringLiteral("No textual diff"));
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    // Read-only: no hunk buttons, and no whole-file text, so no full-file switch.
    m_pane->setContent(diff, file, std::nullopt, std::nullopt);
    m_stack->setCurrentWidget(m_pane);
}

// Empty while the pane shows a diff, so the result also tells which of the two pages is up.
QString GitReadOnlyDiff::placeholder() const {
    return m_stack->currentWidget() == m_placeholder ? m_placeholder->text() : QString();
}

GitHistoryView::GitHistoryView(GitTabModel* model, QWidget* parent)
    : QSplitter(Qt::Horizontal, parent), m_model(model) {
    setObjectName(QStringLiteral("gitHistorySplit"));
    // No pane can be dragged away entirely; the minimum widths below are where dragging stops.
    setChildrenCollapsible(false);
    m_commitList = historyList(this);
    m_commitList->setObjectName(QStringLiteral("gitCommitList"));
    m_commitList->setMinimumWidth(240);
    m_commitList->setMaximumWidth(420);
    m_commits = new QStandardItemModel(this);
    // setModel() gives the list a new selection model, so it has to come before the connections to
    // selectionModel() further down.
    m_commitList->setModel(m_commits);
    m_fileList = historyList(this);
    m_fileList->setObjectName(QStringLiteral("gitCommitFileList"));
    m_fileList->setMinimumWidth(200);
    m_fileList->setMaximumWidth(380);
    m_files = new QStandardItemModel(this);
    m_fileList->setModel(m_files);
    m_diff = new GitReadOnlyDiff(this);
    m_diff->setObjectName(QStringLiteral("gitCommitDiff"));
    m_diff->setMinimumWidth(320);
    addWidget(m_commitList);
    addWidget(m_fileList);
    addWidget(m_diff);
    // Index 2 is the diff, which takes the extra width when the window grows.
    setStretchFactor(2, 1);
    setSizes({300, 260, 600});

    GitHistoryReads& history = m_model->history();
    // A row chosen by the person goes to the model; the model's value highlights its row.
    connect(m_commitList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Without this test, refilling the list or highlighting a row would be sent to the model
        // as the person's choice. An empty selection made by the person does go through, as no
        // commit.
        if (m_syncing) return;
        const QModelIndexList chosen = m_commitList->selectionModel()->selectedIndexes();
        m_model->history().setSelectedCommit(
            chosen.isEmpty() ? std::nullopt : std::optional(chosen.first().data(hashRole).toString()));
    });
    connect(m_fileList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_syncing) return;
        const QModelIndexList chosen = m_fileList->selectionModel()->selectedIndexes();
        m_model->history().setSelectedCommitFile(
            chosen.isEmpty() ? std::nullopt : std::optional(chosen.first().data(pathRole).toString()));
    });
    // Each change reads anew; the values first shown are the model's own and read nothing.
    connect(&history, &GitHistoryReads::selectedCommitChanged, this, [this] {
        showCommitSelection();
        m_model->history().loadCommitFiles();
    });
    connect(&history, &GitHistoryReads::selectedCommitFileChanged, this, [this] {
        // The diff is refreshed before the read starts, so the pane reacts at once, for example
        // with its prompt when no file is chosen. The text that is read arrives later through
        // commitDiffTextChanged and refreshes it again.
        showFileSelection();
        refreshDiff();
        m_model->history().loadCommitDiff();
    });
    connect(m_model, &GitTabModel::commitsChanged, this, &GitHistoryView::rebuildCommits);
    connect(&history, &GitHistoryReads::commitFilesChanged, this, &GitHistoryView::rebuildFiles);
    connect(&history, &GitHistoryReads::commitDiffTextChanged, this, &GitHistoryView::refreshDiff);

    connect(m_commitList, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        // The position is in viewport coordinates, as indexAt() expects, and so the viewport maps
        // it to the screen. A click below the last row hits no index and opens no menu.
        const QModelIndex index = m_commitList->indexAt(at);
        if (index.isValid()) openCommitMenu(index.row(), m_commitList->viewport()->mapToGlobal(at));
    });
    connect(m_fileList, &QListView::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = m_fileList->indexAt(at);
        if (index.isValid()) openFileMenu(index.row(), m_fileList->viewport()->mapToGlobal(at));
    });
    // These calls come after the connections: rebuildCommits() may choose the first commit, and
    // only the connected handler then loads that commit's files.
    rebuildCommits();
    rebuildFiles();
    refreshDiff();
    // A commit chosen before this view existed shows its files too.
    if (m_model->history().selectedCommit() && m_model->history().commitFiles().isEmpty())
        m_model->history().loadCommitFiles();
}

// "app/scm/main.cpp" gives "app/scm"; a file at the top level has no slash and gives an empty
// folder.
QString GitHistoryView::folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

// Without a slash lastIndexOf() returns -1, so the cut starts at 0 and the whole path is the name.
QString GitHistoryView::nameOf(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// Refills the list from the model. The item carries only the hash, while what is seen is a widget
// laid over its row.
void GitHistoryView::rebuildCommits() {
    m_syncing = true;
    m_commits->clear();
    for (const GitEngine::Commit& commit : m_model->commits()) {
        auto* item = new QStandardItem;
        item->setData(commit.hash, hashRole);
        item->setEditable(false);
        // The item has to be in the model before item->index() is valid, and setIndexWidget()
        // needs that index to take over the row widget.
        m_commits->appendRow(item);
        auto* row = new QWidget;
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(8, 2, 8, 2);
        layout->addWidget(new GitCommitSummary(commit, row));
        m_commitList->setIndexWidget(item->index(), row);
    }
    GitCommitSummary::fitRows(m_commitList);
    // The flag is a plain bool that showCommitSelection() lowers when it ends, so the selection is
    // touched only once the rows are complete.
    m_syncing = false;
    // The history opens on the newest commit with its files, as a click on it would.
    if (!m_model->history().selectedCommit() && !m_model->commits().isEmpty())
        m_model->history().setSelectedCommit(m_model->commits().first().hash);
    // Clearing the rows dropped the highlight, so it is put back from the model. If the chosen
    // commit is no longer listed, no row is highlighted and the model keeps its choice.
    showCommitSelection();
}

void GitHistoryView::rebuildFiles() {
    m_syncing = true;
    m_files->clear();
    for (const GitEngine::StatusEntry& entry : m_model->history().commitFiles()) {
        auto* item = new QStandardItem;
        item->setData(entry.path, pathRole);
        item->setEditable(false);
        m_files->appendRow(item);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 2, 10, 2);
        layout->setSpacing(7);
        const QChar letter = GitChangesList::displayLetter(entry);
        QLabel* letterLabel = UiStyle::plainLabel(QString(letter));
        letterLabel->setObjectName(QStringLiteral("gitStatusLetter"));
        letterLabel->setFont(UiStyle::font(10.5, QFont::Bold));
        letterLabel->setFixedWidth(12);
        historyColour(letterLabel, GitChangesList::statusColor(letter, palette()));
        QLabel* name = UiStyle::plainLabel(nameOf(entry.path));
        name->setObjectName(QStringLiteral("gitFileName"));
        name->setFont(UiStyle::font(12));
        auto* folder = new LeadingElidedLabel(folderOf(entry.path));
        folder->setTextFormat(Qt::PlainText);
        folder->setObjectName(QStringLiteral("gitFileFolder"));
        folder->setFont(UiStyle::font(10));
        // The folder takes only the width left over by the letter and the name, so a long folder
        // is cut and the name is not squeezed.
        folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        historyColour(folder, UiStyle::tertiary(palette()));
        layout->addWidget(letterLabel);
        layout->addWidget(name);
        layout->addWidget(folder, 1);
        // The list does not measure the widget laid over a row, so the height is set on the item:
        // a row that needs 19 pixels gets 24, one that needs 31 gets 31.
        item->setSizeHint(QSize(0, std::max(24, row->sizeHint().height())));
        m_fileList->setIndexWidget(item->index(), row);
    }
    m_syncing = false;
    showFileSelection();
}

namespace {

// Highlights the row holding the value, or none, without telling the model.
void selectRowOf(QListView* list, QStandardItemModel* rows, int role, const std::optional<QString>& value) {
    QItemSelectionModel* selection = list->selectionModel();
    if (value) {
        // Stops at the first exact match, so of two rows with the same value the upper one wins.
        // An empty model yields no match, and the code goes on to clear the selection.
        const QModelIndexList hits = rows->match(rows->index(0, 0), role, *value, 1, Qt::MatchExactly);
        if (!hits.isEmpty()) {
            if (!selection->isSelected(hits.first()))
                selection->setCurrentIndex(hits.first(), QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    if (selection->hasSelection()) selection->clearSelection();
}

}  // namespace

void GitHistoryView::showCommitSelection() {
    // The guard matters most when the chosen commit is not in the list: clearing the highlight
    // would otherwise reach the handler as an empty choice and wipe the model's commit.
    m_syncing = true;
    selectRowOf(m_commitList, m_commits, hashRole, m_model->history().selectedCommit());
    m_syncing = false;
}

void GitHistoryView::showFileSelection() {
    m_syncing = true;
    selectRowOf(m_fileList, m_files, pathRole, m_model->history().selectedCommitFile());
    m_syncing = false;
}

void GitHistoryView::refreshDiff() {
    const GitHistoryReads& history = m_model->history();
    m_diff->showDiff(history.selectedCommitFile(), history.commitDiffText());
}

// Closing the earlier menu first keeps at most one open. popup() does not wait, so the returned
// menu is still open, but it is deleted on closing and must not be kept beyond that.
QMenu* GitHistoryView::popUp(QMenu* menu, const QPoint& globalPos) {
    if (QMenu* old = shownHistoryMenu()) old->close();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    shownHistoryMenu() = menu;
    menu->popup(globalPos);
    return menu;
}

QMenu* GitHistoryView::openCommitMenu(int row, const QPoint& globalPos) {
    const QModelIndex index = m_commits->index(row, 0);
    if (!index.isValid()) return nullptr;
    // The hash is copied into the handler, so the action still means this commit if the list is
    // refilled while the menu is open.
    const QString hash = index.data(hashRole).toString();
    auto* menu = new QMenu(this);
    // The row's own commit, whichever is selected.
    connect(menu->addAction(tr("Tag This Commit…")), &QAction::triggered, this,
            [this, hash] { m_model->tags().openTags(hash); });
    return popUp(menu, globalPos);
}

// Returns null for a row that does not exist. Both actions pass the path alone, so the selected
// commit plays no part in them.
QMenu* GitHistoryView::openFileMenu(int row, const QPoint& globalPos) {
    const QModelIndex index = m_files->index(row, 0);
    if (!index.isValid()) return nullptr;
    const QString path = index.data(pathRole).toString();
    auto* menu = new QMenu(this);
    connect(menu->addAction(tr("File History…")), &QAction::triggered, this,
            [this, path] { m_model->history().openFileHistory(path); });
    connect(menu->addAction(tr("Blame…")), &QAction::triggered, this,
            [this, path] { m_model->history().openBlame(path); });
    return popUp(menu, globalPos);
}

// The pointer is shared by all views, so the parent decides whether the open menu belongs to this
// one; for another view's menu the answer is null.
QMenu* GitHistoryView::shownMenu() const {
    return shownHistoryMenu() && shownHistoryMenu()->parent() == this ? shownHistoryMenu().data() : nullptr;
}

#include "moc_GitHistoryView.cpp"
