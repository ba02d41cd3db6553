/*
 * Dispatches the ui.git.* commands by name and carries out those for state, refresh, mode,
 * branches, log and remotes; the ones about single changes go to UIGitChangeVerbs. Apart from the
 * state report, the verbs here hand runGitVerb a work function that receives just the tab's id.
 * That work reaches the model in short hops to the GUI thread: runOnGitTab starts an operation and
 * waits for it, onGitTab reads or changes something at once. The tab may close between two hops,
 * so later steps carry the id and copied values, not a model pointer, and a closed tab ends as a
 * refusal.
 */
#include "automation/verbs/window/UIGitVerbs.h"

#include "automation/verbs/window/UIGitChangeVerbs.h"

#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIGitReport.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "connect/CoreCallExecutor.h"
#include "files/browser/LocalChangeCenter.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "scm/GitTabModel.h"
#include "shell/UIState.h"

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace UIGitFrame;

using OJson = UIGitReport::OJson;

// --- ui.git.state

QByteArray uiGitState(ModelContext* context, const ControlRequest& request) {
    // The report has two routes: a plain request is answered in a single GUI hop, while `open` or
    // `refresh` needs the tab settled first, which can take long and therefore runs off the GUI
    // thread.
    if (const std::optional<QByteArray> refusal = checkGitTab(context, request, false)) return *refusal;
    if (!request.open.value_or(false) && !request.refresh.value_or(false))
        // The tab as it stands, loading or not.
        return runOnMain([&]() -> QByteArray {
            // Lookup and report share one hop, so the pointers in `tab` cannot go stale before
            // they are used.
            const GitFoundTab tab = findGitTab(request.connection, request.workspace);
            if (tab.model == nullptr) return ControlReply::failure(tab.failure);
            return ControlReply::encode(UIGitReport::report(*tab.ui, *tab.connection, *tab.model));
        });
    return waitForReply([&]() -> QByteArray {
        const GitSettled settled = settleGitTab(request, false);
        if (!settled.id) return ControlReply::failure(settled.failure);
        // Settling ended in an earlier hop and left just an id. Window, model and connection are
        // looked up afresh, because the tab may have closed since then.
        return runOnMain([&]() -> QByteArray {
            UIState* ui = UIAutomationCenter::shared().ui();
            GitTabModel* model = openGitTabModel(*settled.id);
            if (ui == nullptr || model == nullptr || model->connection() == nullptr)
                return ControlReply::failure(gitTabClosedText());
            // The report needs the window's own Connection object, so it is searched by id among
            // the open ones; finding none counts as a closed tab.
            for (Connection* c : ui->openConnections())
                if (c != nullptr && c->id() == model->connection()->id())
                    return ControlReply::encode(UIGitReport::report(*ui, *c, *model));
            return ControlReply::failure(gitTabClosedText());
        });
    });
}

// --- ui.git.refresh, ui.git.mode

QByteArray uiGitRefresh(ModelContext* context, const ControlRequest& request) {
    // The braces fill GitWorkSettings by position: activate, clearError, summary. A refresh thus
    // leaves the front tab alone but asks for the change summary, which is why its own keys can be
    // empty.
    return runGitVerb(context, request, false, GitRecording::afterCheck, {false, true, true}, [](const QUuid& id) {
        if (!runOnGitTab<void>(id, [](GitTabModel& model) { return model.reload(); }))
            return GitOutcome::fail(gitTabClosedText());
        return GitOutcome::ok(OJson::object());
    });
}

// Blocks the calling thread until the log is read, so it belongs on the verb's worker, not on the
// GUI thread. The path is captured by value, which keeps the read independent of the tab.
QList<GitEngine::Commit> gitReadLog(const QString& path, qint64 limit) {
    QFuture<QList<GitEngine::Commit>> read = CoreCallExecutor::shared().submit(
        [path, limit] { return GitEngine(path).log(limit); }, CoreCallPriority::userInitiated);
    read.waitForFinished();
    // A future can finish without holding a result, and result() must not be called on it then;
    // such a read counts as an empty log.
    return read.resultCount() > 0 ? read.result() : QList<GitEngine::Commit>();
}

