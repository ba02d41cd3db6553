#pragma once

#include "automation/approvals/ClientGate.h"
#include "automation/endpoints/CommandLineTool.h"
#include "automation/endpoints/ExternalAgentAccess.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AgentAccessRadioRow;
class AgentConnectSection;
class AllowedProgramsSection;
class CLISocketController;
class FolderLimitSection;
class NetworkAccessSection;
class WebPageSection;
class WebPage;
class CopyConfirmation;
class DefaultsSuite;
class MCPController;
class MCPSettings;
class QCheckBox;
class QGroupBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
class ServerControlsSection;

// The settings view in which the person decides which outside programs may reach the app: the
// access level, connecting an agent, the library switch, the programs that asked, and under
// "Advanced" the control socket and the MCP server. It enforces nothing; the endpoints read the
// same settings on every request. It observes the app's controllers and holds only what it shows.
// GUI thread; keychain, install and file-system work runs on workers and comes back queued.
class ServerPane : public QWidget {
    Q_OBJECT
public:
    using Level = ExternalAgentAccess::Level;

    // What the pane reads and drives; a null member is the app's own, an empty link path the
    // standard one.
    struct Services {
        DefaultsSuite* suite = nullptr;
        MCPSettings* mcpSettings = nullptr;
        CLISocketController* socket = nullptr;
        MCPController* mcp = nullptr;
        ClientGate* gate = nullptr;
        QString linkPath;
        WebPage* web = nullptr;
        // The home folder of the folder limit; empty is the real one.
        QString home;
    };

    // Sections top to bottom; the numbers name them in `section`.
    enum class Section {
        access = 1,
        connect,
        library,
        programs,
        files,
        webPage,
        network,
        clients,
        advanced,
        controlSocket,
        mcpServer,
    };

    // Over the app's own controllers.
    static inline const QString installedMessage = QStringLiteral("Open a new terminal window and run `orvel ping`.");

    explicit ServerPane(QWidget* parent = nullptr);
    explicit ServerPane(const Services& services, QWidget* parent = nullptr);
    ~ServerPane() override;

    DefaultsSuite& suite() const { return *suite_; }
    MCPSettings& mcpSettings() const { return *mcpSettings_; }
    CLISocketController& socket() const { return *socket_; }
    MCPController& mcp() const { return *mcp_; }
    ClientGate& gate() const { return *gate_; }
    QString linkPath() const { return linkPath_; }
    QString home() const { return home_; }
    WebPage& web() const;
    ExternalAgentAccess::Endpoints endpoints() const;
    CopyConfirmation& copies() const { return *copies_; }

    // The section's frame (its footer is the label after it).
    QGroupBox* section(Section which) const;
    QList<AgentAccessRadioRow*> levelRows() const { return levelRows_; }
    QCheckBox* libraryWritesSwitch() const { return libraryWrites_; }
    QToolButton* advancedDisclosure() const { return disclosure_; }
    AgentConnectSection* connectSection() const { return connect_; }
    AllowedProgramsSection* programsSection() const { return programs_; }
    ServerControlsSection* serverControls() const { return controls_; }
    FolderLimitSection* folderLimit() const { return folders_; }
    WebPageSection* webPageSection() const { return webPage_; }
    NetworkAccessSection* networkAccess() const { return network_; }

    Level agentAccess() const { return agentAccess_; }
    bool socketEnabled() const { return socketEnabled_; }
    bool showAdvanced() const { return showAdvanced_; }
    std::optional<QString> mcpToken() const { return mcpToken_; }
    bool mcpTokenRevealed() const { return mcpTokenRevealed_; }
    CommandLineTool::InstallState toolState() const { return toolState_; }
    std::optional<QString> toolMessage() const { return toolMessage_; }
    QList<ClientApproval> approvals() const { return approvals_; }
    QList<PendingClientApproval> pendingApprovals() const { return pendingApprovals_; }
    QStringList alsoAllowed() const { return alsoAllowed_; }

