/*
 * Lays out the settings page for external agent access and holds the state that its sections show:
 * access level, socket switch, token, tool state, approvals and allowed folders. Sections call the
 * pane's setters, which write to the settings or controllers, update the member and emit a change
 * signal that the sections redraw from. Keychain and tool work goes through ServerPaneWork::run,
 * with the result applied in a second callback. The constructor reads only a few first values; the
 * rest is loaded in a fixed chain each time the pane is shown, and hiding the pane cancels what is
 * left of that chain. Sections are found by their position, so they must be added in the order of
 * the Section enum.
 */
#include "automation/ui/ServerPane.h"

#include "automation/endpoints/CLISocketController.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/ui/AgentAccessRadioRow.h"
#include "automation/ui/AgentConnectSection.h"
#include "automation/ui/AllowedProgramsSection.h"
#include "automation/ui/CopyConfirmation.h"
#include "automation/ui/FolderLimitSection.h"
#include "automation/ui/NetworkAccessSection.h"
#include "automation/ui/ServerControlsSection.h"
#include "automation/ui/ServerPaneWork.h"
#include "automation/ui/WebPageSection.h"
#include "automation/ui/WebEngineLoader.h"
#include "automation/web/WebPage.h"
#include "common/HomePaths.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/SuiteChanges.h"
#include "common/threads/QueuedCall.h"
#include "security/KeychainStore.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QShowEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString accessFooter = QStringLiteral(
    "Which programs may connect, and what each connection allows them to do, are still decided below and in each "
    "connection's settings.");
const QString programsFooter = QStringLiteral(
    "A program is recognised by its path, so another program put at that path inherits its answer. MCP clients "
    "appear here by their own name, because Orvel looks past its own `orvel mcp` helper to the program that "
    "started it.");
const QString socketFooter = QStringLiteral(
    "Tools and agents on this computer talk to Orvel over a Unix socket in your data folder, readable only by you. "
    "The first time a program connects, Orvel asks whether to allow it; the answers are listed above. External "
    "Agent Access switches this together with the MCP server below.");
const QString mcpFooter = QStringLiteral(
    "Lets MCP clients on this computer use your connections as tools. Paste the add command into a terminal to "
    "register Orvel with Claude Code. Secrets are never returned, and every write is recorded in the activity log.");

QStringList storedAlsoAllowed(const DefaultsSuite& suite) {
    // A stored value that can't be read as a string list gives an empty list.
    return suite.object(QString::fromLatin1(LocalFolderPolicy::alsoAllowedKey)).toStringList();
}

}  // namespace

ServerPane::ServerPane(QWidget* parent) : ServerPane(Services(), parent) {}

