/*
 * Builds the section once and then keeps its texts in step with the pane. The buttons call
 * straight into ServerPane, whose toolChanged signal, like the textChanged signal of its copies,
 * leads back to refresh(), so no click handler here touches a label. The pane is held by reference
 * and must outlive the section's use of it.
 */
#include "automation/ui/AgentConnectSection.h"

#include "automation/endpoints/CommandLineTool.h"
#include "automation/ui/CopyConfirmation.h"
#include "automation/ui/PaneText.h"
#include "automation/ui/ServerPane.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/SymbolCatalog.h"
#include "widgets/ui/UiStyle.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Kind = CommandLineTool::InstallState::Kind;

QString toolStatusText(const CommandLineTool::InstallState& state) {
    switch (state.kind) {
    case Kind::notBundled:
        return QStringLiteral("not in this build");
    case Kind::notInstalled:
        return QStringLiteral("not installed");
    case Kind::installed:
        return QStringLiteral("installed at ") + QString::fromLatin1(CommandLineTool::defaultLinkPath);
    case Kind::installedElsewhere:
        return QString::fromLatin1(CommandLineTool::defaultLinkPath) + QStringLiteral(" points at ") +
               state.destination;
    }
    // The switch has no default, so this is reached only by a value outside the four cases, and a
    // compiler can warn when a new kind is left out.
    return QString();
}

}  // namespace

AgentConnectSection::AgentConnectSection(ServerPane& pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    column->addLayout(form);
    // Asked once, at construction: it decides whether addCommand_ or warning_ is made, and whether
    // install_ can be clicked. refresh() does not look at it again, so code that uses either
    // widget must allow for the other case.
    const bool lasting = CommandLineTool::isInApplicationsFolder();
    if (lasting) {
        addCommand_ = new QPushButton(QStringLiteral("Copy Add Command"), this);
        auto* holder = new QHBoxLayout;
        holder->addWidget(addCommand_);
        holder->addStretch(1);
        form->addRow(QStringLiteral("Claude Code"), holder);
        connect(addCommand_, &QPushButton::clicked, &pane_, &ServerPane::copyToolAddCommand);
    } else {
        auto* line = new QHBoxLayout;
        auto* icon = new QLabel(this);
        icon->setPixmap(SymbolCatalog::pixmap(QStringLiteral("exclamationmark.triangle"), 14, UiStyle::orange(),
                                              devicePixelRatioF()));
        line->addWidget(icon, 0, Qt::AlignTop);
        warning_ = PaneText::coloured(CommandLineTool::locationWarning(), UiStyle::orange(), 13, this);
        line->addWidget(warning_, 1);
        // The form is already in the column, so index 0 puts the warning above it.
        column->insertLayout(0, line);
    }

    auto* toolRow = new QHBoxLayout;
    toolRow->setSpacing(10);
    status_ = new MiddleElidedLabel(this);
    UiStyle::setTextColor(status_, UiStyle::secondary(status_->palette()));
    toolRow->addWidget(status_, 1);
    install_ = new QPushButton(this);
    install_->setEnabled(lasting);
    toolRow->addWidget(install_);
    form->addRow(QStringLiteral("orvel command"), toolRow);
    connect(install_, &QPushButton::clicked, &pane_, &ServerPane::installTool);

    column->addWidget(PaneText::secondary(
        QStringLiteral(
            "Optional. Puts `orvel` on your PATH for your own terminal (`orvel sync`, `orvel query`). Agents "
            "do not need it. It holds no passwords."),
        10, this));
    message_ = PaneText::secondary(QString(), 12, this);
    column->addWidget(message_);
    copied_ = PaneText::secondary(QString(), 12, this);
    // The label's automatic format could take copied text for markup; plain text shows it as it
    // stands.
    copied_->setTextFormat(Qt::PlainText);
    column->addWidget(copied_);

    connect(&pane_, &ServerPane::toolChanged, this, &AgentConnectSection::refresh);
    connect(&pane_.copies(), &CopyConfirmation::textChanged, this, &AgentConnectSection::refresh);
    // Fills the labels and the install button, which have no text of their own yet. It must come
    // after all four are made, because refresh() uses each of them without a check.
    refresh();
}

// Reads the whole state from the pane each time instead of taking it from the signal, so either
// signal can lead here and running it again does no harm.
void AgentConnectSection::refresh() {
    const CommandLineTool::InstallState state = pane_.toolState();
    status_->setFullText(toolStatusText(state));
    // Only the wording changes here; the click goes to ServerPane::installTool() in both cases.
    if (CommandLineTool::isOutsideAppSandbox())
        install_->setText(state.kind == Kind::installed ? QStringLiteral("Reinstall") : QStringLiteral("Install…"));
    else
        install_->setText(QStringLiteral("Copy Install Command"));
    // Empty when there is nothing to report; the comparison below is then false and the format
    // falls to plain text.
    const std::optional<QString> message = pane_.toolMessage();
    // Only the fixed success text marks code; a failure may quote a path, shown as it stands.
    message_->setTextFormat(message == ServerPane::installedMessage ? Qt::MarkdownText : Qt::PlainText);
    PaneText::showOptional(message_, message);
    PaneText::showOptional(copied_, pane_.copies().text());
}

#include "moc_AgentConnectSection.cpp"
