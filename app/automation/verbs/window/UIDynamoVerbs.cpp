#include "automation/verbs/window/UIDynamoVerbs.h"

#include "automation/control/ControlReply.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIModelTabs.h"
#include "automation/verbs/window/UITargets.h"
#include "automation/verbs/window/UIVerbs.h"
#include "dynamo/DynamoDBTabModel.h"
#include "dynamo/PartiQL.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "shell/UIState.h"

#include <QElapsedTimer>
#include <QFuture>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace {

using OJson = nlohmann::ordered_json;
using Tab = DynamoDBTabModel;

constexpr std::size_t kDynamoReportRows = 10;
constexpr qsizetype kDynamoNamedTables = 8;
// As long as a Git or Subversion tab is given to load.
constexpr auto kDynamoConnectLimit = std::chrono::seconds(300);

std::string dynText(const QString& text) { return text.toStdString(); }

QString dynMissingRowText() { return QStringLiteral("missing row index (0-based)"); }

QString dynOutOfRange(qint64 index, std::size_t held) {
    return QStringLiteral("row ") + QString::number(index) + QStringLiteral(" is out of range; ") +
           QString::number(held) + QStringLiteral(" item") + (held == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" read");
}

// What a verb's body ends with: the reply's own keys, or the refusal text.
struct DynOutcome {
    std::optional<OJson> keys;
    QString error;
    static DynOutcome ok(OJson keys) { return {std::move(keys), {}}; }
    static DynOutcome fail(const QString& error) { return {std::nullopt, error}; }
};

std::string dynModeText(Tab::ReadMode mode) {
    switch (mode) {
    case Tab::ReadMode::query:
        return "query";
    case Tab::ReadMode::scan:
        return "scan";
    case Tab::ReadMode::partiQL:
        return "partiql";
    }
    return "query";
}

std::string dynPhaseText(const Tab::Phase& phase) {
    switch (phase.kind) {
    case Tab::Phase::Kind::idle:
        return "idle";
    case Tab::Phase::Kind::connecting:
        return "connecting";
    case Tab::Phase::Kind::ready:
        return "ready";
    case Tab::Phase::Kind::failed:
        return "failed";
    }
    return "idle";
}

// Values leave as their one-line summaries, never as typed JSON.
OJson dynItemObject(const DynamoItem& item) {
    OJson out = OJson::object();
    for (const auto& [name, value] : item) out[dynText(name)] = dynText(value.summary());
    return out;
}

OJson dynPageReport(const Tab& model) {
    const std::vector<DynamoItem>& items = model.items();
    OJson rows = OJson::array();
    for (std::size_t i = 0; i < items.size() && i < kDynamoReportRows; ++i) rows.push_back(dynItemObject(items[i]));
    OJson report{{"read", static_cast<int64_t>(items.size())}, {"scanned", static_cast<int64_t>(model.scanned())},
                 {"hasMore", model.cursor().has_value()},      {"columns", UIModelTabs::textList(model.columns())},
                 {"mode", dynModeText(model.mode())},          {"items", std::move(rows)}};
    if (items.size() > kDynamoReportRows) report["itemsTruncated"] = true;
    return report;
}

// --- finding the tab

const UIModelTabs::Kind kDynamoTab{ConnectionKind::dynamodb, "DynamoDB", "DynamoDB",
                                   [](UIState& ui, Connection& c) { return ui.dynamoModel(c); },
                                   [](UIState& ui, Connection& c) { return ui.dynamoModels().value(c.id()); }};

using DynFoundTab = UIModelTabs::Found<Tab>;

// GUI thread: the window's tab of that name, which must be a DynamoDB tab.
DynFoundTab findDynamoTab(const std::optional<QString>& name, const std::optional<QString>& workspace) {
    return UIModelTabs::find<Tab>(kDynamoTab, name, workspace);
}

Tab* openDynamoTabModel(const QUuid& id) { return UIModelTabs::reopen<Tab>(kDynamoTab, id); }

bool dynamoTabIsOpen(const QUuid& id) { return UIModelTabs::isOpen<Tab>(kDynamoTab, id); }

bool awaitDynamoTab(const QFuture<void>& future, const QUuid& id) {
    return UIModelTabs::awaitWhileOpen(future, [&] { return dynamoTabIsOpen(id); });
}

