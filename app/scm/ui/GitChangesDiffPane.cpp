/*
 * Keeps a diff view and a placeholder in one stack and decides which is shown from the state of
 * the git model. Each relevant change in the model leads to refresh, which works everything out
 * anew, so no state is carried between calls. In the other direction, hunk requests from the diff
 * view go straight to the model.
 */
#include "scm/ui/GitChangesDiffPane.h"

#include "common/prefs/DefaultsSuite.h"
#include "compare/ui/diff/DiffPane.h"
#include "scm/GitTabModel.h"
#include "widgets/ui/text/PlaceholderText.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

GitChangesDiffPane::GitChangesDiffPane(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_placeholder = centeredPlaceholderText(QString(), m_stack);
    m_pane = new DiffPane(appGroupDefaults(), m_stack);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_pane);
    layout->addWidget(m_stack);
    // The flag tells the two requests apart. Under Staged, refresh changes the action's title but
    // not this connection.
    connect(m_pane, &DiffPane::stageHunkRequested, this, [this](int index) { m_model->applyHunk(index, true); });
    connect(m_pane, &DiffPane::discardHunkRequested, this, [this](int index) { m_model->applyHunk(index, false); });
    for (auto signal :
         {&GitTabModel::entriesChanged, &GitTabModel::selectionChanged, &GitTabModel::selectionStagedChanged,
          &GitTabModel::diffTextChanged, &GitTabModel::fullDiffTextChanged})
        connect(m_model, signal, this, &GitChangesDiffPane::refresh);
    // Until this first call the stack shows its first page, the placeholder, with no text.
    refresh();
}

QString GitChangesDiffPane::placeholder() const {
    return m_stack->currentWidget() == m_placeholder ? m_placeholder->text() : QString();
}

void GitChangesDiffPane::refresh() {
    const std::optional<QString>& selection = m_model->selection();
    const auto& entries = m_model->entries();
    // The chosen path can outlast its entry, for example when the file has no changes left, so it
    // is looked up among the entries before its diff is shown.
    const bool listed =
        selection && std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == *selection; });
    if (!listed || m_model->diffText().isEmpty()) {
        m_placeholder->setText(!listed ? QStringLiteral("Select a file to see its diff")
                                       : QStringLiteral("No textual diff"));
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    // The index is the hunk's place in the diff shown; the model applies it to the chosen file.
    // Under Staged the one action is Unstage; under Changes, Stage and Discard.
    HunkActions actions;
    if (m_model->selectionStaged()) {
        actions.stageTitle = QStringLiteral("Unstage");
        actions.discard = false;
    }
    m_pane->setContent(m_model->diffText(), *selection, actions, m_model->fullDiffText());
    m_stack->setCurrentWidget(m_pane);
}

#include "moc_GitChangesDiffPane.cpp"