// Each service left null, and each path left empty, falls back to the shared instance or default,
// so a caller can replace just the ones it needs. The suite, settings, controllers and gate are
// held as plain pointers and must outlive the pane.
ServerPane::ServerPane(const Services& services, QWidget* parent)
    : QWidget(parent),
      suite_(services.suite ? services.suite : &OrvelPreferences::shared().defaults()),
      mcpSettings_(services.mcpSettings ? services.mcpSettings : &MCPSettings::shared()),
      socket_(services.socket ? services.socket : &CLISocketController::shared()),
      mcp_(services.mcp ? services.mcp : &MCPController::shared()),
      gate_(services.gate ? services.gate : &ClientGate::shared()),
      linkPath_(services.linkPath.isEmpty() ? QString::fromLatin1(CommandLineTool::defaultLinkPath)
                                            : services.linkPath),
      home_(services.home.isEmpty() ? realHomeFolder() : services.home),
      web_(services.web),
      copies_(new CopyConfirmation(this)) {
    setObjectName(QStringLiteral("serverPane"));
    // The view state's first values; the lists come with the appearance's loads.
    socketEnabled_ = suite_->boolValue(CLISocketController::enabledKey);
    // Has to come before buildAccessSection(), which picks the selected row from agentAccess_. The
    // members are set directly, without signals, because nothing is connected yet.
    agentAccess_ = ExternalAgentAccess::current(endpoints());
    alsoAllowed_ = storedAlsoAllowed(*suite_);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 16, 20, 16);
    column_->setSpacing(6);
    scroll->setWidget(content);

    buildAccessSection();
    connect_ = new AgentConnectSection(*this);
    addSection(Section::connect, QStringLiteral("Connect an Agent"), QString())->layout()->addWidget(connect_);
    buildLibrarySection();
    programs_ = new AllowedProgramsSection(*this);
    addSection(Section::programs, QStringLiteral("Programs Allowed to Use Orvel"), programsFooter)
        ->layout()
        ->addWidget(programs_);
    folders_ = new FolderLimitSection(*this);
    addSection(Section::files, QStringLiteral("Files on This Computer"),
               FolderLimitSection::isAppSandboxed() ? QString() : FolderLimitSection::footer)
        ->layout()
        ->addWidget(folders_);
    webPage_ = new WebPageSection(*this, web());
    addSection(Section::webPage, QStringLiteral("Hidden web page"), WebPageSection::footer)
        ->layout()
        ->addWidget(webPage_);
    network_ = new NetworkAccessSection(*this);
    addSection(Section::network, QStringLiteral("Network Access"), QString())
        ->layout()
        ->addWidget(network_->networkPart());
    // This footer goes into the column directly and not through addSection, so it has no entry in
    // footers_ and updateVisibility leaves it alone.
    column_->addWidget(network_->networkFooter());
    addSection(Section::clients, QStringLiteral("Clients"), QString())->layout()->addWidget(network_->clientsPart());
    // The sections named here already exist, and the steps run only later, from startLoads().
    setLoadSteps([this](std::function<void()> done) { network_->refreshFingerprint(std::move(done)); },
                 [this](std::function<void()> done) { webPage_->load(std::move(done)); });
    buildAdvancedSection();
    controls_ = new ServerControlsSection(*this);
    addSection(Section::controlSocket, QStringLiteral("Local Control Socket"), socketFooter)
        ->layout()
        ->addWidget(controls_->socketPart());
    addSection(Section::mcpServer, QStringLiteral("MCP Server"), mcpFooter)->layout()->addWidget(controls_->mcpPart());
    column_->addStretch(1);

    connect(mcpSettings_, &MCPSettings::allowsNetworkAccessChanged, this, &ServerPane::updateVisibility);
    connect(gate_, &ClientGate::approvalsChanged, this, &ServerPane::reloadApprovals);
    // Every key of the suite is announced here, so the key is compared first. The queued
    // connection runs the reload from this pane's event loop, not inside the write that announced
    // the key.
    connect(
        &SuiteChanges::shared(), &SuiteChanges::keyChanged, this,
        [this](const QString& key) {
            if (key == QLatin1String(LocalFolderPolicy::alsoAllowedKey)) reloadAlsoAllowed();
        },
        Qt::QueuedConnection);
    connect(this, &ServerPane::agentAccessChanged, this, &ServerPane::updateVisibility);
    connect(this, &ServerPane::toolChanged, this, &ServerPane::updateVisibility);
    // Indexes into sections_ and footers_, so it can run only once every section has been added.
    updateVisibility();
}

ServerPane::~ServerPane() = default;

// Without a page of its own the pane asks the loader on each call and doesn't store the answer.
WebPage& ServerPane::web() const { return web_ ? *web_ : *WebEngineLoader::sharedPage(); }

ExternalAgentAccess::Endpoints ServerPane::endpoints() const { return {suite_, mcpSettings_, socket_, mcp_}; }

// Enum values count from 1 and the list from 0, so the value 3 reads index 2. A section that
// hasn't been added yet gives null.
QGroupBox* ServerPane::section(Section which) const { return sections_.value(int(which) - 1); }

// Appends one entry to sections_ and one to footers_ on every call, so the same index finds a box
// and its footer. The box always has a QVBoxLayout, which callers rely on when they add to
// layout() or cast it.
QGroupBox* ServerPane::addSection(Section which, const QString& header, const QString& footer) {
    auto* box = new QGroupBox(header);
    box->setObjectName(QStringLiteral("section%1").arg(int(which)));
    auto* inner = new QVBoxLayout(box);
    inner->setSpacing(8);
    column_->addWidget(box);
    sections_.append(box);
    QLabel* under = nullptr;
    if (!footer.isEmpty()) {
        under = new QLabel(footer);
        // Markdown lets a footer mark up code, such as the backticks around `orvel mcp` in
        // programsFooter.
        under->setTextFormat(Qt::MarkdownText);
        under->setWordWrap(true);
        under->setFont(UiStyle::font(11));
        UiStyle::setTextColor(under, UiStyle::secondary(under->palette()));
        under->setContentsMargins(8, 0, 8, 10);
        column_->addWidget(under);
    }
    // Appended even when null: skipping it for a section without a footer would shift every later
    // footer to the wrong section.
    footers_.append(under);
    return box;
}