// Starts an operation of the tab on the GUI thread and waits for it here; false when the tab
// went away.
bool runOnDynamoModel(const QUuid& id, const std::function<QFuture<void>(Tab&)>& start) {
    const std::optional<QFuture<void>> future = runOnMain([&]() -> std::optional<QFuture<void>> {
        Tab* model = openDynamoTabModel(id);
        if (model == nullptr) return std::nullopt;
        return start(*model);
    });
    return future && awaitDynamoTab(*future, id);
}

// Reads or changes the tab in one hop to the GUI thread; the tab's closing is a refusal.
DynOutcome onDynamoTab(const QUuid& id, const std::function<DynOutcome(Tab&)>& body) {
    return runOnMain([&]() -> DynOutcome {
        Tab* model = openDynamoTabModel(id);
        if (model == nullptr) return DynOutcome::fail(UIModelTabs::closedText());
        return body(*model);
    });
}

using DynBody = std::function<DynOutcome(const QUuid& id)>;

// The shared sequence of every asynchronous verb but open: find the tab, bring it to the front,
// refuse a change the connection does not allow automation, connect it when idle, refuse a failed
// connection, run the body and complete the reply. On a worker of its own while this thread waits.
QByteArray runOnDynamoTab(const ControlRequest& request, bool changesData, const DynBody& body) {
    return waitForReply([&]() -> QByteArray {
        struct Start {
            std::optional<QUuid> id;
            QString failure;
            QFuture<void> connecting;
        };
        const Start start = runOnMain([&]() -> Start {
            const DynFoundTab tab = findDynamoTab(request.connection, request.workspace);
            if (tab.model == nullptr) return {std::nullopt, tab.failure, {}};
            const QUuid id = tab.connection->id();
            tab.ui->setActiveConnectionID(id);
            tab.ui->persistSession();
            // The tab's own refusal only knows the person's rule (read-only); automation is also
            // held to agents-read-only unless the person granted a write.
            if (changesData)
                if (const std::optional<QString> refused = UITargets::writeRefusal(*tab.connection))
                    return {std::nullopt, *refused, {}};
            return {id, {}, tab.model->connect(ConnectTrigger::automation)};
        });
        if (!start.id) return start.failure.isEmpty() ? MainHop::quittingReply() : ControlReply::failure(start.failure);
        const QUuid id = *start.id;
        if (!awaitDynamoTab(start.connecting, id)) return ControlReply::failure(UIModelTabs::closedText());
        // A tab already connecting (the window starts it when it shows the tab) handed back no
        // wait of its own: its tables are not listed until that connection ends.
        UIModelTabs::awaitWhile<Tab>(kDynamoTab, id, kDynamoConnectLimit, [](const Tab& model) {
            return model.phase().kind == Tab::Phase::Kind::connecting;
        });
        const DynOutcome connected = onDynamoTab(id, [](Tab& model) {
            if (model.phase().kind == Tab::Phase::Kind::failed) return DynOutcome::fail(model.phase().failure);
            return DynOutcome::ok(OJson::object());
        });
        if (!connected.keys) return ControlReply::failure(connected.error);
        const DynOutcome outcome = body(id);
        if (!outcome.keys) return ControlReply::failure(outcome.error);
        return runOnMain([&]() -> QByteArray {
            OJson reply{{"ok", true}};
            for (const auto& [key, value] : outcome.keys->items()) reply[key] = value;
            if (const Tab* model = openDynamoTabModel(id))
                if (model->selectedTable() && !reply.contains("table"))
                    reply["table"] = dynText(*model->selectedTable());
            return ControlReply::encode(reply);
        });
    });
}

// Runs the verb on its tab and writes its audit entry; refresh skips the entry.
QByteArray runDynamoVerb(ModelContext* context, const ControlRequest& request, const QString& label, bool changesData,
                         const DynBody& body, bool recorded = true) {
    QElapsedTimer started;
    started.start();
    const QByteArray reply = runOnDynamoTab(request, changesData, body);
    if (recorded) UIVerbs::record(context, request.cmd, request, label, started, reply);
    return reply;
}

// The request's text: `first` when present (even empty), else `second`.
std::optional<QString> firstPresent(const std::optional<QString>& first, const std::optional<QString>& second) {
    return first ? first : second;
}

bool missing(const std::optional<QString>& text) { return !text || text->isEmpty(); }

// --- ui.dynamo.state

