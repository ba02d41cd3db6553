/*
 * Checks in run, on the calling thread, that a folder can be listed, and test hands that same call
 * to the shared executor. The checks go from empty text to nothing there, not a folder and not
 * readable, and the first that fails ends the run with its own message. Entries are counted once
 * all of them pass.
 */
#include "connect/engines/LocalFolderConnectorEngine.h"

#include "common/HomePaths.h"
#include "connect/CoreCallExecutor.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

bool isSandboxed() { return qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"); }

QString itemCount(qsizetype n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

}  // namespace

ConnectionTestResult LocalFolderConnectorEngine::run(const ConnectorRequest& request) {
    // An unset path and one of blanks alone both become empty here and get the same answer.
    const QString trimmed = request.fields.path.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) return ConnectionTestResult::failed(QStringLiteral("No folder set."));
    const QString path = expandingTilde(trimmed);
    const QFileInfo info(path);
    // Links are followed: a dangling one names nothing that exists.
    if (!info.exists())
        return ConnectionTestResult::failed(QStringLiteral("Nothing exists at ") + path + QLatin1Char('.'));
    if (!info.isDir()) return ConnectionTestResult::failed(QStringLiteral("That path is a file, not a folder."));
    QDir dir(path);
    // entryList gives an empty list both for an empty folder and for one it cannot open, so
    // readability is asked first.
    if (!dir.isReadable()) {
        const QString hint = isSandboxed()
                                 ? QStringLiteral("Grant access to it in Settings > Folders, then test again.")
                                 : QStringLiteral("Check the folder's permissions in your file manager.");
        return ConnectionTestResult::failed(QStringLiteral("The folder exists but can\u2019t be read."), hint);
    }
    // Hidden and System bring in dot files, sockets and broken links; without NoDotAndDotDot an
    // empty folder would count 2.
    const qsizetype count = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size();
    QString summary = itemCount(count);
    // A folder that cannot be written still passes: 3 entries give "3 items · read-only".
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0) summary += QStringLiteral(" \u00B7 read-only");
    return ConnectionTestResult::succeeded(summary);
}

QFuture<ConnectionTestResult> LocalFolderConnectorEngine::test(const ConnectorRequest& request) {
    // The request is captured by copy, since the job may run after the caller's reference is gone.
    return CoreCallExecutor::shared().submit([request] { return run(request); }, CoreCallPriority::userInitiated);
}

void LocalFolderConnectorEngine::registerEngine() {
    ConnectorEngines::registerFactory(ConnectionKind::localFolder,
                                      [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
                                          return std::make_shared<LocalFolderConnectorEngine>();
                                      });
}
