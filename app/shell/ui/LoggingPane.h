#pragma once

#include "common/LogCategory.h"

#include <QHash>
#include <QWidget>

class LogSettings;
class OrvelPreferences;
class QCheckBox;
class QPushButton;

// The diagnostic logging switches: the master "debugLogging" (this machine's suite, nothing
// posted) and one switch per channel, grouped, each group with "Enable All" or "Disable All".
// The channel switches work whatever the master says; the log reads both on every line.
class LoggingPane : public QWidget {
    Q_OBJECT
public:
    LoggingPane(OrvelPreferences& preferences, LogSettings& settings, QWidget* parent = nullptr);

    QCheckBox* masterSwitch() const { return m_master; }
    QCheckBox* channelSwitch(LogCategory category) const { return m_channels.value(category); }
    QPushButton* groupButton(LogGroup group) const { return m_groupButtons.value(group); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showChannels();

    OrvelPreferences& m_preferences;
    LogSettings& m_settings;
    QCheckBox* m_master = nullptr;
    QHash<LogCategory, QCheckBox*> m_channels;
    QHash<LogGroup, QPushButton*> m_groupButtons;
};
