/*
 * Builds the widgets for the control socket and the MCP server in two parts, which the pane places
 * in its own sections, and keeps them current. User input goes out through ServerPane's slots, and
 * no setting is stored here. Changes come back as signals from the pane, the MCP settings, the two
 * controllers and the copy confirmation, and the refresh methods then read the whole state again
 * instead of taking it from the signal. Both parts are created without a parent and get one when
 * the pane adds them to its layouts.
 */
#include "automation/ui/ServerControlsSection.h"

#include "automation/endpoints/CLISocketController.h"
#include "automation/endpoints/CommandLineTool.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/ui/CopyConfirmation.h"
#include "automation/ui/PaneText.h"
#include "automation/ui/ServerPane.h"
#include "common/MonospaceFont.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

StatusDot::StatusDot(int diameter, QWidget* parent) : QWidget(parent), diameter_(diameter) {
    // The fixed size keeps a layout from stretching the widget, since paintEvent draws to
    // diameter_ and not to the widget's actual size.
    setFixedSize(diameter, diameter);
}

void StatusDot::setColour(const QColor& colour) {
    // A refresh that leaves the colour as it was ends here and schedules no repaint.
    if (colour_ == colour) return;
    colour_ = colour;
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(0, 0, diameter_, diameter_));
}

// The pane is also the QObject parent, so it deletes this object. Both build methods read the
// pane's settings, controllers and copy confirmation straight away, so the pane must have those
// set before it creates this section.
ServerControlsSection::ServerControlsSection(ServerPane& pane) : QObject(&pane), pane_(pane) {
    buildSocket();
    buildMCP();
}

QColor ServerControlsSection::statusColour(const QString& status, const std::optional<QString>& lastError,
                                           const QPalette& palette) {
    // The error is tested first, so a status of "Listening on 8080" that comes with an error gives
    // red, not green.
    if (lastError) return UiStyle::red();
    // Green depends on the status text beginning with exactly "Listening", capital included.
    // Rewording that status in a controller would turn the dot to the secondary colour.
    if (status.startsWith(QLatin1String("Listening"))) return UiStyle::green();
    return UiStyle::secondary(palette);
}

void ServerControlsSection::buildSocket() {
    socketPart_ = new QWidget;
    auto* column = new QVBoxLayout(socketPart_);
    column->setContentsMargins(0, 0, 0, 0);
    socketSwitch_ = new QCheckBox(QStringLiteral("Enable the local control socket"), socketPart_);
    column->addWidget(socketSwitch_);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    socketDot_ = new StatusDot(7, socketPart_);
    statusRow->addWidget(socketDot_, 0, Qt::AlignVCenter);
    socketStatus_ = new MiddleElidedLabel(socketPart_);
    UiStyle::setTextColor(socketStatus_, UiStyle::secondary(socketStatus_->palette()));
    statusRow->addWidget(socketStatus_, 1);
    form->addRow(QStringLiteral("Status"), statusRow);
    column->addLayout(form);
    socketError_ = PaneText::coloured(QString(), UiStyle::red(), 12, socketPart_);
    column->addWidget(socketError_);

    connect(socketSwitch_, &QCheckBox::toggled, &pane_, &ServerPane::setSocketEnabled);
    // A click returns here through setSocketEnabled and socketEnabledChanged, while the
    // controller's own two signals bring in status and error changes that follow later.
    connect(&pane_, &ServerPane::socketEnabledChanged, this, &ServerControlsSection::refreshSocket);
    connect(&pane_.socket(), &CLISocketController::statusChanged, this, &ServerControlsSection::refreshSocket);
    connect(&pane_.socket(), &CLISocketController::lastErrorChanged, this, &ServerControlsSection::refreshSocket);
    refreshSocket();
}

void ServerControlsSection::refreshSocket() {
    {
        // Without the blocker, setChecked would emit toggled and call setSocketEnabled, which
        // writes the setting and starts the socket again for a change that was only being shown.
        const QSignalBlocker quiet(socketSwitch_);
        socketSwitch_->setChecked(pane_.socketEnabled());
    }
    const CLISocketController& socket = pane_.socket();
    socketStatus_->setFullText(socket.status());
    socketDot_->setColour(statusColour(socket.status(), socket.lastError(), socketStatus_->palette()));
    PaneText::showOptional(socketError_, socket.lastError());
}

