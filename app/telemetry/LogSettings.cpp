/*
 * Holds the ids of the enabled log categories in memory for the settings pane. The constructor
 * fills the set from the suite without a signal. setEnabled changes both set and suite, and the
 * group action goes through it, while setEnabledIDs changes the set alone.
 */
#include "telemetry/LogSettings.h"

#include "common/prefs/DefaultsSuite.h"

LogSettings& LogSettings::shared() {
    static LogSettings* const settings = new LogSettings(appGroupDefaults());
    return *settings;
}

LogSettings::LogSettings(DefaultsSuite& suite, QObject* parent) : QObject(parent), m_suite(suite) {
    for (const LogCategory c : LogCategories::allCases())
        if (m_suite.boolValue(LogCategories::switchKey(c))) m_enabledIDs.insert(LogCategories::id(c));
}

void LogSettings::setEnabledIDs(const QSet<QString>& ids) {
    if (ids == m_enabledIDs) return;
    m_enabledIDs = ids;
    Q_EMIT enabledIDsChanged();
}

bool LogSettings::isEnabled(LogCategory category) const { return m_enabledIDs.contains(LogCategories::id(category)); }

void LogSettings::setEnabled(LogCategory category, bool on) {
    if (on)
        m_enabledIDs.insert(LogCategories::id(category));
    else
        m_enabledIDs.remove(LogCategories::id(category));
    // Emitted before the suite is written, so a directly connected slot must ask isEnabled, not
    // the suite.
    Q_EMIT enabledIDsChanged();
    m_suite.setBool(LogCategories::switchKey(category), on);
}

bool LogSettings::allEnabled(LogGroup group) const {
    for (const LogCategory c : LogCategories::categories(group))
        if (!isEnabled(c)) return false;
    return true;
}

QString LogSettings::groupActionTitle(LogGroup group) const {
    return allEnabled(group) ? QStringLiteral("Disable All") : QStringLiteral("Enable All");
}

void LogSettings::applyGroupAction(LogGroup group) {
    // Fixed before the loop, because each setEnabled alters what allEnabled answers: asked again
    // after the first switch went off, it would turn the next one on.
    const bool on = !allEnabled(group);
    for (const LogCategory c : LogCategories::categories(group)) setEnabled(c, on);
}

#include "moc_LogSettings.cpp"