void ServerPane::buildAccessSection() {
    QGroupBox* box = addSection(Section::access, QStringLiteral("External Agent Access"), accessFooter);
    // The cast holds because addSection gives each box a QVBoxLayout.
    levelColumn_ = static_cast<QVBoxLayout*>(box->layout());
    for (const Level level : ExternalAgentAccess::available()) {
        auto* row = new AgentAccessRadioRow(ExternalAgentAccess::title(level), ExternalAgentAccess::detail(level),
                                            level == agentAccess_, box);
        // refreshLevelRows compares this raw value with the current level, so a row needs no level
        // member of its own.
        row->setProperty("level", ExternalAgentAccess::rawValue(level));
        // A click only asks for the level. The rows are marked from agentAccess_ afterwards, so
        // the selection follows what was really reached.
        connect(row, &AgentAccessRadioRow::select, this, [this, level] { selectLevel(level); });
        levelColumn_->addWidget(row);
        levelRows_.append(row);
    }
    connect(this, &ServerPane::agentAccessChanged, this, &ServerPane::refreshLevelRows);
}

void ServerPane::buildLibrarySection() {
    QGroupBox* box = addSection(Section::library, QStringLiteral("Library"), QString());
    libraryWrites_ = new QCheckBox(QStringLiteral("Allow adding to the library"), box);
    box->layout()->addWidget(libraryWrites_);
    auto* caption = new QLabel(
        QStringLiteral("Agents can create connections, workspaces, credentials and secrets. They still cannot read a "
                       "secret back."),
        box);
    caption->setWordWrap(true);
    caption->setFont(UiStyle::font(10));
    UiStyle::setTextColor(caption, UiStyle::secondary(caption->palette()));
    box->layout()->addWidget(caption);
    // Used for the first display and for both signals below. The checkbox is disabled while the
    // MCP server is off but keeps showing the stored choice. The blocker stops setChecked from
    // writing that same choice back to the settings.
    const auto show = [this] {
        const QSignalBlocker quiet(libraryWrites_);
        libraryWrites_->setChecked(mcpSettings_->allowsLibraryWrites());
        libraryWrites_->setEnabled(mcpSettings_->isEnabled());
    };
    show();
    connect(libraryWrites_, &QCheckBox::toggled, this, [this](bool on) { mcpSettings_->setAllowsLibraryWrites(on); });
    connect(mcpSettings_, &MCPSettings::allowsLibraryWritesChanged, this, show);
    connect(mcpSettings_, &MCPSettings::enabledChanged, this, show);
}

void ServerPane::buildAdvancedSection() {
    // The box has no title because the disclosure button takes that place. It holds only the
    // button and a caption; the sections it opens are separate boxes further down the column.
    QGroupBox* box = addSection(Section::advanced, QString(), QString());
    disclosure_ = new QToolButton(box);
    disclosure_->setText(QStringLiteral("Advanced"));
    disclosure_->setCheckable(true);
    disclosure_->setAutoRaise(true);
    disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure_->setArrowType(Qt::RightArrow);
    box->layout()->addWidget(disclosure_);
    auto* caption = new QLabel(QStringLiteral("The local control socket and MCP server that External Agent Access "
                                              "switches together, with their status, port and access token."),
                               box);
    // updateVisibility finds the caption by this name, so the two strings must stay equal.
    caption->setObjectName(QStringLiteral("advancedCaption"));
    caption->setWordWrap(true);
    caption->setFont(UiStyle::font(10));
    UiStyle::setTextColor(caption, UiStyle::secondary(caption->palette()));
    box->layout()->addWidget(caption);
    connect(disclosure_, &QToolButton::toggled, this, &ServerPane::setShowAdvanced);
}

