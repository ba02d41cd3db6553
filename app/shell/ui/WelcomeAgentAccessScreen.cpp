/*
 * Builds the welcome step that picks an agent access level, and the setup panel shown beneath its
 * rows. A click on a row only writes the level to the shared WelcomeState; the state's change
 * signal then runs follow(), which repaints the selection and creates or deletes the panel. The
 * panel keeps its own copied, installing and message values, and its handlers change those first
 * and then call refresh() to redraw from them. Installing runs on a worker thread, and its outcome
 * comes back through deliverFuture.
 */
#include "shell/ui/WelcomeAgentAccessScreen.h"

#include "automation/endpoints/ExternalAgentAccess.h"
#include "common/threads/FutureDelivery.h"
#include "shell/ui/WelcomePalette.h"
#include "shell/ui/WelcomeScreens.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using Level = ExternalAgentAccess::Level;
using Access = WelcomeState::AgentAccess;

// Any value outside the three named levels also ends at the last return, so an unexpected level
// gives the most restrictive choice.
Access accessOf(Level level) {
    switch (level) {
    case Level::always:
        return Access::always;
    case Level::whileOpen:
        return Access::whileOpen;
    case Level::never:
        break;
    }
    return Access::never;
}

Level levelOf(Access access) {
    switch (access) {
    case Access::always:
        return Level::always;
    case Access::whileOpen:
        return Level::whileOpen;
    case Access::never:
        break;
    }
    return Level::never;
}

const QString installedMessage = QStringLiteral("Installed. Open a new terminal window and run orvel ping.");
const QString copiedInstallMessage =
    QStringLiteral("Command copied. Paste it into a terminal; it asks for your password.");

}  // namespace

// ---- setup panel

QString WelcomeAgentSetupPanel::defaultMessage(bool copied) {
    return copied ? QStringLiteral("Paste it into a terminal. It takes effect when you continue.")
                  : QStringLiteral("Registers Orvel with Claude Code. The orvel command is optional, for your own "
                                   "terminal.");
}

// The install state is read once here and again only after an install attempt, so a link changed
// elsewhere in the meantime is not noticed.
WelcomeAgentSetupPanel::WelcomeAgentSetupPanel(const QString& linkPath, QWidget* parent)
    : QWidget(parent), linkPath_(linkPath), toolState_(CommandLineTool::installState(linkPath)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 0);
    column->setSpacing(7);
    if (!CommandLineTool::isInApplicationsFolder()) {
        warning_ = new WelcomeWarningRow(CommandLineTool::locationWarning(), this);
        column->addWidget(warning_);
        // Leaves agent_, tool_ and message_ null; refresh() tests agent_ to recognise this
        // warning-only form.
        return;
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(9);
    agent_ = new WelcomeSecondaryButton(QString(), this);
    tool_ = new WelcomeSecondaryButton(QString(), this);
    buttons->addWidget(agent_, 0, Qt::AlignVCenter);
    buttons->addWidget(tool_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);
    message_ = new WelcomeText(QString(), 11, QFont::Normal, WelcomePalette::secondaryText(), this);
    column->addWidget(message_);
    connect(agent_, &QAbstractButton::clicked, this, &WelcomeAgentSetupPanel::copyAgentCommand);
    connect(tool_, &QAbstractButton::clicked, this, &WelcomeAgentSetupPanel::installTool);
    refresh();
}

// Derives both buttons and the message from the fields alone, so each handler must call it after
// changing copied_, installing_, toolState_ or toolMessage_.
void WelcomeAgentSetupPanel::refresh() {
    if (!agent_) return;
    agent_->setText(copied_ ? QStringLiteral("Copied") : QStringLiteral("Copy Claude Code Command"));
    // The new text can need a different width, so the layout is told to ask for the size again.
    agent_->updateGeometry();
    tool_->setVisible(toolState_ != CommandLineTool::InstallState::installed());
    if (installing_)
        tool_->setText(QStringLiteral("Installing…"));
    else if (CommandLineTool::isOutsideAppSandbox())
        tool_->setText(QStringLiteral("Install orvel Command…"));
    else
        tool_->setText(QStringLiteral("Copy orvel Install Command"));
    tool_->setEnabled(!installing_);
    tool_->updateGeometry();
    // An install message wins over the default. With toolMessage_ empty and copied_ true, the text
    // is "Paste it into a terminal. It takes effect when you continue."
    message_->setText(toolMessage_.value_or(defaultMessage(copied_)));
}

void WelcomeAgentSetupPanel::copyAgentCommand() {
    // The installer's own text, every path one single-quoted shell word.
    const std::optional<QString> command = CommandLineTool::claudeAddCommand(linkPath_);
    // Without a command the clipboard and the panel stay as they were.
    if (!command) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*command);
    copied_ = true;
    // An earlier install message would otherwise hide the paste hint that copied_ now selects.
    toolMessage_.reset();
    refresh();
}

