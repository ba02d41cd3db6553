#include "scm/ui/GitChangesDiffPane.h"

#include "scm/GitTabModel.h"
#include "widgets/ui/MonospaceFont.h"
#include "widgets/ui/PlaceholderText.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

GitChangesDiffPane::GitChangesDiffPane(GitTabModel* model, QWidget* parent) : QWidget(parent), m_model(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_placeholder = centeredPlaceholderText(QString(), m_stack);
    m_diff = new QPlainTextEdit(m_stack);
    m_diff->setObjectName(QStringLiteral("gitDiffText"));
    m_diff->setReadOnly(true);
    m_diff->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_diff->setFont(monospaceFont());
    m_diff->setFrameShape(QFrame::NoFrame);
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_diff);
    layout->addWidget(m_stack);
    for (auto signal : {&GitTabModel::entriesChanged, &GitTabModel::selectionChanged, &GitTabModel::diffTextChanged,
                        &GitTabModel::fullDiffTextChanged})
        connect(m_model, signal, this, &GitChangesDiffPane::refresh);
    refresh();
}

QString GitChangesDiffPane::placeholder() const {
    return m_stack->currentWidget() == m_placeholder ? m_placeholder->text() : QString();
}

void GitChangesDiffPane::refresh() {
    const std::optional<QString>& selection = m_model->selection();
    const auto& entries = m_model->entries();
    const bool listed = selection && std::any_of(entries.begin(), entries.end(),
                                                 [&](const auto& e) { return e.path == *selection; });
    if (!listed || m_model->diffText().isEmpty()) {
        m_placeholder->setText(!listed ? QStringLiteral("Select a file to see its diff") : QStringLiteral("No textual diff"));
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    if (m_diff->toPlainText() != m_model->diffText()) m_diff->setPlainText(m_model->diffText());
    m_stack->setCurrentWidget(m_diff);
}
