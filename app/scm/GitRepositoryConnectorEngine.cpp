/*
 * Tests a git repository connection and words the result for the user. The path is checked for
 * emptiness and expanded at once, while everything that touches the disk runs in one executor job:
 * existence, then kind, then the git status, which gitOutcome turns into a message. registerEngine
 * has to run before a connection of this kind can get this engine from the registry.
 */
#include "scm/GitRepositoryConnectorEngine.h"

#include "common/HomePaths.h"
#include "connect/CoreCallExecutor.h"
#include "scm/GitEngine.h"

#include <QFileInfo>

namespace {

// A clean tree reads "Repository on main · no uncommitted changes", one entry "1 change" and three
// entries "3 changes".
ConnectionTestResult gitOutcome(const GitEngine::Snapshot& status) {
    if (!status.isRepo)
        return ConnectionTestResult::failed(QStringLiteral("That folder isn\u2019t a git repository."),
                                            QStringLiteral("Pick the folder containing .git, not a subfolder of it."));
    const qsizetype n = status.entries.size();
    const QString changes = n == 0   ? QStringLiteral("no uncommitted changes")
                            : n == 1 ? QStringLiteral("1 change")
                                     : QString::number(n) + QStringLiteral(" changes");
    return ConnectionTestResult::succeeded(QStringLiteral("Repository on ") + status.branch +
                                           QStringLiteral(" \u00B7 ") + changes);
}

}  // namespace

QFuture<ConnectionTestResult> GitRepositoryConnectorEngine::test(const ConnectorRequest& request) {
    const QString given = request.fields.path.value_or(QString());
    // Answered before expansion, so that a missing path and one that can't be expanded get
    // different messages.
    if (given.isEmpty())
        return readyTestResult(ConnectionTestResult::failed(QStringLiteral("No repository path set.")));
    const QString path = expandingTilde(given);
    if (path.isEmpty())
        return readyTestResult(ConnectionTestResult::failed(QStringLiteral("That path can\u2019t be used.")));
    // The folder may sit on a slow or hung mount: even the checks run on the executor.
    return CoreCallExecutor::shared().submit(
        [path] {
            // Existence is tested first, because isDir is also false for a missing path and would
            // wrongly report a file.
            const QFileInfo info(path);
            if (!info.exists())
                return ConnectionTestResult::failed(QStringLiteral("Nothing exists at ") + path + QLatin1Char('.'));
            if (!info.isDir())
                return ConnectionTestResult::failed(QStringLiteral("That path is a file, not a repository folder."));
            return gitOutcome(GitEngine(path).status());
        },
        CoreCallPriority::userInitiated);
}

void GitRepositoryConnectorEngine::registerEngine() {
    ConnectorEngines::registerFactory(ConnectionKind::gitRepository,
                                      [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
                                          return std::make_shared<GitRepositoryConnectorEngine>();
                                      });
}