void WelcomeAgentSetupPanel::installTool() {
    // The disabled button stops clicks, but this method is public, so a direct second call during
    // an install is turned away here.
    if (installing_) return;
    installing_ = true;
    toolMessage_.reset();
    refresh();
    // The worker gets its own copy of the path and so never reads the panel's members from another
    // thread.
    const QString link = linkPath_;
    // The administrator prompt blocks, so the install runs on a worker.
    deliverFuture(QtConcurrent::run([link] { return CommandLineTool::install(link); }), this,
                  [this, link](std::optional<std::optional<CommandLineTool::InstallError>> outcome) {
                      installing_ = false;
                      // Asked afresh instead of inferred from the outcome, since toolState_
                      // decides whether the install button stays visible.
                      toolState_ = CommandLineTool::installState(link);
                      // Two optionals are nested: an empty outer one is reported as "the install
                      // stopped", while a present outer one holding an empty inner one means
                      // success.
                      const std::optional<CommandLineTool::InstallError> error =
                          outcome ? *outcome
                                  : std::optional(CommandLineTool::InstallError{QStringLiteral("the install stopped")});
                      // Not every error is a failure: a copied command arrives as an error but
                      // gets its own instruction, and a cancelled install clears the message so
                      // the default text returns. Other errors are shown after "Could not install:
                      // ".
                      if (!error)
                          toolMessage_ = installedMessage;
                      else if (error->message == QLatin1String(CommandLineTool::commandCopiedMessage))
                          toolMessage_ = copiedInstallMessage;
                      else if (error->message == QLatin1String(CommandLineTool::cancelledMessage))
                          toolMessage_.reset();
                      else
                          toolMessage_ = QStringLiteral("Could not install: ") + error->message;
                      // Redrawn before the signal, so that listeners find the outcome already on
                      // the panel.
                      refresh();
                      Q_EMIT installFinished();
                  });
}

// ---- screen

WelcomeScreenAgentAccess::WelcomeScreenAgentAccess(WelcomeState* state, const QString& linkPath, QWidget* parent)
    : WelcomeScreenLayout(QStringLiteral("External Agent Access"),
                          QStringLiteral("Choose when coding agents like Claude Code can use Orvel and the "
                                         "connections in it."),
                          std::nullopt, nullptr, parent),
      state_(state),
      linkPath_(linkPath) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // rows_ and levels_ grow together, one entry each per pass; follow() relies on equal indexes
    // to match a row with its level.
    for (Level level : ExternalAgentAccess::available()) {
        const Access access = accessOf(level);
        auto* row = new WelcomeRadioRow(ExternalAgentAccess::title(level), ExternalAgentAccess::detail(level),
                                        state_ && state_->agentAccess() == access, content);
        // A row never selects itself: the state's level is the one truth.
        connect(row, &QAbstractButton::clicked, this, [this, access] {
            if (state_) state_->setAgentAccess(access);
        });
        column->addWidget(row);
        rows_ << row;
        levels_ << access;
    }
    panelSlot_ = new QWidget(content);
    auto* slot = new QVBoxLayout(panelSlot_);
    slot->setContentsMargins(0, 0, 0, 0);
    column->addWidget(panelSlot_);
    column->addSpacing(2);
    column->addWidget(new WelcomeText(QStringLiteral("Each program still asks before its first use, and read-only "
                                                     "connections stay read-only. Change this any time in Settings > "
                                                     "Automation."),
                                      11, QFont::Normal, WelcomePalette::tertiaryText(), content));
    setContent(content);
    if (state_) connect(state_, &WelcomeState::agentAccessChanged, this, &WelcomeScreenAgentAccess::follow);
    // The signal reports only later changes, so the first selection and panel are set up by this
    // direct call.
    follow();
}

// Brings rows and panel in line with the state, and can be run repeatedly: an existing panel is
// kept when the level moves between always and whileOpen, so its copied mark and message survive.
// If the state is gone, the level counts as never.
void WelcomeScreenAgentAccess::follow() {
    const Access access = state_ ? state_->agentAccess() : Access::never;
    for (int i = 0; i < rows_.size(); ++i) rows_[i]->setSelected(levels_[i] == access);
    const bool wanted = access != Access::never && CommandLineTool::toolURL().has_value();
    if (wanted && !panel_) {
        panel_ = new WelcomeAgentSetupPanel(linkPath_, panelSlot_);
        panelSlot_->layout()->addWidget(panel_);
    } else if (!wanted && panel_) {
        // "Never" drops the panel and what it held; another level later makes a new one.
        delete panel_;
        // The pointer is raw, so it must be cleared by hand; the tests above and below, and
        // setupPanel(), read null as "no panel".
        panel_ = nullptr;
    }
    // A hidden slot takes no room in the column, so no gap is left under the rows when there is no
    // panel.
    panelSlot_->setVisible(panel_ != nullptr);
}

// Both functions expose the file-local mappings, so callers elsewhere share the same conversion,
// including its fallback to never.
ExternalAgentAccess::Level welcomeAccessLevel(WelcomeState::AgentAccess access) { return levelOf(access); }
WelcomeState::AgentAccess welcomeAccessOf(ExternalAgentAccess::Level level) { return accessOf(level); }
