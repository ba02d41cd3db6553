#pragma once

#include <QMetaObject>
#include <QObject>

class OrvelPreferences;

// The six general preferences behind the General and Connections panes. Each assignment is
// stored at once and announced with "orvelPreferencesDidChange"; a change from another machine
// re-reads the synced five without writing anything back. "restoreSessionOnLaunch" belongs to
// this machine alone. Main thread only.
class SettingsModel : public QObject {
    Q_OBJECT
public:
    explicit SettingsModel(OrvelPreferences& preferences, QObject* parent = nullptr);
    ~SettingsModel() override;

    bool restoreSessionOnLaunch() const { return m_restoreSessionOnLaunch; }
    bool confirmBeforeDeleting() const { return m_confirmBeforeDeleting; }
    bool newConnectionsUseSelectedWorkspace() const { return m_newConnectionsUseSelectedWorkspace; }
    qint64 testConnectionTimeout() const { return m_testConnectionTimeout; }
    bool showTagDots() const { return m_showTagDots; }
    bool showLastUsed() const { return m_showLastUsed; }

    void setRestoreSessionOnLaunch(bool on);
    void setConfirmBeforeDeleting(bool on);
    void setNewConnectionsUseSelectedWorkspace(bool on);
    void setTestConnectionTimeout(qint64 seconds);
    void setShowTagDots(bool on);
    void setShowLastUsed(bool on);

    // Another machine changed the cloud store: the synced values are read again, unstored.
    void refreshFromExternalChange();

Q_SIGNALS:
    // After any of the six values changed, stored or re-read.
    void changed();

private:
    void storeSynced(const char* key, bool value);
    void assignSynced(bool& member, const char* key, bool on);

    OrvelPreferences& m_preferences;
    bool m_refreshing = false;
    bool m_restoreSessionOnLaunch = true;
    bool m_confirmBeforeDeleting = true;
    bool m_newConnectionsUseSelectedWorkspace = true;
    qint64 m_testConnectionTimeout = 10;
    bool m_showTagDots = true;
    bool m_showLastUsed = true;
    QMetaObject::Connection m_externalChangeObserver;
};