// Works out all conditional visibility from the current state, so it can be called at any time
// after construction and in any order with the setters. Sections not named here are left as they
// are.
void ServerPane::updateVisibility() {
    const bool network = mcpSettings_->allowsNetworkAccess();
    const auto show = [this](Section which, bool visible) {
        const int index = int(which) - 1;
        sections_.at(index)->setVisible(visible);
        if (QLabel* footer = footers_.at(index)) footer->setVisible(visible);
    };
    // Connecting an agent needs both some level of access and a bundled tool, so either one
    // missing hides the section.
    show(Section::connect,
         agentAccess_ != Level::never && toolState_.kind != CommandLineTool::InstallState::Kind::notBundled);
    show(Section::clients, network);
    show(Section::controlSocket, showAdvanced_);
    show(Section::mcpServer, showAdvanced_);
    if (QWidget* caption =
            sections_.at(int(Section::advanced) - 1)->findChild<QLabel*>(QStringLiteral("advancedCaption")))
        caption->setVisible(showAdvanced_);
}

void ServerPane::refreshLevelRows() {
    for (AgentAccessRadioRow* row : levelRows_)
        row->setSelected(row->property("level").toString() == ExternalAgentAccess::rawValue(agentAccess_));
}

// Emits only on a real change; the signal redraws the rows and the visibility.
void ServerPane::setAgentAccess(Level level) {
    if (agentAccess_ == level) return;
    agentAccess_ = level;
    Q_EMIT agentAccessChanged();
}

// Picks up a socket setting that was written to the suite by something other than
// setSocketEnabled, as after applying an access level.
void ServerPane::readSocketEnabled() {
    const bool enabled = suite_->boolValue(CLISocketController::enabledKey);
    if (socketEnabled_ == enabled) return;
    socketEnabled_ = enabled;
    Q_EMIT socketEnabledChanged();
}

void ServerPane::setShowAdvanced(bool show) {
    // A call from the button finds it already checked as wanted. A call from code has to move the
    // button, with signals blocked so that toggled doesn't enter this method a second time.
    if (disclosure_->isChecked() != show) {
        const QSignalBlocker quiet(disclosure_);
        disclosure_->setChecked(show);
    }
    disclosure_->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
    if (showAdvanced_ == show) return;
    showAdvanced_ = show;
    updateVisibility();
    Q_EMIT showAdvancedChanged();
}

// After applying the level, reads it back from the endpoints instead of trusting the request, so
// the rows show what is in force if the two differ. The socket state and the token are then read
// again, as they may have changed along with the level.
void ServerPane::selectLevel(Level level) {
    ExternalAgentAccess::apply(level, endpoints());
    setAgentAccess(ExternalAgentAccess::current(endpoints()));
    // A click on the row already selected still shows the derived level.
    refreshLevelRows();
    readSocketEnabled();
    // False leaves the token hidden or revealed, whichever it was.
    loadMCPToken(false);
}

// Used after one endpoint has been switched on its own. The level is derived again from all
// endpoints, so the radio rows don't go on showing the one chosen before.
void ServerPane::publishAndDerive() {
    ExternalAgentAccess::publishCurrent(endpoints());
    setAgentAccess(ExternalAgentAccess::current(endpoints()));
}

void ServerPane::setSocketEnabled(bool enabled) {
    if (socketEnabled_ != enabled) {
        socketEnabled_ = enabled;
        Q_EMIT socketEnabledChanged();
    }
    // Into the suite itself: nothing goes to the cloud store and no preferences notice is sent.
    suite_->setBool(CLISocketController::enabledKey, enabled);
    // start() is called for off as well as on and gets no argument, so the setting has to be
    // stored before it.
    socket_->start();
    publishAndDerive();
}

void ServerPane::setMCPEnabled(bool enabled) {
    mcpSettings_->setEnabled(enabled);
    mcp_->start();
    // Queued, so the token is read after start() and publishAndDerive() have returned.
    queueCall(this, [this] { loadMCPToken(false); });
    publishAndDerive();
}

void ServerPane::setMCPPort(int port) {
    // Finishing the field with the same number leaves a running server undisturbed.
    if (port == mcpSettings_->port()) return;
    mcpSettings_->setPort(port);
    mcp_->start();
}

