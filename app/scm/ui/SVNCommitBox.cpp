/*
 * Edits the commit message and starts the commit, with all state held in the tab model. Typing and
 * clicks call the model; its signals all lead to refresh, which reads everything again. Comparing
 * texts before writing, in both directions, keeps the editor and the model from answering each
 * other endlessly.
 */
#include "scm/ui/SVNCommitBox.h"

#include "scm/SVNTabModel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// The same value as the conflict colour of the changes list, so the warning matches the rows it
// speaks of.
QColor svnCommitPink() { return QColor(255, 45, 85); }

// The same three-part test as SVNChangesList::isConflicted; keep them in step, or the warning and
// the rows will disagree.
bool svnCommitConflicted(const SVNStatusEntry& e) {
    return e.item == QLatin1String("conflicted") || e.props == QLatin1String("conflicted") || e.treeConflicted;
}

}  // namespace

// 0 gives "Commit", 1 gives "Commit 1 File" and 3 gives "Commit 3 Files".
QString SVNCommitBox::commitTitle(qsizetype paths) {
    if (paths == 0) return QStringLiteral("Commit");
    return QStringLiteral("Commit %1 %2").arg(paths).arg(paths == 1 ? QStringLiteral("File") : QStringLiteral("Files"));
}

SVNCommitBox::SVNCommitBox(SVNTabModel* model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("svnCommitMessage"));
    editor_->setFont(UiStyle::font(12));
    editor_->setFixedHeight(96);
    editor_->setPlaceholderText(tr("Commit message"));
    // Tab leaves the editor for the next control instead of typing a tab into the message.
    editor_->setTabChangesFocus(true);
    column->addWidget(editor_);

    // The text and its dismiss button share one widget, so refresh can hide both at once.
    errorRow_ = new QWidget(this);
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(4);
    error_ = UiStyle::plainLabel(QString());
    error_->setParent(errorRow_);
    error_->setFont(UiStyle::font(10.5));
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, UiStyle::red());
    error_->setPalette(red);
    dismiss_ = new QToolButton(errorRow_);
    dismiss_->setAutoRaise(true);
    dismiss_->setIcon(SymbolCatalog::icon(QStringLiteral("xmark.circle.fill"), 12, UiStyle::secondary(palette())));
    dismiss_->setToolTip(tr("Dismiss"));
    errorLine->addWidget(error_, 1, Qt::AlignTop);
    errorLine->addWidget(dismiss_, 0, Qt::AlignTop);
    column->addWidget(errorRow_);

    auto* selectionRow = new QHBoxLayout;
    selected_ = UiStyle::plainLabel(QString());
    selected_->setParent(this);
    selected_->setFont(UiStyle::font(11));
    QPalette secondary = selected_->palette();
    secondary.setColor(QPalette::WindowText, UiStyle::secondary(palette()));
    selected_->setPalette(secondary);
    // Wraps whole in the narrow column rather than being cut: it says why Commit is off.
    warning_ = new ElidedLabel(tr("Resolve conflicts before committing them"), UiStyle::font(10.5), svnCommitPink(),
                               std::numeric_limits<int>::max(), this);
    warning_->setObjectName(QStringLiteral("svnConflictWarning"));
    selectionRow->addWidget(selected_, 0, Qt::AlignTop);
    selectionRow->addStretch(1);
    selectionRow->addWidget(warning_);
    column->addLayout(selectionRow);

    commit_ = new QPushButton(this);
    commit_->setObjectName(QStringLiteral("svnCommitButton"));
    commit_->setDefault(true);
    commit_->setToolTip(tr("svn commit the selected files (Ctrl+Return)"));
    column->addWidget(commit_);

    // Also fires when refresh fills the editor from the model; the texts are equal then, so
    // nothing is sent back.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = editor_->toPlainText();
        if (text != model_->commitMessage()) model_->setCommitMessage(text);
    });
    // Clears the error in the model alone; the row disappears when actionErrorChanged brings
    // refresh round.
    connect(dismiss_, &QToolButton::clicked, this, [this] { model_->setActionError(std::nullopt); });
    connect(commit_, &QPushButton::clicked, this, [this] { model_->commit(); });
    // Ctrl+Return from anywhere in the box, the editor included; nothing while the button is off.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // The shortcut doesn't pass through the button, so it has to check the button's state itself.
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (commit_->isEnabled()) model_->commit();
    });
    // One slot serves all six signals, since the title, the counts and the button's state depend
    // on several of them together.
    for (auto signal :
         {&SVNTabModel::commitMessageChanged, &SVNTabModel::actionErrorChanged, &SVNTabModel::entriesChanged,
          &SVNTabModel::excludedFromCommitChanged, &SVNTabModel::busyChanged, &SVNTabModel::loadingChanged})
        connect(model_, signal, this, &SVNCommitBox::refresh);
    refresh();
}

// Safe to call at any time after construction, as it keeps nothing between calls.
void SVNCommitBox::refresh() {
    // Written just when different: setPlainText resets the cursor and the undo history, which
    // would otherwise happen on each keystroke, as typing changes the model and leads back here.
    if (editor_->toPlainText() != model_->commitMessage()) editor_->setPlainText(model_->commitMessage());
    errorRow_->setVisible(model_->actionError().has_value());
    error_->setText(model_->actionError().value_or(QString()));
    const qsizetype paths = model_->commitPaths().size();
    selected_->setText(tr("%1 of %2 selected").arg(paths).arg(model_->committableCount()));
    const auto& entries = model_->entries();
    // Looks at all entries, not just those chosen for the commit, so one conflicted file anywhere
    // in the list shows the warning.
    warning_->setVisible(std::any_of(entries.begin(), entries.end(), svnCommitConflicted));
    commit_->setText(commitTitle(paths));
    // The model alone decides; the shortcut reads the result from the button.
    commit_->setEnabled(model_->canCommit());
}

#include "moc_SVNCommitBox.cpp"