QByteArray uiDynamoState(const ControlRequest& request) {
    return runOnMain([&]() -> QByteArray {
        const DynFoundTab tab = findDynamoTab(request.connection, request.workspace);
        if (tab.model == nullptr) return ControlReply::failure(tab.failure);
        const Tab& model = *tab.model;
        OJson reply{{"ok", true},
                    {"tab", dynText(tab.connection->name())},
                    {"active", tab.ui->activeConnectionID() == tab.connection->id()},
                    {"tables", UIModelTabs::textList(model.tables())},
                    {"mode", dynModeText(model.mode())},
                    {"loading", model.isLoading()},
                    {"read", static_cast<int64_t>(model.items().size())},
                    {"scanned", static_cast<int64_t>(model.scanned())},
                    {"hasMore", model.cursor().has_value()},
                    {"columns", UIModelTabs::textList(model.columns())},
                    {"showingStatement", model.showingStatement()},
                    {"phase", dynPhaseText(model.phase())}};
        std::optional<QString> error;
        if (model.phase().kind == Tab::Phase::Kind::failed) error = model.phase().failure;
        if (model.loadError())
            error = model.loadError();
        else if (model.queryError())
            error = model.queryError();
        if (error) reply["error"] = dynText(*error);
        if (model.selectedTable()) reply["table"] = dynText(*model.selectedTable());
        if (const std::optional<DynamoTableInfo>& info = model.tableInfo()) {
            OJson keys = OJson::array();
            for (const DynamoKey& k : info->keys)
                keys.push_back(OJson{{"name", dynText(k.name)},
                                     {"role", k.role == DynamoKey::Role::partition ? "partition" : "sort"},
                                     {"type", dynText(k.type.value_or(QString()))}});
            OJson indexes = OJson::array();
            for (const DynamoIndex& index : info->indexes)
                indexes.push_back(OJson{{"name", dynText(index.name)}, {"global", index.isGlobal}});
            OJson described{{"name", dynText(info->name)}, {"keys", std::move(keys)}, {"indexes", std::move(indexes)}};
            if (info->itemCount) described["estimatedItemCount"] = static_cast<int64_t>(*info->itemCount);
            reply["tableInfo"] = std::move(described);
        }
        if (const std::optional<Tab::PendingWrite>& pending = model.pendingWrite())
            reply["pendingWrite"] = OJson{{"verb", dynText(pending->verb)}, {"statement", dynText(pending->statement)}};
        return ControlReply::encode(reply);
    });
}

// --- ui.dynamo.select, query, scan, more, inspect, refresh

QByteArray uiDynamoSelect(ModelContext* context, const ControlRequest& request) {
    const std::optional<QString> chosen = firstPresent(request.path, request.name);
    if (missing(chosen)) return ControlReply::failure(QStringLiteral("missing table"));
    const QString name = *chosen;
    return runDynamoVerb(context, request, name, false, [&](const QUuid& id) {
        const DynOutcome listed = onDynamoTab(id, [&](Tab& model) {
            const QStringList& tables = model.tables();
            if (tables.contains(name)) return DynOutcome::ok(OJson::object());
            QString text = QStringLiteral("no table named ") + name;
            if (!tables.isEmpty())
                text += QStringLiteral(" (have: ") +
                        tables.first(std::min(tables.size(), kDynamoNamedTables)).join(", ") + u')';
            return DynOutcome::fail(text);
        });
        if (!listed.keys) return listed;
        if (!runOnDynamoModel(id, [&](Tab& model) { return model.selectTable(name); }))
            return DynOutcome::fail(UIModelTabs::closedText());
        return onDynamoTab(id, [&](Tab& model) {
            OJson keys{{"table", dynText(name)}};
            if (const std::optional<DynamoTableInfo>& info = model.tableInfo()) {
                keys["partitionKey"] = dynText(info->partitionKey().value_or(QString()));
                keys["sortKey"] = dynText(info->sortKey().value_or(QString()));
                OJson indexes = OJson::array();
                for (const DynamoIndex& index : info->indexes) indexes.push_back(dynText(index.name));
                keys["indexes"] = std::move(indexes);
            }
            keys["read"] = static_cast<int64_t>(model.items().size());
            keys["hasMore"] = model.cursor().has_value();
            return DynOutcome::ok(std::move(keys));
        });
    });
}

