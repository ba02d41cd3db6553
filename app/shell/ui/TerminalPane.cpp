/*
 * Shows six stored terminal and SSH preferences as controls and writes each change back at once.
 * load() copies the preferences into the controls with m_loading set, and the change handlers do
 * nothing while that flag is up, so filling the pane never stores anything. A handler compares
 * with the stored value, writes and posts a notice only on a difference, and for the keep-alive
 * and the agent then calls the core setter regardless. reload() depends on that last point: after
 * an outside change the preferences already hold the new value, yet the core must still be told.
 */
#include "shell/ui/TerminalPane.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "connect/ssh/SSHAgentSocket.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/SettingsForm.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

namespace {
const QString fontSizeKey = QStringLiteral("terminalFontSize");
const QString themeKey = QStringLiteral("terminalTheme");
const QString cursorKey = QStringLiteral("terminalCursorStyle");
const QString keepaliveKey = QStringLiteral("sshKeepaliveSeconds");
const QString useAgentKey = QStringLiteral("useSSHAgent");
const QString socketKey = QStringLiteral("sshAgentSocketPath");
const QString notSet = QStringLiteral("SSH_AUTH_SOCK (not set)");

// Each item carries its stored value as item data. Selecting looks that data up and storing reads
// it back, so the labels can change without touching what is stored.
QComboBox* terminalPicker(const QList<QPair<QString, QVariant>>& choices) {
    auto* box = new QComboBox;
    for (const auto& [label, value] : choices) box->addItem(label, value);
    return box;
}

// A stored value that is none of the choices selects none.
void selectTerminalChoice(QComboBox* box, const QVariant& value) { box->setCurrentIndex(box->findData(value)); }

// The section's layout must be a QVBoxLayout; the cast does not check it.
QFormLayout* terminalForm(QGroupBox* section) {
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    static_cast<QVBoxLayout*>(section->layout())->addLayout(form);
    return form;
}
}  // namespace