    void setShowAdvanced(bool show);
    // A level row: applies the level, then shows the level derived anew.
    void selectLevel(Level level);
    // The socket switch writes the suite itself; the MCP switch goes through the settings.
    void setSocketEnabled(bool enabled);
    void setMCPEnabled(bool enabled);
    // A port equal to the stored one changes nothing.
    void setMCPPort(int port);
    void toggleTokenReveal();
    // Reads the stored token on a worker, never making one.
    void loadMCPToken(bool reveal);
    // "Connect an Agent": the command that registers the tool with Claude Code.
    void copyToolAddCommand();
    // "MCP Server": the tool's command when there is a tool, else the HTTP form.
    void copyAddCommand();
    void copyHTTPAddCommand();
    void copyMCPToken();
    void regenerateMCPToken();
    void installTool();
    // Reads the allowed folders back from the suite; shows them when they differ.
    void reloadAlsoAllowed();

    // The loads that run in order each time the pane appears; a step calls its `done` when its
    // result is applied. The network and web sections put their own first two.
    using LoadStep = std::function<void(std::function<void()> done)>;
    void setLoadSteps(LoadStep fingerprint, LoadStep webData);

Q_SIGNALS:
    void agentAccessChanged();
    void socketEnabledChanged();
    void showAdvancedChanged();
    void tokenChanged();
    void toolChanged();
    void approvalsChanged();
    void alsoAllowedChanged();
    // The appearance's loads have all been applied.
    void loadsFinished();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QGroupBox* addSection(Section which, const QString& header, const QString& footer);
    void buildAccessSection();
    void buildLibrarySection();
    void buildAdvancedSection();
    void updateVisibility();
    void refreshLevelRows();
    void setAgentAccess(Level level);
    void readSocketEnabled();
    void reloadApprovals();
    void startLoads();
    // The two steps after each switch: publish the level under the default socket name, and
    // derive it anew.
    void publishAndDerive();
    // The stored token, or a new one, handed to `use` when there is one.
    void withToken(std::function<void(const QString& token)> use);
    void setToken(const std::optional<QString>& token, std::optional<bool> revealed);
    void copy(const QString& text, const QString& confirmation, bool secret);

    DefaultsSuite* suite_;
    MCPSettings* mcpSettings_;
    CLISocketController* socket_;
    MCPController* mcp_;
    ClientGate* gate_;
    QString linkPath_;
    QString home_;
    WebPage* web_;
    CopyConfirmation* copies_;

    Level agentAccess_ = Level::never;
    bool socketEnabled_ = false;
    bool showAdvanced_ = false;
    std::optional<QString> mcpToken_;
    bool mcpTokenRevealed_ = false;
    CommandLineTool::InstallState toolState_ = CommandLineTool::InstallState::notBundled();
    std::optional<QString> toolMessage_;
    QList<ClientApproval> approvals_;
    QList<PendingClientApproval> pendingApprovals_;
    QStringList alsoAllowed_;

    // Strategy: the sections' own loads, given through setLoadSteps.
    LoadStep fingerprintStep_;
    LoadStep webDataStep_;
    // Counts appearances and disappearances, so a load of an earlier one applies nothing.
    quint64 appearance_ = 0;

    QVBoxLayout* column_ = nullptr;
    QList<QGroupBox*> sections_;
    QList<QLabel*> footers_;
    QList<AgentAccessRadioRow*> levelRows_;
    QVBoxLayout* levelColumn_ = nullptr;
    QCheckBox* libraryWrites_ = nullptr;
    QToolButton* disclosure_ = nullptr;
    AgentConnectSection* connect_ = nullptr;
    AllowedProgramsSection* programs_ = nullptr;
    ServerControlsSection* controls_ = nullptr;
    FolderLimitSection* folders_ = nullptr;
    WebPageSection* webPage_ = nullptr;
    NetworkAccessSection* network_ = nullptr;
};
