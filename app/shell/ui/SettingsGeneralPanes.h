#pragma once

#include "telemetry/CrashReporting.h"

#include <QWidget>

class AnalyticsService;
class CrashReporter;
class ModelContext;
class OrvelPreferences;
class QCheckBox;
class QLabel;
class QToolButton;
class QVBoxLayout;
class SettingsModel;

// What the privacy switches consult: this machine's preferences, the analytics layer, and
// whether the crash reporter started at launch and could start in this build at all.
struct PrivacyFacts {
    OrvelPreferences* preferences = nullptr;
    AnalyticsService* analytics = nullptr;
    // Whether it reports now, and a switch turns its reports off or on at once; none: it is not
    // reporting, and only the next launch reads the switch.
    CrashReporter* crashReporter = nullptr;
    bool crashReportingConfigured = false;
    // Configured: the build names a crash-reporter key and an https endpoint.
    static PrivacyFacts of(OrvelPreferences& preferences, AnalyticsService* analytics, CrashReporter& reporter,
                           const CrashReporting::Settings& crash);
    // The process's own: the shared preferences, the shared analytics and the crash reporter.
    static PrivacyFacts ofProcess();
};

// "Diagnostics" and "Usage" of the General pane. Both switches are read from this machine's
// suite whenever the pane is made; a change writes its key there and posts nothing. A running
// crash reporter stops reporting at once when turned off; one that did not start waits for the
// next launch. Analytics stops and starts at once.
class PrivacySections : public QObject {
    Q_OBJECT
public:
    PrivacySections(PrivacyFacts facts, QVBoxLayout* column, QWidget* parent);

    QCheckBox* crashSwitch() const { return m_crash; }
    QCheckBox* analyticsSwitch() const { return m_analytics; }
    // Hidden while there is nothing to say.
    QLabel* crashNote() const { return m_crashNote; }
    QLabel* analyticsNote() const { return m_analyticsNote; }

private:
    void setCrashReporting(bool on);
    void setAnalytics(bool on);
    void showNotes();

    PrivacyFacts m_facts;
    QCheckBox* m_crash = nullptr;
    QCheckBox* m_analytics = nullptr;
    QLabel* m_crashNote = nullptr;
    QLabel* m_analyticsNote = nullptr;
};

// The General pane over the window's model: session restore, delete confirmation, the privacy
// sections and, last, the library's export and import.
class GeneralPane : public QWidget {
    Q_OBJECT
public:
    GeneralPane(SettingsModel& model, PrivacyFacts facts, ModelContext* context, QWidget* parent = nullptr);

    QCheckBox* restoreSwitch() const { return m_restore; }
    QCheckBox* confirmSwitch() const { return m_confirm; }
    PrivacySections* privacy() const { return m_privacy; }

private:
    void showModel();

    SettingsModel& m_model;
    QCheckBox* m_restore = nullptr;
    QCheckBox* m_confirm = nullptr;
    PrivacySections* m_privacy = nullptr;
};

// The Connections pane over the window's model.
class ConnectionsPane : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionsPane(SettingsModel& model, QWidget* parent = nullptr);

    QCheckBox* selectedWorkspaceSwitch() const { return m_selectedWorkspace; }
    // The stepper's two halves: 5 to 120 in steps of 5; a stored value outside shows as it is.
    QToolButton* timeoutDown() const { return m_timeoutDown; }
    QToolButton* timeoutUp() const { return m_timeoutUp; }
    QLabel* timeoutLabel() const { return m_timeoutLabel; }
    QCheckBox* tagDotsSwitch() const { return m_tagDots; }
    QCheckBox* lastUsedSwitch() const { return m_lastUsed; }

private:
    void showModel();

    SettingsModel& m_model;
    QCheckBox* m_selectedWorkspace = nullptr;
    void stepTimeout(qint64 by);

    QToolButton* m_timeoutDown = nullptr;
    QToolButton* m_timeoutUp = nullptr;
    QLabel* m_timeoutLabel = nullptr;
    QCheckBox* m_tagDots = nullptr;
    QCheckBox* m_lastUsed = nullptr;
};