// After a read: its failure, else the page report.
DynOutcome dynReadReport(const QUuid& id) {
    return onDynamoTab(id, [](Tab& model) {
        if (model.loadError()) return DynOutcome::fail(*model.loadError());
        return DynOutcome::ok(dynPageReport(model));
    });
}

QByteArray uiDynamoRead(ModelContext* context, const ControlRequest& request, bool query) {
    return runDynamoVerb(context, request, request.path.value_or(QString()), false, [&](const QUuid& id) {
        const DynOutcome set = onDynamoTab(id, [&](Tab& model) {
            if (!model.selectedTable())
                return DynOutcome::fail(QStringLiteral("no table selected; call ui.dynamo.select first"));
            if (!query) {
                if (model.mode() != Tab::ReadMode::scan) model.setMode(Tab::ReadMode::scan);
                return DynOutcome::ok(OJson::object());
            }
            const std::optional<QString> value = firstPresent(request.path, request.name);
            if (missing(value))
                return DynOutcome::fail(QStringLiteral("missing partition key value (pass it as `path`)"));
            const std::optional<DynamoTableInfo>& info = model.tableInfo();
            if (!info || !info->partitionKey())
                return DynOutcome::fail(model.selectedTable().value_or(QStringLiteral("this table")) +
                                        QStringLiteral(" has no partition key; use ui.dynamo.scan"));
            model.setPartitionValue(*value);
            model.setSortValue(request.message.value_or(QString()));
            model.setIndexName(missing(request.branch) ? std::nullopt : request.branch);
            if (model.mode() != Tab::ReadMode::query) model.setMode(Tab::ReadMode::query);
            return DynOutcome::ok(OJson::object());
        });
        if (!set.keys) return set;
        if (!runOnDynamoModel(id, [](Tab& model) { return model.readFromStart(); }))
            return DynOutcome::fail(UIModelTabs::closedText());
        return dynReadReport(id);
    });
}

QByteArray uiDynamoMore(ModelContext* context, const ControlRequest& request) {
    return runDynamoVerb(context, request, QString(), false, [&](const QUuid& id) {
        const DynOutcome more = onDynamoTab(id, [](Tab& model) {
            if (!model.cursor())
                return DynOutcome::fail(QStringLiteral("no more items: the last page reached the end"));
            return DynOutcome::ok(OJson::object());
        });
        if (!more.keys) return more;
        if (!runOnDynamoModel(id, [](Tab& model) { return model.readNextPage(); }))
            return DynOutcome::fail(UIModelTabs::closedText());
        return dynReadReport(id);
    });
}

QByteArray uiDynamoInspect(ModelContext* context, const ControlRequest& request) {
    if (!request.index || *request.index < 0) return ControlReply::failure(dynMissingRowText());
    const qint64 index = *request.index;
    return runDynamoVerb(context, request, QString(), false, [&](const QUuid& id) {
        return onDynamoTab(id, [&](Tab& model) {
            const std::vector<DynamoItem>& items = model.items();
            if (std::size_t(index) >= items.size()) return DynOutcome::fail(dynOutOfRange(index, items.size()));
            const DynamoItem row = items[std::size_t(index)];
            model.setInspecting(row);
            QStringList names;
            for (const auto& [name, value] : row) names.append(name);
            std::sort(names.begin(), names.end());
            return DynOutcome::ok(OJson{{"row", static_cast<int64_t>(index)},
                                        {"item", dynItemObject(row)},
                                        {"attributes", UIModelTabs::textList(names)}});
        });
    });
}

QByteArray uiDynamoRefresh(ModelContext* context, const ControlRequest& request) {
    return runDynamoVerb(
        context, request, QString(), false,
        [](const QUuid& id) {
            if (!runOnDynamoModel(id, [](Tab& model) { return model.refreshTables(); }))
                return DynOutcome::fail(UIModelTabs::closedText());
            return onDynamoTab(id, [](Tab& model) {
                if (model.loadError()) return DynOutcome::fail(*model.loadError());
                return DynOutcome::ok(OJson{{"tables", UIModelTabs::textList(model.tables())}});
            });
        },
        false);
}

// --- ui.dynamo.statement, set, delete, open

