/*
 * Works out how far automation may reach the app and saves that as one word in a file.
 * writeAtLaunch() ties the steps together: the socket name decides whether to write at all, the
 * defaults and the tool on disk give the level, and write() replaces the file.
 */
#include "shell/AgentAccessFile.h"

#include "common/DebugLog.h"
#include "common/DefaultsSuite.h"
#include "common/Paths.h"
#include "telemetry/SessionMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace AgentAccessFile {

QString controlSocketFileName() {
    const QString named = qEnvironmentVariable("ORVEL_SOCKET_NAME");
    if (!named.isEmpty()) return named;
    if (SessionMonitor::isTestOrEphemeralRun()) return QStringLiteral("orvel-test.sock");
    return QString::fromLatin1(defaultSocketName);
}

QString currentLevel(const DefaultsSuite& defaults, const QString& toolPath) {
    if (!defaults.boolValue(QStringLiteral("cliSocketEnabled")) && !defaults.boolValue(QStringLiteral("mcp.enabled")))
        return QStringLiteral("never");
    // A setting that was never stored counts as yes. With the socket on and an executable tool,
    // unset gives "always" and a stored false gives "whileOpen".
    const QVariant launches = defaults.object(QStringLiteral("automation.helperLaunchesApp"));
    const bool helperLaunchesApp = !launches.isValid() || launches.toBool();
    const QFileInfo tool(toolPath);
    if (helperLaunchesApp && tool.isFile() && tool.isExecutable()) return QStringLiteral("always");
    return QStringLiteral("whileOpen");
}

bool write(const QString& level, const QString& folder, QString* error) {
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QString::fromLatin1(fileName));
    // A save file writes through a link to its target; a link planted here must not redirect
    // the write elsewhere, so it goes first.
    if (QFileInfo(path).isSymLink()) QFile::remove(path);
    QSaveFile file(path);
    // The order matters: the old file is replaced only by commit(), so a failed open or a short
    // write leaves it as it was.
    const bool ok = file.open(QIODevice::WriteOnly) && file.write(level.toUtf8()) == level.toUtf8().size() && file.commit();
    if (!ok && error) *error = file.errorString();
    return ok;
}

void writeAtLaunch(const DefaultsSuite& defaults) {
    if (controlSocketFileName() != QLatin1String(defaultSocketName)) return;
    // The command-line tool ships beside the app's binary.
    const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("orvel"));
    const QString level = currentLevel(defaults, tool);
    QString error;
    // A failure is only logged; start-up goes on.
    if (write(level, OrvelPaths::groupContainer(), &error))
        debugLog(LogCategory::app, [&]() -> QString { return QStringLiteral("agent access: ") + level; });
    else
        debugLog(LogCategory::app, [&]() -> QString { return QStringLiteral("agent access: could not write agent-access: ") + error; });
}

}  // namespace AgentAccessFile
