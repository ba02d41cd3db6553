/*
 * Turns the svn model's entries into tree rows and the user's gestures into calls on that model.
 * Data runs in a circle: a click calls a model setter, the model's signal comes back, and one of
 * three slots redraws: rebuild for the set of rows, refreshIncluded for the checkboxes,
 * showSelection for the highlight. The rebuilding_ flag tells the list's own selection changes
 * from the user's, so the circle ends there. The row menu takes two steps: requestMenu checks the
 * disk on the core-call executor, then buildMenu runs with the answer.
 */
#include "scm/ui/SVNChangesList.h"

#include "common/HomePaths.h"
#include "connect/CoreCallExecutor.h"
#include "library/records/Connection.h"
#include "scm/GitTabModel.h"
#include "scm/SVNTabModel.h"
#include "scm/ui/GitConflictCheck.h"
#include "scm/ui/SVNCommitBox.h"
#include "widgets/ui/Divider.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The conflict colour, shared by the status letter and the resolve button so that the two match.
QColor svnPink() { return QColor(255, 45, 85); }

QLabel* svnRowLabel(const QString& text, qreal points, const QColor& color, QWidget* parent) {
    auto* label = UiStyle::plainLabel(text);
    label->setParent(parent);
    label->setFont(UiStyle::font(points));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// Without a slash lastIndexOf gives -1, so mid(0) keeps the whole path: "src/a.c" gives "a.c" and
// "a.c" stays "a.c".
QString svnFileName(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// "src/ui/a.c" gives "src/ui". The test for -1 is needed because left() with a negative length
// returns the whole string, which would show a top-level file's name as its own folder.
QString svnFolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? QString() : path.left(slash);
}

// What the row menu needs from the disk, looked at off the GUI thread: the file to merge, and the
// file to reveal when it lies inside the working copy.
struct MenuFacts {
    // Stays empty unless the entry is conflicted, the working copy's folder is known and the
    // conflict check returns a location.
    std::optional<QString> conflict;
    std::optional<QString> reveal;
};

}  // namespace

// The palette matters just for letters without a colour of their own, which take its secondary
// tone.
QColor SVNChangesList::statusColor(QChar letter, const QPalette& palette) {
    switch (letter.unicode()) {
    case u'M':
        return UiStyle::orange();
    case u'A':
        return UiStyle::green();
    case u'D':
    case u'!':
        return UiStyle::red();
    case u'R':
        return UiStyle::blue();
    case u'C':
        return svnPink();
    default:
        return UiStyle::secondary(palette);
    }
}

// A conflict can sit in the content, in the properties or in the tree, each reported apart. An
// entry whose item is "modified" but whose props are "conflicted" therefore counts too.
bool SVNChangesList::isConflicted(const SVNStatusEntry& e) {
    return e.item == QLatin1String("conflicted") || e.props == QLatin1String("conflicted") || e.treeConflicted;
}

// The wording follows what a revert does to the entry's state: an added file stays on disk, a
// deleted one comes back, and every other state falls through to the warning about lost changes. A
// deleted "src/a.c" at revision 41 asks to restore "a.c" as it was at revision 41; without a
// revision the text says BASE.
QString SVNChangesList::revertMessage(const SVNStatusEntry& entry) {
    const QString name = svnFileName(entry.path);
    if (entry.item == QLatin1String("added"))
        return QStringLiteral("Stop adding ") + name +
               QStringLiteral("? It is no longer scheduled for the next commit; the file itself stays on disk as "
                              "unversioned.");
    if (entry.item == QLatin1String("deleted"))
        return QStringLiteral("Restore ") + name +
               QStringLiteral("? It is no longer scheduled for deletion and comes back as it was at revision ") +
               (entry.revision ? QString::number(*entry.revision) : QStringLiteral("BASE")) + u'.';
    return QStringLiteral("Revert your local changes to ") + name +
           QStringLiteral("? They are discarded and can't be recovered.");
}

