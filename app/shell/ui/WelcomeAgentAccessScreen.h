#pragma once

#include "automation/endpoints/CommandLineTool.h"
#include "automation/endpoints/ExternalAgentAccess.h"
#include "shell/ui/WelcomeComponents.h"
#include "shell/welcome/WelcomeState.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class WelcomeSecondaryButton;
class WelcomeText;
class WelcomeWarningRow;

// Under the access rows while agents may use the app: copy the command that registers the
// `orvel` tool with Claude Code, and install the tool's link (or copy its install command).
// Its state lives as long as it is shown.
class WelcomeAgentSetupPanel : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeAgentSetupPanel(const QString& linkPath, QWidget* parent = nullptr);

    bool copied() const { return copied_; }
    const CommandLineTool::InstallState& toolState() const { return toolState_; }
    std::optional<QString> toolMessage() const { return toolMessage_; }
    bool installing() const { return installing_; }

    // None where the app runs from a place that will not last (only the warning is shown).
    WelcomeSecondaryButton* agentButton() const { return agent_; }
    WelcomeSecondaryButton* toolButton() const { return tool_; }
    WelcomeText* messageLabel() const { return message_; }
    WelcomeWarningRow* locationWarning() const { return warning_; }

    void copyAgentCommand();
    void installTool();

    static QString defaultMessage(bool copied);

Q_SIGNALS:
    // After an install attempt has come back and the panel shows its outcome.
    void installFinished();

private:
    void refresh();

    QString linkPath_;
    bool copied_ = false;
    CommandLineTool::InstallState toolState_;
    std::optional<QString> toolMessage_;
    bool installing_ = false;

    WelcomeSecondaryButton* agent_ = nullptr;
    WelcomeSecondaryButton* tool_ = nullptr;
    WelcomeText* message_ = nullptr;
    WelcomeWarningRow* warning_ = nullptr;
};

// Step 5: when coding agents may use the app. It only records the choice in the state; the
// window applies it when the person starts using the app.
class WelcomeScreenAgentAccess : public WelcomeScreenLayout {
    Q_OBJECT
public:
    WelcomeScreenAgentAccess(WelcomeState* state, const QString& linkPath, QWidget* parent = nullptr);

    const QList<WelcomeRadioRow*>& rows() const { return rows_; }
    // The levels the rows stand for, in the same order.
    const QList<WelcomeState::AgentAccess>& levels() const { return levels_; }
    // Null while the choice is "Never" or the app carries no tool.
    WelcomeAgentSetupPanel* setupPanel() const { return panel_; }

private:
    void follow();

    QPointer<WelcomeState> state_;
    QString linkPath_;
    QList<WelcomeRadioRow*> rows_;
    QList<WelcomeState::AgentAccess> levels_;
    QWidget* panelSlot_ = nullptr;
    WelcomeAgentSetupPanel* panel_ = nullptr;
};

// The state's access choice as the automation layer names it, and back.
ExternalAgentAccess::Level welcomeAccessLevel(WelcomeState::AgentAccess access);
WelcomeState::AgentAccess welcomeAccessOf(ExternalAgentAccess::Level level);
