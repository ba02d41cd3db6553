/*
 * Keeps the general settings in members that mirror the stored preferences. The constructor loads
 * them; after that a setter updates its member, writes the store, posts to PreferencesHub and
 * emits changed(), in that order. A change from elsewhere arrives through the hub's external
 * signal and runs the same setters with m_refreshing raised, which stops them right after the
 * assignment.
 */
#include "shell/settings/SettingsModel.h"

#include "common/prefs/CloudKeyValueStore.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"

namespace {
const QString restoreKey = QStringLiteral("restoreSessionOnLaunch");
}

SettingsModel::SettingsModel(OrvelPreferences& preferences, QObject* parent)
    : QObject(parent), m_preferences(preferences) {
    // Loading assigns the members directly instead of calling the setters, so construction neither
    // writes values back nor emits changed().
    m_restoreSessionOnLaunch = m_preferences.readBool(restoreKey, true);
    m_confirmBeforeDeleting = m_preferences.readBool(QStringLiteral("confirmBeforeDeleting"), false);
    m_newConnectionsUseSelectedWorkspace =
        m_preferences.readBool(QStringLiteral("newConnectionsUseSelectedWorkspace"), false);
    m_testConnectionTimeout = m_preferences.readInteger(QStringLiteral("testConnectionTimeout"), false);
    m_showTagDots = m_preferences.readBool(QStringLiteral("showTagDots"), false);
    m_showLastUsed = m_preferences.readBool(QStringLiteral("showLastUsed"), false);
    // Queued, so the refresh runs later from the event loop and not inside the hub's emit.
    m_externalChangeObserver =
        connect(&PreferencesHub::instance(), &PreferencesHub::orvelPreferencesDidChangeExternally, this,
                &SettingsModel::refreshFromExternalChange, Qt::QueuedConnection);
}

SettingsModel::~SettingsModel() { disconnect(m_externalChangeObserver); }

void SettingsModel::refreshFromExternalChange() {
    // While this flag is up the setters only assign. If showTagDots was switched off elsewhere,
    // m_showTagDots becomes false and assignSynced returns before storeSynced, so the value is not
    // echoed to the cloud. Left up, it would keep later user changes from being stored.
    m_refreshing = true;
    setConfirmBeforeDeleting(m_preferences.readBool(QStringLiteral("confirmBeforeDeleting"), false));
    setNewConnectionsUseSelectedWorkspace(
        m_preferences.readBool(QStringLiteral("newConnectionsUseSelectedWorkspace"), false));
    setTestConnectionTimeout(m_preferences.readInteger(QStringLiteral("testConnectionTimeout"), false));
    setShowTagDots(m_preferences.readBool(QStringLiteral("showTagDots"), false));
    setShowLastUsed(m_preferences.readBool(QStringLiteral("showLastUsed"), false));
    // Session restore never comes from another machine.
    m_refreshing = false;
    // Emitted once for the whole batch and after the flag is down, so a slot that calls a setter
    // still gets its change stored.
    Q_EMIT changed();
}

void SettingsModel::storeSynced(const char* key, bool value) {
    const QString name = QString::fromLatin1(key);
    m_preferences.defaults().setBool(name, value);
    // cloud() may be null; the value then goes to the local defaults alone.
    if (CloudKeyValueStore* cloud = m_preferences.cloud()) cloud->setBool(name, value);
    PreferencesHub::instance().postDidChange();
}

void SettingsModel::setRestoreSessionOnLaunch(bool on) {
    m_restoreSessionOnLaunch = on;
    if (m_refreshing) return;
    m_preferences.defaults().setBool(restoreKey, on);
    // Switching restore off also discards the saved session state, before the post, so whoever
    // reacts to it finds the state already gone.
    if (!on) m_preferences.defaults().remove(QStringLiteral("session.lastState"));
    PreferencesHub::instance().postDidChange();
    Q_EMIT changed();
}

// Shared body of the four synced bool setters; the reference picks the member. There is no
// equality test, so assigning the present value stores and announces it again.
void SettingsModel::assignSynced(bool& member, const char* key, bool on) {
    member = on;
    if (m_refreshing) return;
    storeSynced(key, on);
    Q_EMIT changed();
}

void SettingsModel::setConfirmBeforeDeleting(bool on) {
    assignSynced(m_confirmBeforeDeleting, "confirmBeforeDeleting", on);
}
void SettingsModel::setNewConnectionsUseSelectedWorkspace(bool on) {
    assignSynced(m_newConnectionsUseSelectedWorkspace, "newConnectionsUseSelectedWorkspace", on);
}
void SettingsModel::setShowTagDots(bool on) { assignSynced(m_showTagDots, "showTagDots", on); }
void SettingsModel::setShowLastUsed(bool on) { assignSynced(m_showLastUsed, "showLastUsed", on); }

void SettingsModel::setTestConnectionTimeout(qint64 seconds) {
    // Follows the steps of assignSynced and storeSynced by hand, because their bool parameter
    // would turn a timeout of 30 into true.
    m_testConnectionTimeout = seconds;
    if (m_refreshing) return;
    const QString key = QStringLiteral("testConnectionTimeout");
    m_preferences.defaults().setInteger(key, seconds);
    if (CloudKeyValueStore* cloud = m_preferences.cloud()) cloud->setLongLong(key, seconds);
    PreferencesHub::instance().postDidChange();
    Q_EMIT changed();
}

#include "moc_SettingsModel.cpp"
