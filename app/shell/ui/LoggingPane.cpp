/*
 * Shows the master switch for debug logging and, below it, a section of channel checkboxes for
 * each log group. The two parts work differently: the master switch reads and writes the
 * preferences directly and is read again whenever the pane is shown, while channels and group
 * buttons act on LogSettings and are redrawn by showChannels() on its enabledIDsChanged signal.
 * Signals are blocked while stored values are put into the checkboxes, so showing a value does not
 * store it.
 */
#include "shell/ui/LoggingPane.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "shell/ui/SettingsForm.h"
#include "telemetry/LogSettings.h"
#include "widgets/ui/UiStyle.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
const QString masterKey = QStringLiteral("debugLogging");
}

LoggingPane::LoggingPane(OrvelPreferences& preferences, LogSettings& settings, QWidget* parent)
    : QWidget(parent), m_preferences(preferences), m_settings(settings) {
    QVBoxLayout* column = SettingsForm::column(this);
    QGroupBox* master = SettingsForm::section(column);
    m_master = new QCheckBox(QStringLiteral("Enable debug logging"), master);
    master->layout()->addWidget(m_master);
    // Set before toggled is connected below, so the initial value is not written back.
    m_master->setChecked(m_preferences.readBool(masterKey, true));
    SettingsForm::footer(
        column, QStringLiteral("Writes verbose logs to the system journal under the subsystem com.varnholt.orvel "
                               "(journalctl ORVEL_SUBSYSTEM=com.varnholt.orvel). Turn it on when reporting a "
                               "problem; the channels below choose what is written."));
    // Straight into this machine's suite: never the cloud store, and nothing posted.
    connect(m_master, &QCheckBox::toggled, this, [this](bool on) { m_preferences.defaults().setBool(masterKey, on); });

    for (const LogGroup group : LogGroups::allCases()) {
        QGroupBox* section = SettingsForm::section(column);
        auto* header = new QHBoxLayout;
        header->addWidget(new QLabel(LogGroups::title(group), section));
        header->addStretch(1);
        auto* button = new QPushButton(section);
        button->setFlat(true);
        button->setFont(UiStyle::font(11));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, UiStyle::accent(palette));
        button->setPalette(palette);
        header->addWidget(button);
        // The button has no caption yet; showChannels() finds it through this map and sets the
        // text.
        m_groupButtons.insert(group, button);
        auto* rows = static_cast<QVBoxLayout*>(section->layout());
        rows->addLayout(header);
        // The handler leaves the checkboxes alone; they follow when the settings report the
        // change. The group is captured by value, as the loop variable is gone by then.
        connect(button, &QPushButton::clicked, this, [this, group] { m_settings.applyGroupAction(group); });
        for (const LogCategory category : LogCategories::categories(group)) {
            // "SSH & Tunnels": the ampersand is text, not a mnemonic marker.
            auto* toggle = new QCheckBox(LogCategories::title(category).replace(u'&', QStringLiteral("&&")), section);
            rows->addWidget(toggle);
            m_channels.insert(category, toggle);
            connect(toggle, &QCheckBox::toggled, this,
                    [this, category](bool on) { m_settings.setEnabled(category, on); });
        }
    }
    // Gives checkboxes and buttons their first state, once both maps are complete.
    showChannels();
    connect(&m_settings, &LogSettings::enabledIDsChanged, this, &LoggingPane::showChannels);
}

// Nothing in this class listens for outside changes to the master key, so the switch catches up
// here. The channels need no such step because enabledIDsChanged keeps them current.
void LoggingPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changed while the pane was away: show the stored value, without storing it again.
    const QSignalBlocker quiet(m_master);
    m_master->setChecked(m_preferences.readBool(masterKey, true));
}

// Copies the state of m_settings into the widgets. Without the blocker, setChecked would emit
// toggled for a box that changes and call setEnabled on the settings in the middle of the update.
void LoggingPane::showChannels() {
    for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
        const QSignalBlocker quiet(it.value());
        it.value()->setChecked(m_settings.isEnabled(it.key()));
    }
    // Captions are asked for again on every pass, since the title comes from the settings and may
    // differ after a channel was switched.
    for (auto it = m_groupButtons.cbegin(); it != m_groupButtons.cend(); ++it)
        it.value()->setText(m_settings.groupActionTitle(it.key()));
}

#include "moc_LoggingPane.cpp"