TerminalPane::TerminalPane(OrvelPreferences& preferences, CoreStartup::CoreSetters setters, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_setters(setters) {
    QVBoxLayout* column = SettingsForm::column(this);

    QFormLayout* appearance = terminalForm(SettingsForm::section(column, QStringLiteral("Appearance")));
    auto* sizeRow = new QWidget;
    auto* sizeLayout = new QHBoxLayout(sizeRow);
    sizeLayout->setContentsMargins(0, 0, 0, 0);
    m_fontSize = new QSlider(Qt::Horizontal, sizeRow);
    // The slider clamps what it is given, so a stored size outside 9 to 24 cannot be read back
    // from it. The label and the store guard below allow for that.
    m_fontSize->setRange(9, 24);
    m_fontSize->setSingleStep(1);
    m_fontSize->setPageStep(1);
    m_fontSizeLabel = new QLabel(sizeRow);
    m_fontSizeLabel->setFixedWidth(44);
    m_fontSizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of equal width, so the label does not jitter while dragging.
    m_fontSizeLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    sizeLayout->addWidget(m_fontSize, 1);
    sizeLayout->addWidget(m_fontSizeLabel);
    appearance->addRow(QStringLiteral("Font size"), sizeRow);
    m_theme = terminalPicker({{QStringLiteral("System"), QStringLiteral("system")},
                              {QStringLiteral("Dark"), QStringLiteral("dark")},
                              {QStringLiteral("Solarized Dark"), QStringLiteral("solarizedDark")},
                              {QStringLiteral("Light"), QStringLiteral("light")}});
    appearance->addRow(QStringLiteral("Theme"), m_theme);
    m_cursor = terminalPicker({{QStringLiteral("Block"), QStringLiteral("block")},
                               {QStringLiteral("Underline"), QStringLiteral("underline")},
                               {QStringLiteral("Bar"), QStringLiteral("bar")}});
    appearance->addRow(QStringLiteral("Cursor"), m_cursor);

    QFormLayout* keepalive = terminalForm(SettingsForm::section(column));
    m_keepalive = terminalPicker({{QStringLiteral("Off"), qint64(0)},
                                  {QStringLiteral("Every 15s"), qint64(15)},
                                  {QStringLiteral("Every 30s"), qint64(30)},
                                  {QStringLiteral("Every 60s"), qint64(60)}});
    keepalive->addRow(QStringLiteral("SSH keep-alive"), m_keepalive);
    SettingsForm::footer(
        column, QStringLiteral("Keeps idle SSH sessions and tunnels from being dropped. Applies to new connections."));

    QGroupBox* agent = SettingsForm::section(column, QStringLiteral("SSH agent"));
    QFormLayout* agentForm = terminalForm(agent);
    m_useAgent = new QCheckBox(QStringLiteral("Offer keys from the SSH agent"));
    agentForm->addRow(m_useAgent);
    m_agentRow = new QWidget;
    auto* socketColumn = new QVBoxLayout(m_agentRow);
    socketColumn->setContentsMargins(0, 0, 0, 0);
    socketColumn->setSpacing(3);
    m_agentSocket = new QLineEdit(m_agentRow);
    m_agentSocket->setPlaceholderText(QStringLiteral("Default"));
    m_agentSocket->setMaximumWidth(300);
    m_agentSocket->setAccessibleName(QStringLiteral("Agent socket"));
    // This line shows the environment's socket, not the preference, so it stays the same while the
    // field above is edited.
    const QString fallback = environmentSSHAuthSock().value_or(notSet);
    m_agentDefault = SettingsForm::secondaryText(QStringLiteral("Default: ") + fallback, 10);
    m_agentDefault->setWordWrap(false);
    m_agentDefault->setMaximumWidth(300);
    m_agentDefault->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Shown as written, "&" and markup included.
    m_agentDefault->setToolTip(UiStyle::plainToolTip(fallback));
    m_agentDefault->setTextInteractionFlags(Qt::TextSelectableByMouse);
    socketColumn->addWidget(m_agentSocket, 0, Qt::AlignRight);
    socketColumn->addWidget(m_agentDefault, 0, Qt::AlignRight);
    agentForm->addRow(QStringLiteral("Agent socket"), m_agentRow);
    const bool sandboxed = isSandboxed();
    m_useAgent->setEnabled(!sandboxed);
    m_agentFooter = SettingsForm::footer(
        column,
        sandboxed ? QStringLiteral(
                        "Not available in the sandboxed build: the sandbox does not allow reaching an agent's socket.")
                  : QStringLiteral("Keys held by your SSH agent are tried after a credential's own key and before its "
                                   "password. Leave the socket empty to use the agent your desktop session provides. "
                                   "Applies to new connections."));

    // Filled before any signal is connected, so the first load reaches no handler. Later loads run
    // with the connections in place and rely on m_loading.
    load();
    connect(m_fontSize, &QSlider::valueChanged, this, &TerminalPane::showFontSize);
    // Every change stores, whatever made it: a drag, the keys, the wheel, a click on the groove.
    connect(m_fontSize, &QSlider::valueChanged, this, [this] {
        // Without this guard a reload could overwrite the preference: a stored 30 moves the slider
        // to 24, and that 24 would be written over the 30.
        if (!m_loading) storeFontSize();
    });
    connect(m_theme, &QComboBox::currentIndexChanged, this, [this] {
        // Index -1 means the stored theme is none of the choices. It has no data, so storing it
        // would replace the unknown value with empty text.
        if (!m_loading && m_theme->currentIndex() >= 0) storeText(themeKey, m_theme->currentData().toString(), true);
    });
    connect(m_cursor, &QComboBox::currentIndexChanged, this, [this] {
        if (!m_loading && m_cursor->currentIndex() >= 0) storeText(cursorKey, m_cursor->currentData().toString(), true);
    });
    connect(m_keepalive, &QComboBox::currentIndexChanged, this, &TerminalPane::keepaliveChosen);
    connect(m_useAgent, &QCheckBox::toggled, this, &TerminalPane::agentToggled);
    connect(m_agentSocket, &QLineEdit::textChanged, this, &TerminalPane::socketEdited);
    // Return leaves the text as it is, so nothing is written, but the socket is handed to the core
    // once more.
    connect(m_agentSocket, &QLineEdit::returnPressed, this, &TerminalPane::socketEdited);
    // Queued, so the controls are refilled from the event loop and not in the middle of the call
    // that announced the change.
    connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally, this,
            &TerminalPane::reload, Qt::QueuedConnection);
}