QByteArray uiDynamoStatement(ModelContext* context, const ControlRequest& request) {
    const std::optional<QString> chosen = firstPresent(request.sql, request.message);
    if (missing(chosen)) return ControlReply::failure(QStringLiteral("missing statement (pass it as `sql`)"));
    const QString statement = *chosen;
    const PartiQLJudgement judged = judgePartiQL(statement);
    if (judged.refused()) return ControlReply::failure(judged.text);
    const bool writes = judged.writes();
    if (writes && !request.force.value_or(false)) {
        OJson reply{{"ok", false},
                    {"error", dynText(QStringLiteral("this statement is a ") + judged.text +
                                      QStringLiteral(" and changes data; pass force to run it"))},
                    {"verb", dynText(judged.text)}};
        return ControlReply::encode(reply);
    }
    return runDynamoVerb(context, request, statement, writes, [&](const QUuid& id) {
        // The tab clears its last failure when the statement starts.
        if (!runOnDynamoModel(id, [&](Tab& model) { return model.executeStatement(statement); }))
            return DynOutcome::fail(UIModelTabs::closedText());
        return onDynamoTab(id, [&](Tab& model) {
            if (model.queryError()) return DynOutcome::fail(*model.queryError());
            OJson keys = dynPageReport(model);
            keys["statement"] = dynText(statement);
            if (writes) keys["wrote"] = true;
            return DynOutcome::ok(std::move(keys));
        });
    });
}

QByteArray uiDynamoSet(ModelContext* context, const ControlRequest& request) {
    if (!request.index || *request.index < 0) return ControlReply::failure(dynMissingRowText());
    if (missing(request.name))
        return ControlReply::failure(QStringLiteral("missing attribute name (pass it as `name`)"));
    if (!request.force.value_or(false))
        return ControlReply::failure(QStringLiteral("this changes data in the table; pass force to run it"));
    const qint64 index = *request.index;
    const QString name = *request.name;
    return runDynamoVerb(context, request, name, true, [&](const QUuid& id) {
        const DynOutcome checked = onDynamoTab(id, [&](Tab& model) {
            if (std::size_t(index) >= model.items().size())
                return DynOutcome::fail(dynOutOfRange(index, model.items().size()));
            if (!model.canEditCell(int(index), name))
                return DynOutcome::fail(
                    name + QStringLiteral(
                               " cannot be set this way: it is a key, or a container that has to be edited as JSON"));
            return DynOutcome::ok(OJson::object());
        });
        if (!checked.keys) return checked;
        if (!runOnDynamoModel(id, [&](Tab& model) {
                // The tab clears an earlier failure only once a change succeeds; the verb
                // reports this change's outcome alone.
                model.setQueryError(std::nullopt);
                return model.updateCell(int(index), name, request.message);
            }))
            return DynOutcome::fail(UIModelTabs::closedText());
        return onDynamoTab(id, [&](Tab& model) {
            if (model.queryError()) return DynOutcome::fail(*model.queryError());
            QString value = QStringLiteral("null");
            if (std::size_t(index) < model.items().size()) {
                const DynamoItem& row = model.items()[std::size_t(index)];
                const auto it = row.find(name);
                if (it != row.end()) value = it->second.summary();
            }
            return DynOutcome::ok(
                OJson{{"row", static_cast<int64_t>(index)}, {"attribute", dynText(name)}, {"value", dynText(value)}});
        });
    });
}

QByteArray uiDynamoDelete(ModelContext* context, const ControlRequest& request) {
    if (!request.index || *request.index < 0) return ControlReply::failure(dynMissingRowText());
    if (!request.force.value_or(false))
        return ControlReply::failure(QStringLiteral("this deletes an item and cannot be undone; pass force to run it"));
    const qint64 index = *request.index;
    return runDynamoVerb(context, request, QString(), true, [&](const QUuid& id) {
        QStringList deleted;
        const DynOutcome checked = onDynamoTab(id, [&](Tab& model) {
            if (std::size_t(index) >= model.items().size())
                return DynOutcome::fail(dynOutOfRange(index, model.items().size()));
            const DynamoItem& row = model.items()[std::size_t(index)];
            if (const std::optional<DynamoTableInfo>& info = model.tableInfo())
                for (const DynamoKey& k : info->keys) {
                    const auto it = row.find(k.name);
                    if (it != row.end()) deleted.append(it->second.summary());
                }
            return DynOutcome::ok(OJson::object());
        });
        if (!checked.keys) return checked;
        if (!runOnDynamoModel(id, [&](Tab& model) {
                model.setQueryError(std::nullopt);
                return model.deleteItem(int(index));
            }))
            return DynOutcome::fail(UIModelTabs::closedText());
        return onDynamoTab(id, [&](Tab& model) {
            if (model.queryError()) return DynOutcome::fail(*model.queryError());
            return DynOutcome::ok(OJson{{"deleted", UIModelTabs::textList(deleted)},
                                        {"read", static_cast<int64_t>(model.items().size())}});
        });
    });
}

