/*
 * Lists the changed files of a git tab, flat or as a tree, with staging buttons, a context menu
 * and the commit panel below. A change in the git model leads to rebuild, which composes the
 * wanted rows and hands them to the row model; that merges them and signals which rows are new or
 * altered, and only those get new widgets. The selection travels both ways: a row made current is
 * reported to the git model, and the git model's choice is shown in the list. `m_rebuilding` marks
 * changes made by the code itself, so that they are not taken for the user's.
 */
#include "scm/ui/GitChangesList.h"

#include "common/prefs/DefaultsSuite.h"
#include "scm/GitFileTree.h"
#include "scm/GitTabModel.h"
#include "scm/ui/GitCommitPanel.h"
#include "scm/ui/GitConflictCheck.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"
#include "widgets/ui/Divider.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

const QString kTreeLayoutKey = QStringLiteral("gitChangesTreeLayout");

QFrame* divider(QWidget* parent) { return new Divider(Qt::Horizontal, parent); }

QLabel* coloured(const QString& text, const QFont& font, const QColor& color) {
    QLabel* label = UiStyle::plainLabel(text);
    label->setFont(font);
    UiStyle::setTextColor(label, color);
    return label;
}

// The closing slash goes first, or the last section would be empty: "src/new/" gives "new".
QString lastComponent(const QString& path) {
    QString p = path;
    if (p.endsWith(u'/')) p.chop(1);
    return p.section(u'/', -1);
}

// The folder that holds the path, itself without a closing slash: "src/new/" gives "src", and
// "a.txt" gives an empty string.
QString folderOf(const QString& path) {
    QString p = path;
    if (p.endsWith(u'/')) p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? QString() : p.left(slash);
}

}  // namespace

GitChangesList::GitChangesList(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 5, 8, 5);
    header->setSpacing(8);
    m_count = coloured(QString(), UiStyle::font(11), UiStyle::secondary(palette()));
    m_count->setObjectName(QStringLiteral("gitChangedCount"));
    header->addWidget(m_count);
    header->addStretch(1);
    m_layoutGroup = new QButtonGroup(this);
    m_layoutGroup->setExclusive(true);
    const auto segment = [&](const QString& symbol, const QString& help) {
        auto* b = new QToolButton(this);
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setIcon(SymbolCatalog::icon(symbol, 14, UiStyle::secondary(palette())));
        b->setToolTip(help);
        m_layoutGroup->addButton(b);
        header->addWidget(b);
        return b;
    };
    m_flat = segment(QStringLiteral("list.bullet"), tr("Flat list"));
    m_tree = segment(QStringLiteral("list.bullet.indent"), tr("Tree"));
    m_flat->setObjectName(QStringLiteral("gitFlatLayout"));
    m_tree->setObjectName(QStringLiteral("gitTreeLayout"));
    setToolTip(QString());
    m_flat->parentWidget()->setToolTip(QString());
    (treeLayout() ? m_tree : m_flat)->setChecked(true);
    // Connected to clicked, not toggled: setTreeLayout checks the button itself, and that must not
    // call it again.
    connect(m_flat, &QToolButton::clicked, this, [this] { setTreeLayout(false); });
    connect(m_tree, &QToolButton::clicked, this, [this] { setTreeLayout(true); });
    column->addLayout(header);
    column->addWidget(divider(this));

    m_rows = new GitChangeRows(this);
    m_rows->setNoteColour(UiStyle::secondary(palette()));
    m_list = new QTreeView(this);
    m_list->setObjectName(QStringLiteral("gitChangesList"));
    // Must come before the selection model is used below, since setting a model gives the view a
    // new selection model.
    m_list->setModel(m_rows);
    m_list->setHeaderHidden(true);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(true);
    m_list->setUniformRowHeights(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_list, 1);
    column->addWidget(divider(this));
    m_panel = new GitCommitPanel(model, this);
    column->addWidget(m_panel);

    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // Merging rows can move the current row, and showSelection sets it; neither is a choice to
        // report. Folders are passed on like files, with their id as the path.
        if (m_rebuilding || !current.isValid()) return;
        const auto kind = RowKind(current.data(kindRole).toInt());
        if (kind != RowKind::file && kind != RowKind::folder) return;
        m_model->chooseFile(current.data(pathRole).toString(), current.data(stagedRole).toBool());
    });
    // A new folder arrives with its whole subtree but is signalled only as the top row, so the
    // widgets below it have to be made by walking down.
    connect(m_rows, &GitChangeRows::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        for (int r = first; r <= last; ++r) decorateTree(m_rows->index(r, 0, parent));
    });
    // Here only the row itself is redone. Its children are merged separately and send their own
    // signals.
    connect(m_rows, &GitChangeRows::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                for (int r = topLeft.row(); r <= bottomRight.row(); ++r)
                    decorate(m_rows->index(r, 0, topLeft.parent()));
            });
    // The point is in the viewport's coordinates, so it goes to indexAt as it is and is mapped to
    // the screen through the viewport.
    connect(m_list, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& at) { requestMenu(m_list->indexAt(at), m_list->viewport()->mapToGlobal(at)); });
    connect(m_model, &GitTabModel::entriesChanged, this, &GitChangesList::rebuild);
    connect(m_model, &GitTabModel::showUntrackedChanged, this, &GitChangesList::rebuild);
    connect(m_model, &GitTabModel::selectionChanged, this, &GitChangesList::showSelection);
    connect(m_model, &GitTabModel::selectionStagedChanged, this, &GitChangesList::showSelection);
    // Comes last because the first rows get their widgets through the connections made above.
    rebuild();
}