// The first rebuild comes last because it writes to the count label, the button and the tree,
// which must exist by then.
SVNChangesList::SVNChangesList(SVNTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 5, 8, 5);
    headerRow->setSpacing(8);
    count_ = svnRowLabel(QString(), 11, UiStyle::secondary(palette()), header);
    selectAll_ = new QPushButton(header);
    selectAll_->setFlat(true);
    selectAll_->setFont(UiStyle::font(10.5));
    selectAll_->setToolTip(tr("Include every committable file in the commit, or none"));
    headerRow->addWidget(count_);
    headerRow->addStretch(1);
    headerRow->addWidget(selectAll_);
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this, Divider::Box::thin));

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("svnChangesList"));
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setIndentation(0);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(list_, 1);
    column->addWidget(new Divider(Qt::Horizontal, this, Divider::Box::thin));
    commitBox_ = new SVNCommitBox(model_, this);
    column->addWidget(commitBox_);

    // Includes everything unless everything is included already: with 3 of 5 files chosen, 3 != 5
    // is true and all are included; with 5 of 5 it is false and all are excluded. refreshIncluded
    // picks the button's text by the same comparison, so change both together.
    connect(selectAll_, &QPushButton::clicked, this,
            [this] { model_->setAllIncluded(model_->commitPaths().size() != model_->committableCount()); });
    // Clearing the tree or setting its current item from code emits this signal as well; the flag
    // keeps those changes from overwriting the model's selection. Section titles and the "no
    // changes" line carry no path and are ignored.
    connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (rebuilding_ || !item) return;
        const QString path = item->data(0, pathRole).toString();
        if (!path.isEmpty() && model_->selection() != path) model_->setSelection(path);
    });
    // The point is in viewport coordinates, so it is mapped through the viewport and not through
    // the tree widget. Empty space and lines without a path open no menu.
    connect(list_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QTreeWidgetItem* item = list_->itemAt(at)) {
            const QString path = item->data(0, pathRole).toString();
            if (!path.isEmpty()) requestMenu(path, list_->viewport()->mapToGlobal(at));
        }
    });
    // Both signals can change which rows exist, so the tree is built anew.
    for (auto signal : {&SVNTabModel::entriesChanged, &SVNTabModel::showUnversionedChanged})
        connect(model_, signal, this, &SVNChangesList::rebuild);
    // A checkbox's own toggle lands here: the rows stay, only their boxes follow.
    connect(model_, &SVNTabModel::excludedFromCommitChanged, this, &SVNChangesList::refreshIncluded);
    connect(model_, &SVNTabModel::selectionChanged, this, &SVNChangesList::showSelection);
    rebuild();
}

// Searches two levels, the sections and their rows. An entry that has no row at the moment gives
// null, which callers must expect.
QTreeWidgetItem* SVNChangesList::rowOf(const QString& path) const {
    for (int s = 0; s < list_->topLevelItemCount(); ++s) {
        QTreeWidgetItem* section = list_->topLevelItem(s);
        for (int i = 0; i < section->childCount(); ++i)
            if (section->child(i)->data(0, pathRole).toString() == path) return section->child(i);
    }
    return nullptr;
}

QWidget* SVNChangesList::rowWidget(const QString& path) const {
    QTreeWidgetItem* item = rowOf(path);
    return item ? list_->itemWidget(item, 0) : nullptr;
}

// Brings the checkboxes and the button's text in line with the model without touching the rows.
// With nothing committable the button is hidden, since 0 == 0 would otherwise leave it reading
// "Select None".
void SVNChangesList::refreshIncluded() {
    const qsizetype committable = model_->committableCount();
    selectAll_->setVisible(committable > 0);
    selectAll_->setText(model_->commitPaths().size() == committable ? tr("Select None") : tr("Select All"));
    for (const SVNStatusEntry& entry : model_->entries()) {
        QWidget* row = rowWidget(entry.path);
        auto* box = row ? row->findChild<QCheckBox*>(QStringLiteral("include")) : nullptr;
        // Rows with an add or resolve button, or with no control, have no checkbox to update.
        if (!box) continue;
        // setChecked would emit toggled, and the row's handler would send the model's own value
        // back to it.
        const QSignalBlocker quiet(box);
        box->setChecked(!model_->excludedFromCommit().contains(entry.path));
    }
}