// Every control is set under m_loading. A control added here needs a handler that checks the flag,
// or loading would count as an edit.
void TerminalPane::load() {
    m_loading = true;
    const qint64 size = m_preferences.terminalFontSize();
    m_fontSize->setValue(int(size));
    // Called directly because setValue() emits nothing when the slider does not move: a stored 8
    // is clamped to 9, where the slider may already stand, and the label would keep its old text.
    showFontSize(int(size));
    selectTerminalChoice(m_theme, m_preferences.terminalTheme());
    selectTerminalChoice(m_cursor, m_preferences.terminalCursorStyle());
    selectTerminalChoice(m_keepalive, m_preferences.sshKeepaliveSeconds());
    m_useAgent->setChecked(m_preferences.useSSHAgent());
    m_agentSocket->setText(m_preferences.sshAgentSocketPath());
    // agentToggled() returns early during a load, so the row's enabled state has to be set here by
    // the same rule.
    m_agentRow->setEnabled(!isSandboxed() && m_useAgent->isChecked());
    m_loading = false;
}

// Remembers what the three controls showed, loads, and runs the handler of each one that now
// differs. If the keep-alive goes from 30 to 60 elsewhere, keepaliveChosen() finds 60 already
// stored, posts nothing and passes 60 on towards the core. Size, theme and cursor have no core
// setter and need only the load.
void TerminalPane::reload() {
    const QVariant keepalive = m_keepalive->currentData();
    const bool useAgent = m_useAgent->isChecked();
    const QString socket = m_agentSocket->text();
    load();
    // As a change by the person: the stores find nothing to write, but the core hears again.
    if (m_keepalive->currentData() != keepalive) keepaliveChosen();
    if (m_useAgent->isChecked() != useAgent) agentToggled();
    if (m_agentSocket->text() != socket) socketEdited();
}

// Returns whether it wrote. The same inverted flag goes to the read and the write, so the
// comparison is with the value the write would replace. Keep the two alike.
bool TerminalPane::storeInteger(const QString& key, qint64 value, bool synced) {
    if (m_preferences.readInteger(key, !synced) == value) return false;
    m_preferences.setInteger(value, key, !synced);
    PreferencesHub::instance().postTerminalPreferencesChanged();
    return true;
}

bool TerminalPane::storeText(const QString& key, const QString& value, bool synced) {
    // A key that was never stored reads as empty text, so clearing an already empty field writes
    // nothing.
    if (m_preferences.readString(key, !synced).value_or(QString()) == value) return false;
    m_preferences.setString(value, key, !synced);
    PreferencesHub::instance().postTerminalPreferencesChanged();
    return true;
}

void TerminalPane::storeFontSize() { storeInteger(fontSizeKey, m_fontSize->value(), true); }

// During a load the argument is ignored and the stored size is shown; after that the slider's own
// value counts.
void TerminalPane::showFontSize(int size) {
    // A stored 8 shows as 8 although the slider starts at 9.
    const qint64 shown = m_loading ? m_preferences.terminalFontSize() : size;
    m_fontSizeLabel->setText(QString::number(shown) + QStringLiteral(" pt"));
}

// The setter runs even when the store changed nothing, and gets the value read back from the
// preferences, converted by keepaliveForCore(). With no choice selected neither happens, so an
// unknown stored value survives.
void TerminalPane::keepaliveChosen() {
    if (m_loading || m_keepalive->currentIndex() < 0) return;
    storeInteger(keepaliveKey, m_keepalive->currentData().toLongLong(), false);
    m_setters.setSSHKeepalive(CoreStartup::keepaliveForCore(m_preferences.sshKeepaliveSeconds()));
}

void TerminalPane::agentToggled() {
    if (m_loading) return;
    const bool on = m_useAgent->isChecked();
    // The same rule as the store functions, written out for a bool; true here matches their synced
    // = false, as used for the keep-alive and the socket path.
    if (m_preferences.readBool(useAgentKey, true) != on) {
        m_preferences.setBool(on, useAgentKey, true);
        PreferencesHub::instance().postTerminalPreferencesChanged();
    }
    m_agentRow->setEnabled(!isSandboxed() && on);
    // Sent after the write, because the path is resolved from the preferences and not from the
    // controls.
    sendAgentSocket();
}

void TerminalPane::socketEdited() {
    if (m_loading) return;
    // Stored as typed, every keystroke; the hand-over trims.
    storeText(socketKey, m_agentSocket->text(), false);
    // Also runs when nothing was written, which the Return key and reload() need. While a path is
    // being typed, each partial path is handed over too.
    sendAgentSocket();
}

// No resolved socket is passed as an empty string, never as a null pointer. The bytes belong to
// this local array, so the pointer is good only until the function returns.
void TerminalPane::sendAgentSocket() {
    const QByteArray path = resolvedSSHAgentSocket(m_preferences).value_or(QString()).toUtf8();
    m_setters.setSSHAgentSocket(path.constData());
}

#include "moc_TerminalPane.cpp"
