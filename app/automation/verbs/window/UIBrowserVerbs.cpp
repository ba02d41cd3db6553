#include "automation/verbs/window/UIBrowserVerbs.h"

#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UITabVerbs.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "shell/UIState.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPair>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using PanelJson = nlohmann::ordered_json;

// Which of the centre's four outcome maps a verb uses.
enum class PanelAsk { navigation, selection, localNavigation, localSelection };

QHash<QUuid, AutomationOutcome>& panelOutcomes(UIAutomationCenter& center, PanelAsk kind) {
    switch (kind) {
    case PanelAsk::navigation:
        return center.navigations;
    case PanelAsk::selection:
        return center.selections;
    case PanelAsk::localNavigation:
        return center.localNavigations;
    case PanelAsk::localSelection:
        return center.localSelections;
    }
    return center.navigations;
}

// One request of a kind per connection at a time: a second waits for the first's reply before it
// posts its own, so each answers from its own outcome.
class PanelRequestLocks {
public:
    static std::shared_ptr<std::mutex> of(const QUuid& id, PanelAsk kind) {
        static std::mutex guard;
        static QHash<QPair<QUuid, int>, std::weak_ptr<std::mutex>> locks;
        std::lock_guard hold(guard);
        const QPair<QUuid, int> key(id, int(kind));
        std::shared_ptr<std::mutex> lock = locks.value(key).lock();
        if (!lock) {
            // Entries of finished requests go as new ones come, so the table stays small.
            for (auto it = locks.begin(); it != locks.end();) it = it->expired() ? locks.erase(it) : std::next(it);
            lock = std::make_shared<std::mutex>();
            locks.insert(key, lock);
        }
        return lock;
    }
};

QString panelMissingPath() { return QStringLiteral("missing path"); }

QString panelTimeoutText(PanelAsk kind) {
    const QString within =
        QStringLiteral(" within ") + QString::number(UIBrowserVerbs::answerTimeoutSeconds) + QStringLiteral("s");
    switch (kind) {
    case PanelAsk::navigation:
        return QStringLiteral("the browser did not finish navigating") + within;
    case PanelAsk::selection:
        return QStringLiteral("the browser did not settle") + within;
    case PanelAsk::localNavigation:
    case PanelAsk::localSelection:
        return QStringLiteral("the local panel did not answer") + within;
    }
    return {};
}

// Activates the tab, shows its file list and leaves the request; the connection's id, or the
// lookup's failure.
struct PanelPosted {
    std::optional<QUuid> id;
    QString failure;
};

PanelPosted panelPostRequest(const ControlRequest& request, PanelAsk kind, const QString& path) {
    const UITargets::OpenTab tab = UITargets::findOpenTab(request.connection, request.workspace);
    if (tab.connection == nullptr) return {std::nullopt, tab.failure};
    const QUuid id = tab.connection->id();
    tab.ui->setActiveConnectionID(id);
    tab.ui->persistSession();
    if (auto* session = dynamic_cast<EditorSession*>(tab.ui->editorSession(*tab.connection)))
        session->setActiveDocumentID(std::nullopt);
    UIAutomationCenter& center = UIAutomationCenter::shared();
    switch (kind) {
    case PanelAsk::navigation:
        center.requestNavigation(id, path);
        break;
    case PanelAsk::selection:
        center.requestSelection(id, path);
        break;
    case PanelAsk::localNavigation:
    case PanelAsk::localSelection:
        panelOutcomes(center, kind).insert(id, LocalOutcome::requested(path));
        center.postLocalRequest(id);
        break;
    }
    return {id, {}};
}

bool panelIsFinal(const AutomationOutcome& outcome) {
    return outcome.state == AutomationOutcome::State::done || outcome.state == AutomationOutcome::State::failed;
}

// Polls the centre until the panel answered or the deadline passed; the first look comes at
// once. The GUI thread is free between looks.
std::optional<AutomationOutcome> panelAwaitOutcome(const QUuid& id, PanelAsk kind) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(UIBrowserVerbs::answerTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<AutomationOutcome> seen = runOnMain([&]() -> std::optional<AutomationOutcome> {
            const QHash<QUuid, AutomationOutcome>& map = panelOutcomes(UIAutomationCenter::shared(), kind);
            const auto found = map.constFind(id);
            if (found == map.constEnd() || !panelIsFinal(*found)) return std::nullopt;
            return *found;
        });
        if (seen) return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(UIBrowserVerbs::pollIntervalMS));
    }
    return std::nullopt;
}

