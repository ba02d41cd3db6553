#include "automation/endpoints/ExternalAgentAccess.h"

#include "automation/endpoints/CLISocketController.h"
#include "automation/endpoints/CommandLineTool.h"
#include "automation/endpoints/mcp/MCPController.h"
#include "automation/endpoints/mcp/MCPSettings.h"
#include "automation/control/SupportPaths.h"
#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/Paths.h"
#include "common/SafeFile.h"
#include "common/threads/SerialQueue.h"

#include <QDir>
#include <QMutex>

namespace ExternalAgentAccess {

namespace {

DefaultsSuite& defaultsOf(const Endpoints& e) { return e.defaults != nullptr ? *e.defaults : appGroupDefaults(); }
MCPSettings& settingsOf(const Endpoints& e) {
    return e.mcpSettings != nullptr ? *e.mcpSettings : MCPSettings::shared();
}
CLISocketController& socketOf(const Endpoints& e) {
    return e.socket != nullptr ? *e.socket : CLISocketController::shared();
}
MCPController& mcpOf(const Endpoints& e) { return e.mcp != nullptr ? *e.mcp : MCPController::shared(); }

bool ephemeralRun() { return qEnvironmentVariableIsSet("ORVEL_EPHEMERAL_STORE"); }

// Every write takes a number; a queued one that a later write has overtaken is dropped, so the
// file ends with the level asked for last whichever thread writes it.
QMutex& writeMutex() {
    static QMutex mutex;
    return mutex;
}
quint64 latestWrite = 0;  // under writeMutex

void writeNow(Level level, const QString& folder) {
    // A failure here shows in the write that follows.
    (void)OrvelPaths::ensurePrivateDir(folder);
    QString error;
    if (!SafeFile::replacePrivate(QDir(folder).filePath(QString::fromLatin1(fileName)), rawValue(level).toUtf8(),
                                  &error))
        debugLog(LogCategory::app,
                 [&]() -> QString { return QStringLiteral("agent access: could not write agent-access: ") + error; });
}

}  // namespace

SerialQueue& queue() {
    // Stopped at exit after its queued writes have run.
    static SerialQueue q(QStringLiteral("orvel.agent-access"));
    return q;
}

const QList<Level>& allCases() {
    static const QList<Level> cases{Level::always, Level::whileOpen, Level::never};
    return cases;
}

QString rawValue(Level level) {
    switch (level) {
    case Level::always:
        return QStringLiteral("always");
    case Level::whileOpen:
        return QStringLiteral("whileOpen");
    case Level::never:
        break;
    }
    return QStringLiteral("never");
}

std::optional<Level> fromRawValue(const QString& text) {
    for (const Level level : allCases())
        if (rawValue(level) == text) return level;
    return std::nullopt;
}

QString title(Level level) {
    switch (level) {
    case Level::always:
        return QStringLiteral("Always");
    case Level::whileOpen:
        return QStringLiteral("While Orvel is Open");
    case Level::never:
        break;
    }
    return QStringLiteral("Never");
}

QString detail(Level level) {
    switch (level) {
    case Level::always:
        return QStringLiteral(
            "Agents can use Orvel at any time. If it is not running, its helper starts it in the background.");
    case Level::whileOpen:
        return QStringLiteral("Agents can use Orvel only while you have it open. Its helper never starts it.");
    case Level::never:
        break;
    }
    return QStringLiteral("Agents and the orvel command can\u2019t use Orvel.");
}

bool helperLaunchesApp(const Endpoints& endpoints) {
    const QVariant stored = defaultsOf(endpoints).object(QString::fromLatin1(helperLaunchesAppKey));
    return stored.typeId() != QMetaType::Bool || stored.toBool();
}

Level current(const Endpoints& endpoints) {
    const bool socket = defaultsOf(endpoints).boolValue(CLISocketController::enabledKey);
    if (!socket && !settingsOf(endpoints).isEnabled()) return Level::never;
    if (!helperLaunchesApp(endpoints) || !CommandLineTool::toolURL()) return Level::whileOpen;
    return Level::always;
}

QList<Level> available() {
    if (CommandLineTool::toolURL()) return allCases();
    return {Level::whileOpen, Level::never};
}

void apply(Level level, const Endpoints& endpoints) {
    const bool on = level != Level::never;
    DefaultsSuite& defaults = defaultsOf(endpoints);
    // Straight into this machine's suite: no change notice, no cloud copy.
    (void)defaults.setBool(CLISocketController::enabledKey, on);
    settingsOf(endpoints).setEnabled(on);
    if (on) (void)defaults.setBool(QString::fromLatin1(helperLaunchesAppKey), level == Level::always);
    socketOf(endpoints).start();
    mcpOf(endpoints).start();
    publishCurrent(endpoints);
    debugLog(LogCategory::app, [&]() -> QString { return QStringLiteral("agent access: ") + rawValue(level); });
}

void writeAccessFile(Level level, const QString& folder) {
    QMutexLocker lock(&writeMutex());
    ++latestWrite;
    writeNow(level, folder);
}

void writeAccessFileLater(Level level, const QString& folder) {
    quint64 mine = 0;
    {
        QMutexLocker lock(&writeMutex());
        mine = ++latestWrite;
    }
    const bool queued = queue().async([level, folder, mine] {
        QMutexLocker lock(&writeMutex());
        if (latestWrite == mine) writeNow(level, folder);
    });
    if (!queued) writeAccessFile(level, folder);
}

void publishCurrent(const Endpoints& endpoints) {
    if (controlSocketFileName() != QLatin1String("orvel.sock") || ephemeralRun()) return;
    writeAccessFile(current(endpoints), supportDirectoryURL());
}

void publishCurrentLater(const Endpoints& endpoints) {
    if (controlSocketFileName() != QLatin1String("orvel.sock") || ephemeralRun()) return;
    writeAccessFileLater(current(endpoints), supportDirectoryURL());
}

}  // namespace ExternalAgentAccess
