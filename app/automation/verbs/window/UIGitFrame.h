#pragma once

#include "automation/control/ControlRequest.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIGitReport.h"
#include "automation/verbs/window/UIModelTabs.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

class Connection;
class GitTabModel;
class ModelContext;
class UIState;

// What every Git tab verb shares: the tab check, the work on a worker of its own while the
// endpoint thread waits, settling the tab, finding it again, the change summary and recording.
namespace UIGitFrame {

using OJson = UIGitReport::OJson;

inline constexpr auto kGitPoll = UIModelTabs::kPoll;

QString gitTabClosedText();
inline std::string gitVerbText(const QString& text) { return text.toStdString(); }

// What a verb's work ends with: the reply's own keys, or the refusal text, or both: a failure
// whose reply still carries its keys and the change summary.
struct GitOutcome {
    std::optional<OJson> keys;
    QString error;
    static GitOutcome ok(OJson keys) { return {std::move(keys), {}}; }
    static GitOutcome fail(const QString& error) { return {std::nullopt, error}; }
    static GitOutcome failWith(const QString& error, OJson keys) { return {std::move(keys), error}; }
};

using GitFoundTab = UIModelTabs::Found<GitTabModel>;

// GUI thread: the window's tab of that name, which must be a Git tab.
GitFoundTab findGitTab(const std::optional<QString>& name, const std::optional<QString>& workspace);
// GUI thread: the model of the open tab with that id, none once the tab or the window is gone.
GitTabModel* openGitTabModel(const QUuid& id);
bool gitTabIsOpen(const QUuid& id);

// Waits on this worker for an operation of the tab; false when the tab went away first.
template <typename T>
inline bool awaitGitTab(const QFuture<T>& future, const QUuid& id) {
    return UIModelTabs::awaitWhileOpen(future, [&] { return gitTabIsOpen(id); });
}

// Starts an operation of the tab on the GUI thread and waits for it here; none when the tab
// went away.
template <typename T>
std::optional<QFuture<T>> runOnGitTab(const QUuid& id, const std::function<QFuture<T>(GitTabModel&)>& start) {
    std::optional<QFuture<T>> future = runOnMain([&]() -> std::optional<QFuture<T>> {
        GitTabModel* model = openGitTabModel(id);
        if (model == nullptr) return std::nullopt;
        return start(*model);
    });
    if (!future || !awaitGitTab(*future, id)) return std::nullopt;
    return future;
}

// Reads or changes the tab in one hop to the GUI thread; the tab's closing is a refusal.
GitOutcome onGitTab(const QUuid& id, const std::function<GitOutcome(GitTabModel&)>& body);

struct GitWorkSettings {
    bool activate = false;
    bool clearError = false;
    bool summary = false;
};

using GitWork = std::function<GitOutcome(const QUuid& id)>;

struct GitSettled {
    std::optional<QUuid> id;
    QString failure;
};
// Finds the tab, brings it to the front when asked, lets it load (at most 300 s), reloads it on
// request, and refuses a folder that is not a working tree.
GitSettled settleGitTab(const ControlRequest& request, bool activate);

// The refusal of the tab check, none when the tab is there (opened when `open` asks for it).
std::optional<QByteArray> checkGitTab(ModelContext* context, const ControlRequest& request, bool changesData);

enum class GitRecording { never, afterCheck, fromCheck };

// The tab check, then the work after settling, recorded as asked under the label.
QByteArray runGitVerb(ModelContext* context, const ControlRequest& request, bool writes, GitRecording recording,
                      GitWorkSettings settings, const GitWork& work, const QString& label = QString());

}  // namespace UIGitFrame
