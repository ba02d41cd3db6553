/*
 * Gates debug lines on two switches, the master first, and hands accepted text to the shared
 * journal under its category's id.
 */
#include "common/DebugLog.h"

#include "common/JournalWriter.h"

namespace debuglog_detail {

bool enabled(const OrvelPreferences& prefs, LogCategory category) {
    if (!prefs.readBool(QStringLiteral("debugLogging"), true)) return false;
    return prefs.defaults().boolValue(LogCategories::switchKey(category));
}

void write(LogCategory category, const QString& message) {
    JournalWriter::shared().writeDebugLine(LogCategories::id(category), message);
}

}  // namespace debuglog_detail

void logAgentActivityWriteFailed(const QString& error) {
    // Capturing by reference holds because debugLog runs the producer before it returns.
    debugLog(LogCategory::app,
             [&]() -> QString { return QStringLiteral("agent activity log write failed: ") + error; });
}