void ServerControlsSection::buildMCP() {
    mcpPart_ = new QWidget;
    auto* column = new QVBoxLayout(mcpPart_);
    column->setContentsMargins(0, 0, 0, 0);
    mcpSwitch_ = new QCheckBox(QStringLiteral("Enable MCP server"), mcpPart_);
    column->addWidget(mcpSwitch_);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    port_ = new QLineEdit(mcpPart_);
    port_->setAccessibleName(QStringLiteral("Port"));
    port_->setFixedWidth(80);
    port_->setAlignment(Qt::AlignRight);
    port_->setValidator(new QIntValidator(0, 99999999, port_));
    form->addRow(QStringLiteral("Port"), port_);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    mcpDot_ = new StatusDot(8, mcpPart_);
    statusRow->addWidget(mcpDot_, 0, Qt::AlignVCenter);
    mcpStatus_ = PaneText::secondary(QString(), 13, mcpPart_);
    // Plain text keeps Qt from detecting markup in a status line and rendering it as rich text.
    mcpStatus_->setTextFormat(Qt::PlainText);
    mcpStatus_->setWordWrap(false);
    statusRow->addWidget(mcpStatus_, 1);
    form->addRow(QStringLiteral("Status"), statusRow);
    column->addLayout(form);
    mcpError_ = PaneText::coloured(QString(), UiStyle::red(), 12, mcpPart_);
    column->addWidget(mcpError_);

    auto* tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(8);
    token_ = new QLabel(mcpPart_);
    token_->setTextFormat(Qt::PlainText);
    QFont mono = monospaceFont();
    // 11 * 0.75 is 8.25, a fraction that needs the floating-point setter.
    mono.setPointSizeF(11 * 0.75);
    token_->setFont(mono);
    token_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tokenRow->addWidget(token_, 1);
    reveal_ = new QPushButton(mcpPart_);
    reveal_->setFont(UiStyle::font(11));
    tokenRow->addWidget(reveal_);
    auto* tokenForm = new QFormLayout;
    tokenForm->addRow(QStringLiteral("Access token"), tokenRow);
    column->addLayout(tokenForm);

    auto* buttons = new QHBoxLayout;
    copyAdd_ = new QPushButton(QStringLiteral("Copy Add Command"), mcpPart_);
    buttons->addWidget(copyAdd_);
    // The HTTP button exists only when the command-line tool has a URL, so copyHTTP_ stays null
    // otherwise and callers of copyHTTPButton() must check it. The plain add button is there in
    // both cases, because copyAddCommand turns to the HTTP command itself when it has no tool
    // command.
    if (CommandLineTool::toolURL()) {
        copyHTTP_ = new QPushButton(QStringLiteral("Copy HTTP Add Command"), mcpPart_);
        buttons->addWidget(copyHTTP_);
        connect(copyHTTP_, &QPushButton::clicked, &pane_, &ServerPane::copyHTTPAddCommand);
    }
    copyToken_ = new QPushButton(QStringLiteral("Copy Token"), mcpPart_);
    buttons->addWidget(copyToken_);
    regenerate_ = new QPushButton(QStringLiteral("Regenerate Token"), mcpPart_);
    buttons->addWidget(regenerate_);
    copied_ = PaneText::secondary(QString(), 12, mcpPart_);
    copied_->setTextFormat(Qt::PlainText);
    buttons->addWidget(copied_);
    buttons->addStretch(1);
    column->addLayout(buttons);

    MCPSettings& settings = pane_.mcpSettings();
    connect(mcpSwitch_, &QCheckBox::toggled, &pane_, &ServerPane::setMCPEnabled);
    // Text that doesn't parse as an int is replaced by the stored port, so the field doesn't keep
    // a value that was never applied.
    connect(port_, &QLineEdit::editingFinished, this, [this] {
        bool ok = false;
        const int port = port_->text().toInt(&ok);
        if (ok)
            pane_.setMCPPort(port);
        else
            port_->setText(QString::number(pane_.mcpSettings().port()));
    });
    connect(reveal_, &QPushButton::clicked, &pane_, &ServerPane::toggleTokenReveal);
    connect(copyAdd_, &QPushButton::clicked, &pane_, &ServerPane::copyAddCommand);
    connect(copyToken_, &QPushButton::clicked, &pane_, &ServerPane::copyMCPToken);
    connect(regenerate_, &QPushButton::clicked, &pane_, &ServerPane::regenerateMCPToken);
    // The settings announce the switch and the port directly, so a change made elsewhere, such as
    // by choosing an access level, reaches these widgets as well.
    connect(&settings, &MCPSettings::enabledChanged, this, &ServerControlsSection::refreshMCP);
    connect(&settings, &MCPSettings::portChanged, this, &ServerControlsSection::refreshMCP);
    connect(&pane_.mcp(), &MCPController::statusChanged, this, &ServerControlsSection::refreshMCP);
    connect(&pane_.mcp(), &MCPController::lastErrorChanged, this, &ServerControlsSection::refreshMCP);
    connect(&pane_, &ServerPane::tokenChanged, this, &ServerControlsSection::refreshToken);
    connect(&pane_.copies(), &CopyConfirmation::textChanged, this,
            [this] { PaneText::showOptional(copied_, pane_.copies().text()); });
    // textChanged reports only later changes, so the current text, the state and the token are
    // each shown once by hand.
    PaneText::showOptional(copied_, pane_.copies().text());
    refreshMCP();
    refreshToken();
}

void ServerControlsSection::refreshMCP() {
    const MCPSettings& settings = pane_.mcpSettings();
    {
        // Blocked for the same reason as the socket's switch: toggled would call setMCPEnabled and
        // start the server again.
        const QSignalBlocker quiet(mcpSwitch_);
        mcpSwitch_->setChecked(settings.isEnabled());
    }
    // While the user is typing, a status change must not overwrite the half-entered port. The
    // field is brought up to date by the next refresh that finds it without focus.
    if (!port_->hasFocus()) port_->setText(QString::number(settings.port()));
    const MCPController& mcp = pane_.mcp();
    mcpStatus_->setText(mcp.status());
    mcpDot_->setColour(statusColour(mcp.status(), mcp.lastError(), mcpStatus_->palette()));
    PaneText::showOptional(mcpError_, mcp.lastError());
}

void ServerControlsSection::refreshToken() {
    const bool revealed = pane_.mcpTokenRevealed();
    // The mask has 24 bullets whatever the token is, so it gives away neither the length nor
    // whether a token has been loaded. A revealed state without a token shows an empty label.
    token_->setText(revealed ? pane_.mcpToken().value_or(QString()) : bullets);
    reveal_->setText(revealed ? QStringLiteral("Hide") : QStringLiteral("Reveal"));
}

#include "moc_ServerControlsSection.cpp"