// A conflict comes before everything else, then untracked. Otherwise the working tree's letter
// wins over the index's: index M with work D shows D, while index A with a blank work shows A.
QChar GitChangesList::displayLetter(const GitEngine::StatusEntry& entry) {
    if (entry.index == u'?' || entry.conflicted()) return entry.conflicted() ? u'U' : u'?';
    return entry.work != u' ' ? entry.work : entry.index;
}

QColor GitChangesList::statusColor(QChar letter, const QPalette& palette) {
    switch (letter.unicode()) {
    case 'M':
        return UiStyle::orange();
    case 'A':
        return UiStyle::green();
    case 'D':
        return UiStyle::red();
    case 'R':
    case 'C':
        return UiStyle::blue();
    case 'U':
        return QColor(0xff, 0x2d, 0x55);  // pink
    default:
        // Untracked files, shown as "?", end up here along with any letter not named above.
        return UiStyle::secondary(palette);
    }
}

// The stored setting is the only record of the layout apart from the checked button, and entryRows
// reads it again for each section.
bool GitChangesList::treeLayout() const { return appGroupDefaults().boolValue(kTreeLayoutKey); }

// The setting is written before rebuild, which reads it back. The button is checked here as well,
// so a call from code leaves the header in step.
void GitChangesList::setTreeLayout(bool tree) {
    if (tree != treeLayout()) appGroupDefaults().setBool(kTreeLayoutKey, tree);
    (tree ? m_tree : m_flat)->setChecked(true);
    rebuild();
}

// With three files, all staged, this gives "3 changed", "Staged (3)", "Changes (0)" without an
// action, and the note "Nothing unstaged". The Staged section is left out when empty, but Changes
// is always there, so the list has at least two rows. A partly staged file counts once in the
// header and can count in both sections.
void GitChangesList::rebuild() {
    m_rebuilding = true;
    const QList<GitEngine::StatusEntry>& entries = m_model->entries();
    m_count->setText(tr("%1 changed").arg(entries.size()));
    const QList<GitEngine::StatusEntry> staged = m_model->stagedEntries();
    const QList<GitEngine::StatusEntry> unstaged = m_model->unstagedEntries();
    QList<GitChangeRow> rows;
    if (!staged.isEmpty()) {
        rows.append(section(tr("Staged"), staged.size(), QStringLiteral("Unstage All"), true));
        // Appends the entries as siblings of the section row, not as its children. Both sides
        // therefore share one level, and their keys need the side to stay distinct.
        rows.append(entryRows(staged, true));
    }
    rows.append(
        section(tr("Changes"), unstaged.size(), unstaged.isEmpty() ? QString() : QStringLiteral("Stage All"), false));
    if (!unstaged.isEmpty()) {
        rows.append(entryRows(unstaged, false));
    } else {
        GitChangeRow note;
        note.kind = RowKind::note;
        note.text = entries.isEmpty() ? tr("Working tree clean") : tr("Nothing unstaged");
        rows.append(note);
    }
    m_rows->setRows(rows);
    // Newly inserted folders start out collapsed. This opens them, along with any folded by hand
    // since the last rebuild.
    m_list->expandAll();
    // Has to be cleared before showSelection, which returns at once while it is set.
    m_rebuilding = false;
    showSelection();
}

