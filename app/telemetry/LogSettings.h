#pragma once

#include "common/LogCategory.h"

#include <QObject>
#include <QSet>
#include <QString>

class DefaultsSuite;

// The observable model behind the Logging settings pane: which categories have their switch
// on. Loads the switches once; afterwards it changes only through its own operations. The
// diagnostic gate never reads it: the suite's keys decide. Used on the main thread.
class LogSettings : public QObject {
    Q_OBJECT
public:
    static LogSettings& shared();

    explicit LogSettings(DefaultsSuite& suite, QObject* parent = nullptr);

    QSet<QString> enabledIDs() const { return m_enabledIDs; }
    // Replaces the set; observers hear of it when it differs.
    void setEnabledIDs(const QSet<QString>& ids);
    bool isEnabled(LogCategory category) const;
    // Switches one category and stores "log.enabled.<id>" in the suite (false when off).
    void setEnabled(LogCategory category, bool on);

    // A group has no switch of its own: its button reads "Enable All" while any member is off,
    // "Disable All" when all are on, and sets every member accordingly.
    bool allEnabled(LogGroup group) const;
    QString groupActionTitle(LogGroup group) const;
    void applyGroupAction(LogGroup group);

Q_SIGNALS:
    void enabledIDsChanged();

private:
    DefaultsSuite& m_suite;
    QSet<QString> m_enabledIDs;
};
