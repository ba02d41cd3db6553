#pragma once

#include "automation/control/ControlRequest.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UITargets.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "shell/UIState.h"

#include <QFuture>
#include <QStringList>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <thread>

// What the verbs of the tabs that keep a model (Git, Subversion, DynamoDB) share: finding the tab
// of a name, finding its model again by id after a hop to a worker may have let it close, and
// waiting on the model's operations from that worker.
namespace UIModelTabs {

inline constexpr auto kPoll = std::chrono::milliseconds(50);

// The refusal of a verb whose tab closed under it, for every kind alike.
inline QString closedText() { return QStringLiteral("the tab closed while the command was running"); }

// The texts as a JSON array of UTF-8 strings.
inline nlohmann::ordered_json textList(const QStringList& texts) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const QString& text : texts) out.push_back(text.toStdString());
    return out;
}

// One kind of such tab: its connection kind, the words of its refusals and the window's models.
struct Kind {
    ConnectionKind connectionKind;
    const char* what;    // "<name> is a <kind> tab, not <what>"
    const char* family;  // "<name> has no <family> tab in this build"
    TabModel* (*model)(UIState&, Connection&);
    TabModel* (*openModel)(UIState&, Connection&);  // the model of a tab already open
};

template <typename Model>
struct Found {
    UIState* ui = nullptr;
    Connection* connection = nullptr;
    Model* model = nullptr;
    QString failure;
};

// GUI thread: the window's tab of that name, which must be of the kind.
template <typename Model>
Found<Model> find(const Kind& kind, const std::optional<QString>& name, const std::optional<QString>& workspace) {
    const UITargets::OpenTab tab = UITargets::findOpenTab(name, workspace);
    if (tab.connection == nullptr) return {nullptr, nullptr, nullptr, tab.failure};
    Connection& c = *tab.connection;
    if (c.kind() != kind.connectionKind)
        return {nullptr, nullptr, nullptr,
                c.name() + QStringLiteral(" is a ") + displayName(c.kind()) + QStringLiteral(" tab, not ") +
                    QLatin1String(kind.what)};
    auto* model = qobject_cast<Model*>(kind.model(*tab.ui, c));
    if (model == nullptr)
        return {nullptr, nullptr, nullptr,
                c.name() + QStringLiteral(" has no ") + QLatin1String(kind.family) +
                    QStringLiteral(" tab in this build")};
    return {tab.ui, &c, model, {}};
}

// GUI thread: the model of the open tab with that id, none once the tab or the window is gone.
template <typename Model>
Model* reopen(const Kind& kind, const QUuid& id) {
    UIState* ui = UIAutomationCenter::shared().ui();
    if (ui == nullptr) return nullptr;
    for (Connection* c : ui->openConnections())
        if (c != nullptr && c->id() == id) return qobject_cast<Model*>(kind.openModel(*ui, *c));
    return nullptr;
}

template <typename Model>
bool isOpen(const Kind& kind, const QUuid& id) {
    return runOnMain([&] { return reopen<Model>(kind, id) != nullptr; });
}

// Waits on this worker for an operation of the tab; false when the tab went away first, since a
// model that is gone may leave its operation unfinished.
template <typename T, typename StillOpen>
bool awaitWhileOpen(const QFuture<T>& future, StillOpen stillOpen) {
    while (!future.isFinished()) {
        std::this_thread::sleep_for(kPoll);
        if (!future.isFinished() && !stillOpen()) return false;
    }
    return true;
}

// What settling a tab starts with: the tab's id and name and its load, else the refusal.
struct Started {
    std::optional<QUuid> id;
    QString name;
    QString failure;
    QFuture<void> load;
};

// GUI thread: finds the request's tab, brings it to the front when asked and starts its load.
template <typename Model, typename Load>
Started start(const Kind& kind, const ControlRequest& request, bool activate, const QString& closedText, Load load) {
    const Found<Model> tab = find<Model>(kind, request.connection, request.workspace);
    if (tab.model == nullptr) return {std::nullopt, {}, tab.failure.isEmpty() ? closedText : tab.failure, {}};
    const QUuid id = tab.connection->id();
    if (activate) {
        tab.ui->setActiveConnectionID(id);
        tab.ui->persistSession();
    }
    return {id, tab.connection->name(), {}, load(*tab.model)};
}

// Worker: waits while the tab's model is busy as `busy` tells, at most the limit; polled from
// here, so the GUI thread goes on with the tab meanwhile.
template <typename Model, typename Busy>
void awaitWhile(const Kind& kind, const QUuid& id, std::chrono::steady_clock::duration limit, Busy busy) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline && runOnMain([&] {
               const Model* model = reopen<Model>(kind, id);
               return model != nullptr && busy(*model);
           }))
        std::this_thread::sleep_for(kPoll);
}

// Worker: waits while the tab loads, at most the limit.
template <typename Model>
void awaitLoaded(const Kind& kind, const QUuid& id, std::chrono::steady_clock::duration limit) {
    awaitWhile<Model>(kind, id, limit, [](const Model& model) { return model.loading(); });
}

}  // namespace UIModelTabs
