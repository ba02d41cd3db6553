/*
 * Answers a connection test by looking at the folder, finding svn and running its info command
 * there. test() settles an empty path at once and hands the rest to SVNRuns, whose job calls
 * svnTestFolder; the outcome, good or bad, travels back through the future.
 */
#include "scm/SVNConnectorEngine.h"

#include "common/HomePaths.h"
#include "scm/SVNEngine.h"
#include "scm/SVNRuns.h"

#include <QFileInfo>

namespace {

ConnectionTestResult svnTestFolder(const QString& path) {
    // QFileInfo follows links, so a link to a folder passes both checks, while a broken link is
    // reported as nothing existing.
    const QFileInfo info(path);
    if (!info.exists()) return ConnectionTestResult::failed(QStringLiteral("Nothing exists at ") + path + u'.');
    if (!info.isDir())
        return ConnectionTestResult::failed(QStringLiteral("That path is a file, not a working copy folder."));
    const auto tool = SVNEngine::findTool();
    if (!tool)
        return ConnectionTestResult::failed(
            QStringLiteral("Subversion's svn tool isn\u2019t installed on this computer."),
            QStringLiteral("Install it with apt: sudo apt install subversion"));
    // No user name, password or stop flag is set, so only the engine's time limit can end this run
    // early.
    SVNEngine engine;
    engine.root = path;
    engine.tool = *tool;
    const auto info_ = engine.info();
    if (!info_.ok()) {
        // E155007 is svn's code for a path that is not a working copy. It alone gets advice; other
        // failures keep their own message.
        if (info_.error().code == QStringLiteral("E155007"))
            return ConnectionTestResult::failed(
                QStringLiteral("That folder isn\u2019t a Subversion working copy."),
                QStringLiteral(
                    "Pick the folder you checked out (the one containing .svn), or check one out with svn checkout first."));
        return ConnectionTestResult::failed(info_.error().message);
    }
    const SVNInfo& wc = info_.value();
    return ConnectionTestResult::succeeded(QStringLiteral("Working copy of ") +
                                           (wc.relativeURL.isEmpty() ? wc.url : wc.relativeURL) +
                                           QStringLiteral(" at r") + QString::number(wc.revision));
}

}  // namespace

QFuture<ConnectionTestResult> SVNConnectorEngine::test(const ConnectorRequest& request) {
    const QString given = request.fields.path.value_or(QString()).trimmed();
    if (given.isEmpty())
        return readyTestResult(ConnectionTestResult::failed(QStringLiteral("No working copy folder set.")));
    // The path is captured by value below, so the job does not depend on the request still being
    // alive when it runs.
    const QString path = expandingTilde(given);
    // The folder may sit on a slow or hung mount: even the checks run where svn runs wait.
    return SVNRuns::submit([path] { return svnTestFolder(path); });
}

void SVNConnectorEngine::registerEngine() {
    ConnectorEngines::registerFactory(
        ConnectionKind::svnWorkingCopy,
        [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> { return std::make_shared<SVNConnectorEngine>(); });
}