QByteArray uiGitMode(ModelContext* context, const ControlRequest& request) {
    // Case does not matter, so "History" passes. A missing mode becomes an empty string and is
    // refused before any tab is looked up.
    const QString mode = request.mode.value_or(QString()).toLower();
    if (mode != QLatin1String("changes") && mode != QLatin1String("history"))
        return ControlReply::failure(QStringLiteral("mode must be changes or history"));
    const bool history = mode == QLatin1String("history");
    // Switching to history takes three steps: set the mode on the GUI thread, read the log on the
    // worker if it is needed, then show the commits and load the files of the selected one in a
    // second hop.
    return runGitVerb(
        context, request, false, GitRecording::afterCheck, {true, true, true}, [history](const QUuid& id) {
            std::optional<QString> logPath;
            const GitOutcome set = onGitTab(id, [&](GitTabModel& model) {
                const GitTabModel::Mode wanted = history ? GitTabModel::Mode::history : GitTabModel::Mode::changes;
                if (model.mode() != wanted) model.chooseMode(wanted);
                // The path doubles as the signal to read the log. It stays unset when the tab
                // already lists commits, so an existing list is kept and not read again.
                if (history && model.commits().isEmpty()) logPath = model.repositoryPath();
                return GitOutcome::ok(OJson::object());
            });
            if (!set.keys) return set;
            if (!history) return GitOutcome::ok(OJson{{"mode", "changes"}});
            const std::optional<QList<GitEngine::Commit>> commits =
                logPath ? std::optional(gitReadLog(*logPath, 60)) : std::nullopt;
            const auto files = runOnGitTab<void>(id, [&](GitTabModel& model) {
                // The commits must be shown before the selection is checked, since the default
                // selection is the first commit of the list just set. A commit that is already
                // selected stays selected.
                if (commits) model.showCommits(*commits);
                GitHistoryReads& reads = model.history();
                if (!reads.selectedCommit() && !model.commits().isEmpty())
                    reads.setSelectedCommit(model.commits().first().hash);
                return reads.loadCommitFiles();
            });
            if (!files) return GitOutcome::fail(gitTabClosedText());
            return GitOutcome::ok(OJson{{"mode", "history"}});
        });
}

// --- ui.git.branch