// An empty revealed keeps the present state, while true or false replaces it. tokenChanged is
// emitted even for an equal token, since the reveal state may be what changed.
void ServerPane::setToken(const std::optional<QString>& token, std::optional<bool> revealed) {
    mcpToken_ = token;
    if (revealed) mcpTokenRevealed_ = *revealed;
    Q_EMIT tokenChanged();
}

void ServerPane::toggleTokenReveal() {
    // Hiding needs no new read and keeps the token in memory; revealing reads the keychain again,
    // so a token replaced in the meantime is shown correctly.
    if (mcpTokenRevealed_) return setToken(mcpToken_, false);
    loadMCPToken(true);
}

// With reveal true, the token is shown only if the read found one: no token gives false, so the
// bullets and "Reveal" stay. With reveal false, nullopt is passed and the state is left as it was,
// so a background refresh neither exposes nor hides the token.
void ServerPane::loadMCPToken(bool reveal) {
    ServerPaneWork::run<std::optional<QString>>(
        this, [] { return KeychainStore::read(MCPSettings::tokenItemID(), KeychainStore::Slot::secret); },
        [this, reveal](const std::optional<QString>& token) {
            setToken(token, reveal ? std::optional<bool>(token.has_value()) : std::nullopt);
        });
}

// The secret flag goes on to CopyConfirmation; callers here set it for each text that contains the
// token.
void ServerPane::copy(const QString& text, const QString& confirmation, bool secret) {
    copies_->copy(text, confirmation, secret);
}

void ServerPane::copyToolAddCommand() {
    if (const std::optional<QString> command = CommandLineTool::claudeAddCommand(linkPath_))
        copy(*command, QStringLiteral("Command copied. Paste it into a terminal."), false);
}

void ServerPane::copyAddCommand() {
    if (const std::optional<QString> command = CommandLineTool::claudeAddCommand(linkPath_))
        return copy(*command, QStringLiteral("Command copied"), false);
    // Reached only when there is no tool command. This fallback puts the token into the copied
    // text, unlike the command above.
    copyHTTPAddCommand();
}

// Fetches the token, creating one if none is stored, and calls use with it later, not before
// returning. When no token can be had, use isn't called and nothing is copied.
void ServerPane::withToken(std::function<void(const QString& token)> use) {
    ServerPaneWork::run<std::optional<QString>>(
        this, [] { return MCPSettings::loadOrCreateToken(); },
        [use = std::move(use)](const std::optional<QString>& token) {
            if (token) use(*token);
        });
}

void ServerPane::copyHTTPAddCommand() {
    withToken([this](const QString& token) {
        // The header is quoted because it contains spaces and has to reach the command as a single
        // argument. The result reads: claude mcp add --transport http orvel URL --header
        // "Authorization: Bearer TOKEN".
        const QString command = QStringLiteral("claude mcp add --transport http orvel ") + mcpSettings_->endpointURL() +
                                QStringLiteral(" --header \"Authorization: Bearer ") + token + QLatin1Char('"');
        copy(command, QStringLiteral("Command copied"), true);
    });
}

void ServerPane::copyMCPToken() {
    withToken([this](const QString& token) { copy(token, QStringLiteral("Token copied"), true); });
}

void ServerPane::regenerateMCPToken() {
    ServerPaneWork::run<std::optional<QString>>(
        this, [] { return MCPSettings::regenerateToken(); },
        [this](const std::optional<QString>& token) {
            // A new token is revealed at once, whatever the state was before. If none comes back,
            // the old one is dropped from view and the bullets return.
            setToken(token, token.has_value());
            // The server keeps the token it started with.
            mcp_->start();
        });
}