// The order matters. The flag covers the clearing and filling of the tree; refreshIncluded and
// showSelection follow because they look up the finished rows. showSelection also sets the flag
// back to false, so it can't be called inside the guarded stretch.
void SVNChangesList::rebuild() {
    rebuilding_ = true;
    count_->setText(QString::number(model_->entries().size()) + tr(" changed"));
    list_->clear();
    // Without a text for the empty case the section gets just its title.
    const auto addSection = [this](const QString& title, const QList<SVNStatusEntry>& rows,
                                   const std::optional<QString>& empty) {
        auto* section = new QTreeWidgetItem(list_, {title});
        // Enabled but not selectable, so that a title can't be picked like a file.
        section->setFlags(Qt::ItemIsEnabled);
        QFont bold = section->font(0);
        bold.setBold(true);
        section->setFont(0, bold);
        section->setExpanded(true);
        if (rows.isEmpty() && empty) {
            auto* line = new QTreeWidgetItem(section, {*empty});
            line->setFlags(Qt::ItemIsEnabled);
            line->setForeground(0, UiStyle::secondary(palette()));
        }
        for (const SVNStatusEntry& entry : rows) {
            // The item is created inside the section, and so inside the tree, before its widget is
            // set: setItemWidget needs an item that belongs to the tree. The tree then owns the
            // row widget and deletes it with the item.
            auto* item = new QTreeWidgetItem(section);
            item->setData(0, pathRole, entry.path);
            item->setSizeHint(0, QSize(0, 24));
            list_->setItemWidget(item, 0, makeRow(entry));
        }
    };
    const QList<SVNStatusEntry> changed = model_->changedEntries();
    const QList<SVNStatusEntry> unversioned = model_->unversionedEntries();
    // This section shows even when empty, and its line says why: no entries at all, or entries of
    // which none is a versioned change. Two unversioned files alone give "Changes (0)" with "No
    // changes to versioned files".
    addSection(tr("Changes (%1)").arg(changed.size()), changed,
               model_->entries().isEmpty() ? tr("No local changes") : tr("No changes to versioned files"));
    if (!unversioned.isEmpty()) addSection(tr("Unversioned (%1)").arg(unversioned.size()), unversioned, std::nullopt);
    rebuilding_ = false;
    refreshIncluded();
    showSelection();
}

// Follows the model and doesn't write to it: a selected path without a row just clears the
// highlight, and the model keeps its selection. The flag silences currentItemChanged meanwhile.
void SVNChangesList::showSelection() {
    QTreeWidgetItem* item = model_->selection() ? rowOf(*model_->selection()) : nullptr;
    rebuilding_ = true;
    if (item)
        list_->setCurrentItem(item);
    else
        list_->clearSelection();
    rebuilding_ = false;
}

// Builds a row without a parent; setItemWidget adopts it. The object names are lookup keys:
// refreshIncluded finds the checkbox by "include", so renaming it there would leave the boxes out
// of date.
QWidget* SVNChangesList::makeRow(const SVNStatusEntry& entry) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(8, 2, 10, 2);
    line->setSpacing(7);
    const QColor color = statusColor(entry.letter(), palette());
    QWidget* control = nullptr;
    if (entry.isCommittable()) {
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("include"));
        box->setToolTip(tr("Include in the commit"));
        // Set before the connection is made, so the initial state isn't reported to the model as a
        // user's choice.
        box->setChecked(!model_->excludedFromCommit().contains(entry.path));
        const QString path = entry.path;
        connect(box, &QCheckBox::toggled, this, [this, path](bool on) { model_->setIncluded(path, on); });
        control = box;
    } else if (entry.item == QLatin1String("unversioned") || isConflicted(entry)) {
        // The committable case was tested first, so a conflicted entry gets the resolve button
        // just when it can't be committed.
        const bool add = entry.item == QLatin1String("unversioned");
        auto* button = new QToolButton(row);
        button->setObjectName(add ? QStringLiteral("add") : QStringLiteral("resolve"));
        button->setAutoRaise(true);
        button->setIcon(SymbolCatalog::icon(add ? QStringLiteral("plus.circle") : QStringLiteral("checkmark.circle"),
                                            12, add ? UiStyle::green() : svnPink()));
        button->setToolTip(add ? tr("Add to version control (svn add)")
                               : tr("Mark resolved, keeping the file as it is now (svn resolve --accept working)"));
        // Captures the entry by value, since the button outlives the list that rebuild was
        // walking.
        connect(button, &QToolButton::clicked, this, [this, entry, add] {
            if (add)
                model_->add({entry});
            else
                model_->resolve({entry});
        });
        control = button;
    } else {
        control = new QWidget(row);
    }
    control->setFixedWidth(16);
    line->addWidget(control);
    auto* letter = svnRowLabel(QString(entry.letter()), 10.5, color, row);
    letter->setObjectName(QStringLiteral("letter"));
    QFont mono(QStringLiteral("monospace"));
    mono.setPointSizeF(10.5);
    mono.setBold(true);
    letter->setFont(mono);
    letter->setFixedWidth(12);
    line->addWidget(letter);
    auto* name = svnRowLabel(svnFileName(entry.path), 12, palette().color(QPalette::WindowText), row);
    name->setObjectName(QStringLiteral("name"));
    line->addWidget(name);
    auto* folder = svnRowLabel(svnFolderOf(entry.path), 10, UiStyle::tertiary(palette()), row);
    folder->setObjectName(QStringLiteral("folder"));
    // Ignoring the width hint lets a long folder path give way instead of widening the row; the
    // stretch hands it whatever room is left.
    folder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(folder, 1);
    line->addSpacing(4);
    auto* word = svnRowLabel(entry.label(), 9.5, color, row);
    word->setObjectName(QStringLiteral("word"));
    line->addWidget(word);
    return row;
}

