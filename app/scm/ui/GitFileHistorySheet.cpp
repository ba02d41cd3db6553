/*
 * Shows the commits that touch one file beside the diff of the chosen one. The path, commits,
 * selection and diff all belong to the model's history object, and this sheet redraws them as
 * their signals arrive. Choosing a row only writes its hash there; the selection signal then
 * updates the highlight and the diff pane and asks for the diff, which is drawn when its own
 * signal comes. m_syncing marks selection changes made by the code, so they are not written back
 * as the user's choice.
 */
#include "scm/ui/GitFileHistorySheet.h"

#include "common/MonospaceFont.h"
#include "scm/GitTabModel.h"
#include "scm/ui/GitCommitSummary.h"
#include "scm/ui/GitHistoryView.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/text/PlaceholderText.h"
#include "widgets/ui/UiStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

GitFileHistorySheet::GitFileHistorySheet(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    GitHistoryReads& history = m_model->history();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 10, 10, 10);
    header->setSpacing(8);
    QLabel* title = UiStyle::plainLabel(tr("History"));
    title->setFont(UiStyle::font(13, QFont::DemiBold));
    header->addWidget(title);
    m_path = new MiddleElidedLabel(this);
    m_path->setObjectName(QStringLiteral("gitFileHistoryPath"));
    QFont mono = monospaceFont();
    mono.setPointSizeF(11 * 0.75);
    m_path->setFont(mono);
    UiStyle::setTextColor(m_path, UiStyle::secondary(palette()));
    m_path->setFullText(history.fileHistoryPath().value_or(QString()));
    header->addWidget(m_path, 1);
    m_done = new QPushButton(tr("Done"), this);
    m_done->setDefault(true);
    header->addWidget(m_done);
    column->addLayout(header);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    m_stack = new QStackedWidget(this);
    m_placeholder = centeredPlaceholderText(tr("No commits touch this file."), m_stack);
    m_split = new QSplitter(Qt::Horizontal, m_stack);
    m_split->setChildrenCollapsible(false);
    m_list = new QListView(m_split);
    m_list->setObjectName(QStringLiteral("gitFileHistoryList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMinimumWidth(240);
    m_list->setMaximumWidth(420);
    m_rows = new QStandardItemModel(this);
    // The view gets its selection model with this call, so the connection to that model further
    // down has to come after it.
    m_list->setModel(m_rows);
    m_diff = new GitReadOnlyDiff(m_split);
    m_diff->setMinimumWidth(360);
    m_split->addWidget(m_list);
    m_split->addWidget(m_diff);
    // Extra width goes to the diff; the list grows only when the user drags the divider, and stays
    // between its limits.
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({300, 620});
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_split);
    column->addWidget(m_stack, 1);

    // Return presses the default button; "Done" ends the sheet through the model.
    connect(m_done, &QPushButton::clicked, this, [this] { m_model->history().setFileHistoryPath(std::nullopt); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Without this check, a highlight set by the code or lost in a rebuild would overwrite the
        // selection held by the model.
        if (m_syncing) return;
        const QModelIndexList chosen = m_list->selectionModel()->selectedIndexes();
        m_model->history().setFileHistorySelection(
            chosen.isEmpty() ? std::nullopt : std::optional(chosen.first().data(hashRole).toString()));
    });
    connect(&history, &GitHistoryReads::fileHistoryPathChanged, this,
            [this] { m_path->setFullText(m_model->history().fileHistoryPath().value_or(QString())); });
    connect(&history, &GitHistoryReads::fileHistoryCommitsChanged, this, &GitFileHistorySheet::rebuild);
    // A new choice reads its diff; the one the sheet opens with is read by the model.
    connect(&history, &GitHistoryReads::fileHistorySelectionChanged, this, [this] {
        // The pane is redrawn before the load is requested, so it follows the new choice at once;
        // fileHistoryDiffChanged draws it again with the new diff.
        showSelection();
        refreshDiff();
        m_model->history().loadFileHistoryDiff();
    });
    connect(&history, &GitHistoryReads::fileHistoryDiffChanged, this, &GitFileHistorySheet::refreshDiff);
    // The model may already hold commits and a diff from before the connections were made, so the
    // first drawing is done by hand.
    rebuild();
    refreshDiff();
}

// Asks which page is current rather than what is visible, so the answer is also right before the
// sheet is on screen.
QString GitFileHistorySheet::placeholder() const {
    return m_stack->currentWidget() == m_placeholder ? m_placeholder->text() : QString();
}

// Replaces all rows, then restores the highlight from the model, which remembers the choice by
// hash and not by row number.
void GitFileHistorySheet::rebuild() {
    m_syncing = true;
    m_rows->clear();
    const QList<GitEngine::Commit>& commits = m_model->history().fileHistoryCommits();
    for (const GitEngine::Commit& commit : commits) {
        auto* item = new QStandardItem;
        item->setData(commit.hash, hashRole);
        item->setEditable(false);
        // The item must be in the model before its widget is set, since item->index() is invalid
        // until then.
        m_rows->appendRow(item);
        auto* row = new QWidget;
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(8, 2, 8, 2);
        layout->addWidget(new GitCommitSummary(commit, row));
        // The list takes ownership of the row widget and drops it when the rows are cleared.
        m_list->setIndexWidget(item->index(), row);
    }
    // Runs after the loop because it measures the row widgets, which must all be in place.
    GitCommitSummary::fitRows(m_list);
    m_stack->setCurrentWidget(commits.isEmpty() ? static_cast<QWidget*>(m_placeholder) : m_split);
    m_syncing = false;
    showSelection();
}

void GitFileHistorySheet::showSelection() {
    m_syncing = true;
    const std::optional<QString>& hash = m_model->history().fileHistorySelection();
    QItemSelectionModel* selection = m_list->selectionModel();
    // One hit is enough, as a hash names one commit; an empty list gives none.
    const QModelIndexList hits =
        hash ? m_rows->match(m_rows->index(0, 0), hashRole, *hash, 1, Qt::MatchExactly) : QModelIndexList();
    if (!hits.isEmpty()) {
        // After a click the row is already selected, so it is left as it is.
        if (!selection->isSelected(hits.first()))
            selection->setCurrentIndex(hits.first(), QItemSelectionModel::ClearAndSelect);
    } else if (selection->hasSelection()) {
        // Reached with no hash or with one that is not listed. Only the highlight goes; the model
        // keeps its selection because m_syncing is set.
        selection->clearSelection();
    }
    // The flag is cleared outright and not put back to its earlier value, so this must not be
    // called from inside another guarded stretch; rebuild() ends its own first.
    m_syncing = false;
}

void GitFileHistorySheet::refreshDiff() {
    const GitHistoryReads& history = m_model->history();
    // The selection and the diff are passed together, which is why a change of either one leads
    // here.
    m_diff->showDiff(history.fileHistorySelection(), history.fileHistoryDiff());
}

#include "moc_GitFileHistorySheet.cpp"