void ServerPane::installTool() {
    // Removes the message of an earlier attempt first, so it isn't taken for the result of this
    // one.
    if (toolMessage_) {
        toolMessage_.reset();
        Q_EMIT toolChanged();
    }
    struct Outcome {
        std::optional<CommandLineTool::InstallError> error;
        std::optional<CommandLineTool::InstallState> state;
    };
    // Copied so that the work lambda doesn't touch the pane.
    const QString link = linkPath_;
    ServerPaneWork::run<Outcome>(
        this,
        [link] {
            Outcome outcome;
            outcome.error = CommandLineTool::install(link);
            // The state is read again after a success and after other errors too, but not when the
            // command was merely copied, because nothing has been installed at that point.
            // outcome.state then stays empty and toolState_ keeps its value.
            if (!outcome.error || outcome.error->message != QLatin1String(CommandLineTool::commandCopiedMessage))
                outcome.state = CommandLineTool::installState(link);
            return outcome;
        },
        [this](const Outcome& outcome) {
            if (outcome.state) toolState_ = *outcome.state;
            // The error's message text tells the cases apart. A cancelled install counts as no
            // failure and leaves no message, while any other error is shown with its own text
            // after "Could not install: ".
            if (!outcome.error)
                toolMessage_ = installedMessage;
            else if (outcome.error->message == QLatin1String(CommandLineTool::commandCopiedMessage))
                toolMessage_ = QStringLiteral("Command copied. Paste it into a terminal; it asks for your password.");
            else if (outcome.error->message == QLatin1String(CommandLineTool::cancelledMessage))
                toolMessage_.reset();
            else
                toolMessage_ = QStringLiteral("Could not install: ") + outcome.error->message;
            Q_EMIT toolChanged();
        });
}

// Either step may be empty and is then skipped. A step that is set must call done when it ends, or
// the chain stops there and the lists are never loaded.
void ServerPane::setLoadSteps(LoadStep fingerprint, LoadStep webData) {
    fingerprintStep_ = std::move(fingerprint);
    webDataStep_ = std::move(webData);
}

void ServerPane::reloadApprovals() {
    const QList<ClientApproval> approvals = gate_->loadApprovals();
    const QList<PendingClientApproval> pending = gate_->pendingApprovals();
    // Both lists are compared, so a reload that finds nothing new causes no redraw.
    if (approvals == approvals_ && pending == pendingApprovals_) return;
    approvals_ = approvals;
    pendingApprovals_ = pending;
    Q_EMIT approvalsChanged();
}

void ServerPane::reloadAlsoAllowed() {
    const QStringList stored = storedAlsoAllowed(*suite_);
    if (stored == alsoAllowed_) return;
    alsoAllowed_ = stored;
    Q_EMIT alsoAllowedChanged();
}

// Runs the fingerprint step, then the web data step, then the lists, each started from the
// previous one's callback. The lambdas are therefore defined in reverse order. Each run takes its
// own number from appearance_: if showing the pane makes it 5 and hiding makes it 6, a callback
// still holding 5 finds a mismatch and stops.
void ServerPane::startLoads() {
    const quint64 appearance = ++appearance_;
    // The QPointer becomes null when the pane is destroyed, and still() tests it before reading
    // appearance_. The callbacks capture this as a raw pointer, so still() must be called before
    // any use of it.
    QPointer<ServerPane> self(this);
    // Each step goes on only while this appearance lasts.
    const auto still = [self, appearance] { return self && self->appearance_ == appearance; };
    const auto lists = [this, still] {
        if (!still()) return;
        const QString link = linkPath_;
        ServerPaneWork::run<CommandLineTool::InstallState>(
            this, [link] { return CommandLineTool::installState(link); },
            [this, still](const CommandLineTool::InstallState& state) {
                if (!still()) return;
                toolState_ = state;
                Q_EMIT toolChanged();
                // Approvals and folders follow the tool state, so loadsFinished means that all
                // three are current. It isn't emitted for an appearance that ended early.
                reloadApprovals();
                reloadAlsoAllowed();
                Q_EMIT loadsFinished();
            });
    };
    const auto web = [this, still, lists] {
        if (!still()) return;
        if (webDataStep_)
            webDataStep_([still, lists] {
                if (still()) lists();
            });
        else
            lists();
    };
    if (fingerprintStep_)
        fingerprintStep_([still, web] {
            if (still()) web();
        });
    else
        web();
}

void ServerPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window brought back from the task bar is no new appearance.
    if (!event->spontaneous()) startLoads();
}

// Minimising the window sends a spontaneous hide, which leaves the number alone and lets running
// loads finish.
void ServerPane::hideEvent(QHideEvent* event) {
    // A load still running for this appearance applies nothing.
    if (!event->spontaneous()) ++appearance_;
    QWidget::hideEvent(event);
}

#include "moc_ServerPane.cpp"