GitChangeRow GitChangesList::section(const QString& title, qsizetype count, const QString& actionTitle,
                                     bool staged) const {
    GitChangeRow row;
    row.kind = RowKind::section;
    row.staged = staged;
    // The count is in the text but not in the key: going from "Staged (2)" to "Staged (3)" keeps
    // the row and renews its widget.
    row.text = title + QStringLiteral(" (%1)").arg(count);
    row.action = actionTitle;
    return row;
}

// Builds the rows for one side. Switching layout keeps the keys of files that stay on the top
// level, but their `flat` differs, so they are reported as changed and drawn in the other style.
QList<GitChangeRow> GitChangesList::entryRows(const QList<GitEngine::StatusEntry>& entries, bool staged) const {
    const auto fileRow = [staged](const GitEngine::StatusEntry& entry, bool flat) {
        GitChangeRow row;
        row.kind = RowKind::file;
        row.path = entry.path;
        row.staged = staged;
        row.entry = entry;
        row.flat = flat;
        return row;
    };
    QList<GitChangeRow> rows;
    if (!treeLayout()) {
        for (const auto& e : entries) rows.append(fileRow(e, true));
        return rows;
    }
    // Folders and files of the outline, depth first.
    std::function<QList<GitChangeRow>(const QList<GitTreeNode>&)> add = [&](const QList<GitTreeNode>& nodes) {
        QList<GitChangeRow> out;
        for (const GitTreeNode& node : nodes) {
            // A node with an entry is a file and ends the descent; one without is a folder, whose
            // children are built by the same function.
            if (node.entry) {
                out.append(fileRow(*node.entry, false));
                continue;
            }
            GitChangeRow folder;
            folder.kind = RowKind::folder;
            folder.path = node.id;
            // The same folder can appear on both sides, so it carries its side just as its files
            // do.
            folder.staged = staged;
            folder.text = node.name;
            folder.count = node.fileCount;
            if (node.children) folder.children = add(*node.children);
            out.append(folder);
        }
        return out;
    };
    return add(GitFileTree::build(entries));
}

void GitChangesList::decorateTree(const QModelIndex& index) {
    decorate(index);
    for (int r = 0; r < m_rows->rowCount(index); ++r) decorateTree(m_rows->index(r, 0, index));
}

void GitChangesList::decorate(const QModelIndex& index) {
    const GitChangeRow* row = m_rows->row(index);
    if (!row) return;
    switch (row->kind) {
    case RowKind::section:
        decorateSection(index, *row);
        break;
    case RowKind::folder:
        decorateFolder(index, *row);
        break;
    case RowKind::file:
        decorateFile(index, *row);
        break;
    // No widget is needed: the view paints the note from the text, font and colour the row model
    // supplies.
    case RowKind::note:
        break;
    }
}

void GitChangesList::decorateSection(const QModelIndex& index, const GitChangeRow& section) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 8, 2);
    QLabel* label = UiStyle::plainLabel(section.text);
    label->setObjectName(QStringLiteral("gitSectionTitle"));
    QFont f = UiStyle::font(11, QFont::DemiBold);
    label->setFont(f);
    layout->addWidget(label);
    layout->addStretch(1);
    if (!section.action.isEmpty()) {
        auto* button = new QPushButton(section.action, row);
        button->setObjectName(QStringLiteral("gitSectionAction"));
        button->setFlat(true);
        button->setFont(UiStyle::font(10.5));
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, UiStyle::accent(p));
        button->setPalette(p);
        // The lists are read when pressed, not when the row was drawn.
        const bool stage = !section.staged;
        // Only the flag is captured, by value. `section` refers to a row inside the model, which a
        // later merge may change or remove while the button still exists.
        connect(button, &QPushButton::clicked, this, [this, stage] {
            m_model->stageFiles(stage ? m_model->unstagedEntries() : m_model->stagedEntries(), stage);
        });
        layout->addWidget(button);
    }
    // The view takes ownership of the widget, which is why it was made without a parent, and drops
    // the one set for this index before.
    m_list->setIndexWidget(index, row);
}