// Blanks as the tab trims them from a new branch's name.
bool gitOnlyBlanks(const QString& text) {
    // An empty text also gives true, as no character speaks against it. Just space and tab count
    // as blanks here.
    for (const QChar c : text)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

// For operations whose future carries no result: the model's action error is the sign of failure,
// so call this in a hop after the operation has finished. On failure the keys are dropped.
GitOutcome gitFailOnActionError(GitTabModel& model, OJson keys) {
    if (model.actionError()) return GitOutcome::fail(*model.actionError());
    return GitOutcome::ok(std::move(keys));
}

// Creation and reading the outcome are separate hops. The first ends when the operation does, and
// only then do the action error and the current branch tell how it went.
GitOutcome gitCreateBranch(const QUuid& id, const QString& name) {
    if (!runOnGitTab<void>(id, [&](GitTabModel& model) { return model.createBranch(name); }))
        return GitOutcome::fail(gitTabClosedText());
    return onGitTab(id, [&](GitTabModel& model) {
        return gitFailOnActionError(model,
                                    OJson{{"branch", gitVerbText(model.branch())}, {"created", gitVerbText(name)}});
    });
}

// Unlike creating or checking out, deleting hands back a result of its own, so success is judged
// by that and not by the model's action error.
GitOutcome gitDeleteBranch(const QUuid& id, const QString& name, bool force) {
    const auto done =
        runOnGitTab<GitEngine::ActionResult>(id, [&](GitTabModel& model) { return model.deleteBranch(name, force); });
    if (!done) return GitOutcome::fail(gitTabClosedText());
    // An empty `done` meant a closed tab; a finished future without a result is a different case
    // and falls back to a default ActionResult.
    const GitEngine::ActionResult result = done->resultCount() > 0 ? done->result() : GitEngine::ActionResult{};
    if (!result.ok) {
        QString message = result.error.value_or(QStringLiteral("delete failed"));
        // Matches the wording of Git's own message, for example "the branch 'x' is not fully
        // merged", to add the hint about `force`. Text in another wording passes through without
        // the hint.
        if (message.contains(QLatin1String("not fully merged"), Qt::CaseSensitive))
            message += QStringLiteral("; pass force to delete anyway");
        return GitOutcome::fail(message);
    }
    return onGitTab(id, [&](GitTabModel& model) {
        return GitOutcome::ok(OJson{{"branch", gitVerbText(model.branch())}, {"deleted", gitVerbText(name)}});
    });
}

// Resolves the requested name against the tab's branch list before checking out. `pick` can end in
// three ways: keys when there is nothing to do, an error when no branch matches, or neither, which
// means go on with `found`.
GitOutcome gitCheckoutBranch(const QUuid& id, const QString& requested) {
    QString found;
    const GitOutcome pick = onGitTab(id, [&](GitTabModel& model) {
        const QStringList& names = model.branchNames();
        // The exact spelling first, so that of "main" and "Main" each can be reached.
        if (names.contains(requested)) {
            found = requested;
        } else {
            // Only without an exact match does case stop mattering, and then the first in list
            // order wins: "MAIN" against "main", "Main" picks "main".
            for (const QString& name : names)
                if (QString::compare(name, requested, Qt::CaseInsensitive) == 0) {
                    found = name;
                    break;
                }
        }
        if (found.isEmpty()) {
            QString message = QStringLiteral("no branch named ") + requested;
            if (!names.isEmpty()) message += QStringLiteral(" (have: ") + names.join(QStringLiteral(", ")) + u')';
            return GitOutcome::fail(message);
        }
        // Answers with a note and starts no checkout, so no file change is announced either.
        if (found == model.branch())
            return GitOutcome::ok(OJson{{"branch", gitVerbText(found)}, {"note", "already on that branch"}});
        return GitOutcome{std::nullopt, {}};
    });
    // Passes on the two finished outcomes. The outcome with neither keys nor error falls through
    // to the checkout.
    if (pick.keys || !pick.error.isEmpty()) return pick;
    if (!runOnGitTab<void>(id, [&](GitTabModel& model) { return model.checkout(found); }))
        return GitOutcome::fail(gitTabClosedText());
    return onGitTab(id, [&](GitTabModel& model) {
        // The error check comes first so that a failed checkout is not announced as a change.
        // After a successful one the files in the working tree may differ, which LocalChangeCenter
        // is told.
        if (model.actionError()) return GitOutcome::fail(*model.actionError());
        if (const std::optional<QString> path = model.repositoryPath()) LocalChangeCenter::noteChange(*path);
        return GitOutcome::ok(OJson{{"branch", gitVerbText(model.branch())}});
    });
}

QByteArray uiGitBranch(ModelContext* context, const ControlRequest& request) {
    const QString name = request.branch.value_or(QString());
    const bool create = request.create.value_or(false);
    const bool remove = request.delete_.value_or(false);
    // The tab trims a new branch's blanks and would create nothing for a name of blanks alone.
    if (name.isEmpty() || (create && gitOnlyBlanks(name)))
        return ControlReply::failure(QStringLiteral("missing branch"));
    // Refused here so that the work below can test `create` and `remove` in turn without one
    // silently hiding the other.
    if (create && remove) return ControlReply::failure(QStringLiteral("create and delete are mutually exclusive"));
    const bool force = request.force.value_or(false);
    // Everything is copied into the work, which runs on another thread. `force` matters for
    // deleting alone; creating and checking out ignore it.
    return runGitVerb(context, request, true, GitRecording::fromCheck, {true, true, true}, [=](const QUuid& id) {
        if (create) return gitCreateBranch(id, name);
        if (remove) return gitDeleteBranch(id, name, force);
        return gitCheckoutBranch(id, name);
    });
}

// --- ui.git.branches, ui.git.log

QByteArray uiGitBranches(ModelContext* context, const ControlRequest& request) {
    // The empty settings leave activate, clearError and summary off, and nothing is recorded:
    // listing branches should not disturb the window.
    return runGitVerb(context, request, false, GitRecording::never, {}, [](const QUuid& id) {
        return onGitTab(id, [](GitTabModel& model) {
            OJson names = OJson::array();
            for (const QString& n : model.branchNames()) names.push_back(gitVerbText(n));
            return GitOutcome::ok(OJson{{"branch", gitVerbText(model.branch())},
                                        {"branches", std::move(names)},
                                        {"upstream", gitVerbText(model.upstream())},
                                        {"ahead", static_cast<int64_t>(model.ahead())},
                                        {"behind", static_cast<int64_t>(model.behind())}});
        });
    });
}

QByteArray uiGitLog(ModelContext* context, const ControlRequest& request) {
    // A missing limit means 30; anything else is pulled into 1 to 500, so 0 becomes 1 and 9999
    // becomes 500.
    const qint64 limit = std::clamp<qint64>(request.limit.value_or(30), 1, 500);
    return runGitVerb(context, request, false, GitRecording::never, {}, [limit](const QUuid& id) {
        std::optional<QString> path;
        QString branch;
        // Path and branch are copied in one hop so that they belong to the same moment; the log
        // itself is then read without holding up the GUI thread.
        const GitOutcome read = onGitTab(id, [&](GitTabModel& model) {
            path = model.repositoryPath();
            branch = model.branch();
            return GitOutcome::ok(OJson::object());
        });
        if (!read.keys) return read;
        if (!path) return GitOutcome::fail(QStringLiteral("not a repository"));
        // Read for this request alone: the tab's own history stays as it is.
        return GitOutcome::ok(
            OJson{{"branch", gitVerbText(branch)}, {"commits", UIGitReport::commitObjects(gitReadLog(*path, limit))}});
    });
}

// --- ui.git.fetch, ui.git.pull, ui.git.push

enum class GitRemoteAction { fetch, pull, push };

QByteArray uiGitRemote(ModelContext* context, const ControlRequest& request, GitRemoteAction action) {
    // A fetch leaves local branches and files as they are, so it passes the tab check as a reading
    // verb; pull and push count as writes.
    const bool writes = action != GitRemoteAction::fetch;
    return runGitVerb(context, request, writes, GitRecording::fromCheck, {true, true, true}, [action](const QUuid& id) {
        std::optional<QFuture<void>> running;
        // Testing for a running sync and starting the new one happen in the same GUI hop, so no
        // other operation can slip in between. runOnGitTab would not do here: its empty result
        // stands for a closed tab and leaves no room for the busy refusal.
        const GitOutcome start = onGitTab(id, [&](GitTabModel& model) {
            if (model.syncing())
                return GitOutcome::fail(QStringLiteral("a fetch, pull or push is already running in this tab"));
            // The tab's own remote login; a failed sign-in does not open its credentials sheet.
            running = action == GitRemoteAction::fetch ? model.fetch(false)
                                                       : model.pullOrPush(action == GitRemoteAction::push, false);
            return GitOutcome::ok(OJson::object());
        });
        if (!start.keys) return start;
        // `running` is set whenever `start` has keys, so the check above is what makes this
        // dereference valid.
        if (!awaitGitTab(*running, id)) return GitOutcome::fail(gitTabClosedText());
        return onGitTab(id, [&](GitTabModel& model) {
            if (model.actionError()) {
                QString message = *model.actionError();
                // Any case matches, so "Authentication failed" gets the advice about the
                // credentials sheet appended; other errors are returned as they are.
                if (message.contains(QLatin1String("auth"), Qt::CaseInsensitive))
                    message += QStringLiteral(
                        " -- the remote login is set in the Git tab's credentials sheet; ask the person to set it");
                return GitOutcome::fail(message);
            }
            // Of the three actions, pull is the one that can change files in the working tree, so
            // it alone announces a change.
            if (action == GitRemoteAction::pull)
                if (const std::optional<QString> path = model.repositoryPath()) LocalChangeCenter::noteChange(*path);
            // Indexed by the enum's value, so the order must follow GitRemoteAction: pull is 1 and
            // gives "pull". A new action needs its name at the matching place.
            static const char* const names[] = {"fetch", "pull", "push"};
            return GitOutcome::ok(
                OJson{{"action", names[static_cast<int>(action)]},
                      {"upstream", gitVerbText(model.upstream())},
                      {"ahead", static_cast<int64_t>(model.ahead())},
                      {"behind", static_cast<int64_t>(model.behind())},
                      {"head", model.commits().isEmpty() ? std::string() : gitVerbText(model.commits().first().hash)}});
        });
    });
}

}  // namespace

