/*
 * Provides the frame that Git tab verbs run in, from the first check to the recorded reply.
 * runGitVerb checks that the request may act on a tab, and runGitWork then settles the tab, runs
 * the verb's work and encodes its outcome. Between steps only the tab's id is kept; each GUI
 * thread hop looks the model up again, since the tab can close in between.
 */
#include "automation/verbs/window/UIGitFrame.h"

#include "automation/control/ControlReply.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "scm/GitTabModel.h"
#include "shell/UIState.h"

#include <QElapsedTimer>

namespace UIGitFrame {
namespace {

// The longest that settleGitTab lets awaitLoaded wait for the tab to finish loading.
constexpr auto kGitSettleLimit = std::chrono::seconds(300);

// Settles the tab and runs the work on a worker of its own while this thread waits.
QByteArray runGitWork(const ControlRequest& request, GitWorkSettings settings, const GitWork& work) {
    return waitForReply([&]() -> QByteArray {
        const GitSettled settled = settleGitTab(request, settings.activate);
        if (!settled.id) return ControlReply::failure(settled.failure);
        const QUuid id = *settled.id;
        // Even when no error is to be dismissed, this hop confirms that the tab is still open
        // before the work starts.
        const GitOutcome found = onGitTab(id, [&](GitTabModel& model) {
            // Clears a message left by earlier use of the tab, which a verb that reads actionError
            // would otherwise report as its own failure.
            if (settings.clearError) model.dismissActionError();
            return GitOutcome::ok(OJson::object());
        });
        if (!found.keys) return ControlReply::failure(found.error);
        const GitOutcome outcome = work(id);
        // No keys means a plain refusal. Keys together with an error pass on, and become a reply
        // with "ok" false that still lists what the verb did.
        if (!outcome.keys) return ControlReply::failure(outcome.error);
        return runOnMain([&]() -> QByteArray {
            const bool failed = !outcome.error.isEmpty();
            OJson reply;
            reply["ok"] = !failed;
            if (failed) reply["error"] = gitVerbText(outcome.error);
            for (const auto& [key, value] : outcome.keys->items()) reply[key] = value;
            if (settings.summary) {
                // If the tab closed after the work, the reply is a failure although the work
                // itself has run.
                const GitTabModel* model = openGitTabModel(id);
                if (model == nullptr) return ControlReply::failure(gitTabClosedText());
                UIGitReport::addChangeSummary(reply, *model);
                // Set again after the outcome's keys and the summary are in, so that neither can
                // change the result.
                reply["ok"] = !failed;
            }
            return ControlReply::encode(reply);
        });
    });
}

}  // namespace

QString gitTabClosedText() { return UIModelTabs::closedText(); }

namespace {

const UIModelTabs::Kind kGitTab{ConnectionKind::gitRepository, "a Git repository", "Git",
                                [](UIState& ui, Connection& c) { return ui.gitModel(c); },
                                [](UIState& ui, Connection& c) { return ui.gitModel(c); }};

}  // namespace

GitFoundTab findGitTab(const std::optional<QString>& name, const std::optional<QString>& workspace) {
    return UIModelTabs::find<GitTabModel>(kGitTab, name, workspace);
}

// Gives null once the tab is gone. Use the pointer only within the GUI thread hop that got it, and
// keep the id for later.
GitTabModel* openGitTabModel(const QUuid& id) { return UIModelTabs::reopen<GitTabModel>(kGitTab, id); }

bool gitTabIsOpen(const QUuid& id) { return UIModelTabs::isOpen<GitTabModel>(kGitTab, id); }

GitOutcome onGitTab(const QUuid& id, const std::function<GitOutcome(GitTabModel&)>& body) {
    return runOnMain([&]() -> GitOutcome {
        GitTabModel* model = openGitTabModel(id);
        if (model == nullptr) return GitOutcome::fail(gitTabClosedText());
        return body(*model);
    });
}

// Starts the tab's load if needed, waits for it and reloads on request. The order matters: a
// refresh comes after the first load, and the working tree test needs the loaded state.
GitSettled settleGitTab(const ControlRequest& request, bool activate) {
    const UIModelTabs::Started start = runOnMain([&] {
        return UIModelTabs::start<GitTabModel>(kGitTab, request, activate, gitTabClosedText(),
                                               [](GitTabModel& model) { return model.openIfNeeded(); });
    });
    if (!start.id) return {std::nullopt, start.failure};
    const QUuid id = *start.id;
    awaitGitTab(start.load, id);
    UIModelTabs::awaitLoaded<GitTabModel>(kGitTab, id, kGitSettleLimit);
    if (request.refresh.value_or(false)) runOnGitTab<void>(id, [](GitTabModel& model) { return model.reload(); });
    return runOnMain([&]() -> GitSettled {
        // A tab that has closed by now still yields its id; the next onGitTab then answers with
        // the closed text.
        const GitTabModel* model = openGitTabModel(id);
        if (model != nullptr && model->notRepo())
            return {std::nullopt, start.name + QStringLiteral(" is not a Git working tree")};
        return {id, {}};
    });
}

// An empty optional means the verb may go on; otherwise the value is the finished refusal. A check
// that is not ready and gives no reason is answered as the application quitting.
std::optional<QByteArray> checkGitTab(ModelContext* context, const ControlRequest& request, bool changesData) {
    const UITargets::SourceControlCheck check = runOnMain([&] {
        return UITargets::resolveSourceControlTab(context, request, ConnectionKind::gitRepository,
                                                  QStringLiteral("a Git repository"), changesData);
    });
    if (check.ready) return std::nullopt;
    if (check.failure.isEmpty()) return MainHop::quittingReply();
    return ControlReply::failure(check.failure);
}

QByteArray runGitVerb(ModelContext* context, const ControlRequest& request, bool writes, GitRecording recording,
                      GitWorkSettings settings, const GitWork& work, const QString& label) {
    // Started before the check, so the recorded time includes checking and settling the tab.
    QElapsedTimer started;
    started.start();
    if (const std::optional<QByteArray> refusal = checkGitTab(context, request, writes)) {
        // A refused check is recorded only with fromCheck. afterCheck records just the verbs that
        // got past it, including those whose work failed.
        if (recording == GitRecording::fromCheck)
            UIVerbs::record(context, request.cmd, request, label, started, *refusal);
        return *refusal;
    }
    const QByteArray reply = runGitWork(request, settings, work);
    if (recording != GitRecording::never) UIVerbs::record(context, request.cmd, request, label, started, reply);
    return reply;
}

}  // namespace UIGitFrame