void GitChangesList::decorateFolder(const QModelIndex& index, const GitChangeRow& folder) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 2, 10, 2);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setPixmap(
        SymbolCatalog::pixmap(QStringLiteral("folder"), 11, UiStyle::secondary(palette()), devicePixelRatioF()));
    QLabel* name = UiStyle::plainLabel(folder.text);
    name->setObjectName(QStringLiteral("gitFolderName"));
    name->setFont(UiStyle::font(12));
    QLabel* count = coloured(QString::number(folder.count), UiStyle::font(10), UiStyle::tertiary(palette()));
    count->setObjectName(QStringLiteral("gitFolderCount"));
    layout->addWidget(icon);
    layout->addWidget(name);
    layout->addStretch(1);
    layout->addSpacing(4);
    layout->addWidget(count);
    m_list->setIndexWidget(index, row);
}

void GitChangesList::decorateFile(const QModelIndex& index, const GitChangeRow& file) {
    // Each file row must carry an entry, as entryRows ensures; an empty one could not be read
    // here. It is copied because the button's handler outlives this call.
    const GitEngine::StatusEntry entry = *file.entry;
    const bool staged = file.staged;
    const bool showFolder = file.flat;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("gitFileRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(showFolder ? 8 : 4, 2, 10, 2);
    layout->setSpacing(7);
    const QChar letter = displayLetter(entry);
    const QColor colour = statusColor(letter, palette());
    auto* button = new QToolButton(row);
    button->setObjectName(QStringLiteral("gitStageButton"));
    button->setAutoRaise(true);
    const QString symbol = staged ? QStringLiteral("minus.circle") : QStringLiteral("plus.circle");
    button->setProperty("symbol", symbol);
    button->setIcon(SymbolCatalog::icon(symbol, 12, staged ? UiStyle::orange() : UiStyle::green()));
    button->setToolTip(staged ? tr("Unstage") : tr("Stage"));
    // The captured entry does not go stale: sameLook compares entries, so a changed status brings
    // a new widget with a new capture.
    connect(button, &QToolButton::clicked, this, [this, entry, staged] { rowAction(entry, staged); });
    QLabel* letterLabel = coloured(QString(letter), UiStyle::font(10.5, QFont::Bold), colour);
    letterLabel->setObjectName(QStringLiteral("gitStatusLetter"));
    // A fixed width lines up the file names whatever the letter.
    letterLabel->setFixedWidth(12);
    QLabel* name = UiStyle::plainLabel(lastComponent(entry.path));
    name->setObjectName(QStringLiteral("gitFileName"));
    name->setFont(UiStyle::font(12));
    layout->addWidget(button);
    layout->addWidget(letterLabel);
    layout->addWidget(name);
    if (showFolder) {
        QLabel* folder = coloured(folderOf(entry.path), UiStyle::font(10), UiStyle::tertiary(palette()));
        folder->setObjectName(QStringLiteral("gitFileFolder"));
        // The label's own width is ignored, so a long folder path is cut short instead of pushing
        // the status label out; the stretch gives it whatever space is left.
        folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(folder, 1);
    } else {
        layout->addStretch(1);
    }
    layout->addSpacing(4);
    QLabel* label = coloured(entry.label(), UiStyle::font(9.5), colour);
    label->setObjectName(QStringLiteral("gitStatusLabel"));
    layout->addWidget(label);
    m_list->setIndexWidget(index, row);
}

// Brings the list in line with the model's choice. A path listed on both sides gives two hits, and
// the one on the chosen side is taken. If the file is now only on the other side, that row is
// used, so the highlight follows a file that was just staged; the model's own side flag is not
// touched.
void GitChangesList::showSelection() {
    if (m_rebuilding) return;
    const std::optional<QString>& selection = m_model->selection();
    QModelIndex found;
    if (selection) {
        const QModelIndexList hits =
            m_rows->match(m_rows->index(0, 0), pathRole, *selection, -1, Qt::MatchExactly | Qt::MatchRecursive);
        for (const QModelIndex& hit : hits)
            if (!found.isValid() || hit.data(stagedRole).toBool() == m_model->selectionStaged()) found = hit;
        for (const QModelIndex& hit : hits)
            if (hit.data(stagedRole).toBool() == m_model->selectionStaged()) {
                found = hit;
                break;
            }
    }
    // Nothing to do if the right row is current and selected, or if there is no row to show and
    // nothing is selected. A row that is current but not selected still goes on to be selected.
    if (m_list->currentIndex() == found && (found.isValid() == m_list->selectionModel()->hasSelection())) return;
    // Without this, setting the current row would come back through currentChanged and choose the
    // file again in the model.
    m_rebuilding = true;
    if (found.isValid())
        m_list->selectionModel()->setCurrentIndex(found, QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clear();
    m_rebuilding = false;
}

// `staged` is the side the row is listed under, so the action moves the file to the other side.
void GitChangesList::rowAction(const GitEngine::StatusEntry& entry, bool staged) {
    staged ? m_model->unstageFile(entry) : m_model->stageFile(entry);
}

QMenu* GitChangesList::shownMenu() const { return m_shownMenu; }

// Only file rows have a menu. The path and side are read out now because the answer comes later,
// when the index may no longer stand for the same row.
void GitChangesList::requestMenu(const QModelIndex& index, const QPoint& globalPos) {
    if (!index.isValid() || RowKind(index.data(kindRole).toInt()) != RowKind::file) return;
    const QString path = index.data(pathRole).toString();
    const bool staged = index.data(stagedRole).toBool();
    // The file is looked at off the GUI thread: a FIFO or a slow disk never holds the window.
    GitConflictCheck::check(m_model->repositoryPath(), path, this,
                            [this, path, staged, globalPos](const std::optional<QString>& conflict) {
                                QMenu* menu = buildMenu(path, staged, conflict);
                                if (!menu) return;
                                // Several checks can be under way at once; whichever answers last
                                // replaces the menu already open.
                                if (m_shownMenu) m_shownMenu->close();
                                m_shownMenu = menu;
                                menu->setAttribute(Qt::WA_DeleteOnClose);
                                // Returns without waiting for a choice, so the menu frees itself
                                // on closing rather than being deleted here.
                                menu->popup(globalPos);
                            });
}

// Returns null when the file has left the side it was clicked on, for example by being staged in
// the meantime; no menu is shown then. `conflict` holds the location passed on for resolving and
// is empty when there is nothing to resolve.
QMenu* GitChangesList::buildMenu(const QString& path, bool staged, const std::optional<QString>& conflict) {
    // The lists as they are now: the row may have moved or gone while the check ran.
    const QList<GitEngine::StatusEntry> from = staged ? m_model->stagedEntries() : m_model->unstagedEntries();
    const auto it = std::find_if(from.begin(), from.end(), [&](const auto& e) { return e.path == path; });
    if (it == from.end()) return nullptr;
    // Copied out of the local list, since the menu's actions run after this function has returned.
    const GitEngine::StatusEntry entry = *it;
    auto* menu = new QMenu(this);
    if (conflict) {
        const QString location = *conflict;
        QAction* resolve = menu->addAction(tr("Resolve Conflicts…"), this,
                                           [this, location] { Q_EMIT resolveConflictsRequested(location); });
        resolve->setObjectName(QStringLiteral("gitResolveConflicts"));
        menu->addSeparator();
    }
    menu->addAction(staged ? tr("Unstage") : tr("Stage"), this, [this, entry, staged] { rowAction(entry, staged); });
    // An untracked file has no commits to show, so history and blame are offered only for the
    // others.
    if (entry.index != u'?') {
        menu->addSeparator();
        menu->addAction(tr("File History…"), this, [this, path] { m_model->history().openFileHistory(path); });
        menu->addAction(tr("Blame…"), this, [this, path] { m_model->history().openBlame(path); });
    }
    menu->addSeparator();
    QAction* discard = menu->addAction(tr("Discard Changes…"), this, [this, entry] { m_model->askToDiscard(entry); });
    discard->setObjectName(QStringLiteral("gitDiscardChanges"));
    return menu;
}

#include "moc_GitChangesList.cpp"