QByteArray uiDynamoOpen(ModelContext* context, const ControlRequest& request) {
    if (!request.index || *request.index < 0) return ControlReply::failure(dynMissingRowText());
    const qint64 index = *request.index;
    const std::optional<QString> attribute = missing(request.name) ? std::nullopt : request.name;
    QElapsedTimer started;
    started.start();
    // Opening changes nothing and needs no connection: the document loads through its own source.
    const QByteArray reply = waitForReply([&]() -> QByteArray {
        return runOnMain([&]() -> QByteArray {
            const DynFoundTab tab = findDynamoTab(request.connection, request.workspace);
            if (tab.model == nullptr) return ControlReply::failure(tab.failure);
            tab.ui->setActiveConnectionID(tab.connection->id());
            tab.ui->persistSession();
            const Tab& model = *tab.model;
            if (std::size_t(index) >= model.items().size())
                return ControlReply::failure(dynOutOfRange(index, model.items().size()));
            const DynamoItem& row = model.items()[std::size_t(index)];
            if (attribute && row.find(*attribute) == row.end())
                return ControlReply::failure(QStringLiteral("row ") + QString::number(index) +
                                             QStringLiteral(" has no attribute named ") + *attribute);
            const std::optional<DynamoValueDocumentBackend> backend = model.documentBackend(int(index), attribute);
            if (!backend)
                return ControlReply::failure(
                    QStringLiteral("this tab has no table selected yet, so a value has no address to save back to"));
            auto* session = dynamic_cast<EditorSession*>(tab.ui->editorSession(*tab.connection));
            if (session == nullptr)
                return ControlReply::failure(tab.connection->name() + QStringLiteral(" has no editor in this build"));
            const std::shared_ptr<EditorDocument> document =
                session->open(std::make_shared<const DynamoValueDocumentBackend>(*backend), -1);
            bool editable = true;
            if (attribute && model.tableInfo())
                for (const DynamoKey& k : model.tableInfo()->keys)
                    if (k.name == *attribute) editable = false;
            OJson out{{"ok", true},
                      {"row", static_cast<int64_t>(index)},
                      {"document", dynText(document ? document->displayName() : QString())},
                      {"editable", editable}};
            if (attribute) out["attribute"] = dynText(*attribute);
            if (model.selectedTable()) out["table"] = dynText(*model.selectedTable());
            return ControlReply::encode(out);
        });
    });
    UIVerbs::record(context, request.cmd, request, attribute.value_or(QString()), started, reply);
    return reply;
}

}  // namespace

QByteArray UIDynamoVerbs::route(ModelContext* context, const ControlRequest& request) {
    const QString& cmd = request.cmd;
    if (cmd == QLatin1String("ui.dynamo.state")) return uiDynamoState(request);
    if (cmd == QLatin1String("ui.dynamo.select")) return uiDynamoSelect(context, request);
    if (cmd == QLatin1String("ui.dynamo.query")) return uiDynamoRead(context, request, true);
    if (cmd == QLatin1String("ui.dynamo.scan")) return uiDynamoRead(context, request, false);
    if (cmd == QLatin1String("ui.dynamo.more")) return uiDynamoMore(context, request);
    if (cmd == QLatin1String("ui.dynamo.statement")) return uiDynamoStatement(context, request);
    if (cmd == QLatin1String("ui.dynamo.inspect")) return uiDynamoInspect(context, request);
    if (cmd == QLatin1String("ui.dynamo.refresh")) return uiDynamoRefresh(context, request);
    if (cmd == QLatin1String("ui.dynamo.open")) return uiDynamoOpen(context, request);
    if (cmd == QLatin1String("ui.dynamo.set")) return uiDynamoSet(context, request);
    if (cmd == QLatin1String("ui.dynamo.delete")) return uiDynamoDelete(context, request);
    return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
}