PanelJson panelLocalEntries(const QList<LocalEntrySnapshot>& entries) {
    PanelJson list = PanelJson::array();
    for (const LocalEntrySnapshot& e : entries) {
        PanelJson item;
        item["name"] = e.name.toStdString();
        item["path"] = e.path.toStdString();
        item["isDirectory"] = e.isDirectory;
        item["size"] = static_cast<int64_t>(e.size);
        list.push_back(std::move(item));
    }
    return list;
}

// Builds the reply from the outcome and what the panel published; GUI thread.
QByteArray panelReplyFor(const QUuid& id, PanelAsk kind, const std::optional<AutomationOutcome>& outcome) {
    if (!outcome) return ControlReply::failure(panelTimeoutText(kind));
    if (outcome->state == AutomationOutcome::State::failed) return ControlReply::failure(outcome->text);
    const UIAutomationCenter& center = UIAutomationCenter::shared();
    PanelJson reply;
    reply["ok"] = true;
    if (kind == PanelAsk::navigation) {
        const auto snapshot = center.remoteBrowsers.constFind(id);
        if (snapshot == center.remoteBrowsers.constEnd()) {
            reply["path"] = outcome->text.toStdString();
        } else {
            reply["path"] = snapshot->directory.toStdString();
            reply["entries"] = UITabVerbs::remoteEntryRecords(snapshot->entries);
            reply["truncated"] = snapshot->isTruncated;
        }
        return ControlReply::encode(reply);
    }
    if (kind == PanelAsk::localNavigation) {
        const auto snapshot = center.localBrowsers.constFind(id);
        if (snapshot != center.localBrowsers.constEnd()) {
            reply["path"] = snapshot->directory.toStdString();
            reply["entries"] = panelLocalEntries(snapshot->entries);
            return ControlReply::encode(reply);
        }
    }
    reply["selected"] = outcome->text.toStdString();
    return ControlReply::encode(reply);
}

QByteArray panelRunVerb(ModelContext* context, const ControlRequest& request, const QString& cmd, PanelAsk kind) {
    QElapsedTimer started;
    started.start();
    const QString path = request.path.value_or(QString());
    if (path.isEmpty()) return ControlReply::failure(panelMissingPath());

    // The tab's id first, to queue behind a request of the same kind for the same connection.
    const PanelPosted found = runOnMain([&]() -> PanelPosted {
        const UITargets::OpenTab tab = UITargets::findOpenTab(request.connection, request.workspace);
        if (tab.connection == nullptr) return {std::nullopt, tab.failure};
        return {tab.connection->id(), {}};
    });
    QByteArray reply;
    if (!found.id) {
        reply = found.failure.isEmpty() ? MainHop::quittingReply() : ControlReply::failure(found.failure);
    } else {
        const std::shared_ptr<std::mutex> lock = PanelRequestLocks::of(*found.id, kind);
        std::lock_guard hold(*lock);
        const PanelPosted posted = runOnMain([&] { return panelPostRequest(request, kind, path); });
        if (!posted.id) {
            reply = posted.failure.isEmpty() ? MainHop::quittingReply() : ControlReply::failure(posted.failure);
        } else {
            const QUuid id = *posted.id;
            const std::optional<AutomationOutcome> outcome = panelAwaitOutcome(id, kind);
            reply = runOnMain([&] {
                QByteArray built = panelReplyFor(id, kind, outcome);
                // Whatever it holds, so a late answer finds nothing to complete.
                panelOutcomes(UIAutomationCenter::shared(), kind).remove(id);
                return built;
            });
        }
    }
    UIVerbs::record(context, cmd, request, path, started, reply);
    return reply;
}

}  // namespace

QByteArray UIBrowserVerbs::browserCd(ModelContext* context, const ControlRequest& request) {
    return panelRunVerb(context, request, QStringLiteral("ui.browser.cd"), PanelAsk::navigation);
}

QByteArray UIBrowserVerbs::browserSelect(ModelContext* context, const ControlRequest& request) {
    return panelRunVerb(context, request, QStringLiteral("ui.browser.select"), PanelAsk::selection);
}

QByteArray UIBrowserVerbs::local(ModelContext* context, const ControlRequest& request, const QString& cmd) {
    const bool changesFolder = cmd == QLatin1String("ui.local.cd");
    return panelRunVerb(context, request, cmd, changesFolder ? PanelAsk::localNavigation : PanelAsk::localSelection);
}