// The entry is copied here because the model's list may change before the disk check ends; the
// menu then acts on the entry as it was when asked for. A path no longer in the list opens
// nothing.
void SVNChangesList::requestMenu(const QString& path, const QPoint& globalPos) {
    const auto it = std::find_if(model_->entries().begin(), model_->entries().end(),
                                 [&](const SVNStatusEntry& e) { return e.path == path; });
    if (it == model_->entries().end()) return;
    const SVNStatusEntry entry = *it;
    const Connection* connection = model_->connection();
    const QString typed = connection ? connection->fields().path.value_or(QString()) : QString();
    // With no connection or an empty path there is no folder: both facts stay empty, and the menu
    // still opens, without "Resolve Conflicts…" and with the file manager entry disabled.
    const std::optional<QString> folder = typed.isEmpty() ? std::nullopt : std::optional(expandingTilde(typed));
    const bool conflicted = isConflicted(entry);
    // The disk is looked at off the GUI thread: a FIFO or a slow disk never holds the window.
    CoreCallExecutor::deliver(CoreCallExecutor::shared().submit(
                                  [folder, path, conflicted] {
                                      // Works on captured copies alone, as the model and the
                                      // widgets belong to the GUI thread.
                                      MenuFacts facts;
                                      if (!folder) return facts;
                                      if (conflicted) facts.conflict = GitConflictCheck::conflictFileURL(folder, path);
                                      facts.reveal = GitTabModel::workingFilePath(*folder, path);
                                      return facts;
                                  },
                                  CoreCallPriority::userInitiated),
                              this, [this, entry, globalPos](const MenuFacts& facts) {
                                  // An earlier menu may still be open when a second request is
                                  // answered. The pointer is a QPointer, so a menu that deleted
                                  // itself on closing reads as null here.
                                  if (menu_) menu_->close();
                                  menu_ = buildMenu(entry, facts.conflict, facts.reveal);
                                  menu_->setAttribute(Qt::WA_DeleteOnClose);
                                  menu_->popup(globalPos);
                              });
}

// Offers what fits the entry's state. A content conflict with a file to merge gets "Resolve
// Conflicts…", "Mark Resolved", the file manager entry and "Revert…"; an unversioned file gets
// "Add" and the file manager entry. The caller must arrange for the menu's deletion on closing, or
// it lives as long as the list.
QMenu* SVNChangesList::buildMenu(const SVNStatusEntry& entry, const std::optional<QString>& conflict,
                                 const std::optional<QString>& reveal) {
    auto* menu = new QMenu(this);
    if (isConflicted(entry)) {
        if (conflict) {
            const QString location = *conflict;
            menu->addAction(tr("Resolve Conflicts…"), this,
                            [this, location] { Q_EMIT resolveConflictsRequested(location); });
        }
        menu->addAction(tr("Mark Resolved"), this, [this, entry] { model_->resolve({entry}); });
        menu->addSeparator();
    }
    if (entry.item == QLatin1String("unversioned"))
        menu->addAction(tr("Add"), this, [this, entry] { model_->add({entry}); });
    if (entry.item == QLatin1String("missing")) {
        QAction* remove = menu->addAction(tr("Mark as Deleted"), this, [this, entry] {
            const QString path = entry.path;
            // The command captures the path alone and is handed the engine, so it holds no pointer
            // to this widget or its menu.
            model_->runAction(QStringLiteral("Scheduled for deletion"), path,
                              [path](const SVNEngine& svn) { return svn.perform({QStringLiteral("delete")}, {path}); });
        });
        remove->setToolTip(tr("Schedule the deletion so it can be committed (svn delete)"));
    }
    QAction* show = menu->addAction(tr("Show in File Manager"));
    // Only a file whose folder lies inside the working copy: a path out of it is not revealed.
    const bool gone = entry.item == QLatin1String("missing") || entry.item == QLatin1String("deleted");
    // A missing or deleted file has nothing to reveal, even when its path resolved inside the
    // working copy. The entry is disabled rather than left out.
    show->setEnabled(!gone && reveal.has_value());
    if (reveal) {
        const QString location = *reveal;
        connect(show, &QAction::triggered, this, [this, location] { Q_EMIT revealRequested(location); });
    }
    // An unversioned file has no recorded state to go back to. For the others this just hands the
    // entry to the model for confirmation; nothing is reverted here.
    if (entry.item != QLatin1String("unversioned")) {
        menu->addSeparator();
        menu->addAction(tr("Revert…"), this, [this, entry] { model_->setConfirmRevert(entry); });
    }
    return menu;
}

#include "moc_SVNChangesList.cpp"