// Names are compared exactly, case included, and an unmatched one ends in the failure at the
// bottom. Opposite or related commands share a handler and differ in the last argument, as stage
// and unstage do with true and false.
QByteArray UIGitVerbs::route(ModelContext* context, const ControlRequest& request) {
    const QString& cmd = request.cmd;
    if (cmd == QLatin1String("ui.git.state")) return uiGitState(context, request);
    if (cmd == QLatin1String("ui.git.refresh")) return uiGitRefresh(context, request);
    if (cmd == QLatin1String("ui.git.mode")) return uiGitMode(context, request);
    if (cmd == QLatin1String("ui.git.select")) return UIGitChangeVerbs::select(context, request);
    if (cmd == QLatin1String("ui.git.stage")) return UIGitChangeVerbs::stage(context, request, true);
    if (cmd == QLatin1String("ui.git.unstage")) return UIGitChangeVerbs::stage(context, request, false);
    if (cmd == QLatin1String("ui.git.hunk")) return UIGitChangeVerbs::hunk(context, request);
    if (cmd == QLatin1String("ui.git.discard")) return UIGitChangeVerbs::discard(context, request);
    if (cmd == QLatin1String("ui.git.message")) return UIGitChangeVerbs::message(context, request);
    if (cmd == QLatin1String("ui.git.commit")) return UIGitChangeVerbs::commit(context, request);
    if (cmd == QLatin1String("ui.git.branch")) return uiGitBranch(context, request);
    if (cmd == QLatin1String("ui.git.diff")) return UIGitChangeVerbs::diff(context, request);
    if (cmd == QLatin1String("ui.git.log")) return uiGitLog(context, request);
    if (cmd == QLatin1String("ui.git.branches")) return uiGitBranches(context, request);
    if (cmd == QLatin1String("ui.git.fetch")) return uiGitRemote(context, request, GitRemoteAction::fetch);
    if (cmd == QLatin1String("ui.git.pull")) return uiGitRemote(context, request, GitRemoteAction::pull);
    if (cmd == QLatin1String("ui.git.push")) return uiGitRemote(context, request, GitRemoteAction::push);
    return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
}
