/*
 * Takes each window command from the control service, decides whether its caller may use it, and
 * hands it to the verb group that answers. The caller is kept in a thread-local slot for the
 * length of one dispatch, so verbs deep below can record who asked without passing it along. The
 * gate runs before the routing table, and the reply travels back the same way. Changing verbs call
 * record on the endpoint thread while that slot is still set.
 */
#include "automation/verbs/window/UIVerbs.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/control/MainHop.h"
#include "automation/verbs/window/UIDynamoVerbs.h"
#include "automation/verbs/window/UIGitVerbs.h"
#include "automation/verbs/window/UISvnVerbs.h"
#include "automation/verbs/window/UIBrowserVerbs.h"
#include "automation/verbs/window/UICompareVerbs.h"
#include "automation/verbs/window/UIEditorVerbs.h"
#include "automation/verbs/window/UITabVerbs.h"
#include "automation/verbs/window/UIWindowVerbs.h"
#include "common/DebugLog.h"
#include "common/LogCategory.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include <cassert>

namespace {

// One slot per thread, so requests answered at the same time on different endpoint threads do not
// see each other's caller.
thread_local std::optional<ControlCaller> tUICaller;

// Clears the endpoint thread's caller however the dispatch returns.
class UICallerScope {
public:
    explicit UICallerScope(const std::optional<ControlCaller>& caller) { tUICaller = caller; }
    // Resets to none, not to an earlier value, so dispatches must not be nested on one thread.
    ~UICallerScope() { tUICaller.reset(); }
    // A copy would clear the slot when it was destroyed, while the original scope was still in
    // use.
    UICallerScope(const UICallerScope&) = delete;
    UICallerScope& operator=(const UICallerScope&) = delete;
};

// Names are compared exactly, letter case included. A new Git or Subversion verb stays closed to
// MCP clients until it is added here, even though the routing already reaches it by prefix.
const QSet<QString>& mcpDrivableVerbs() {
    static const QSet<QString> names = {
        QStringLiteral("ui.git.state"),    QStringLiteral("ui.git.diff"),    QStringLiteral("ui.git.log"),
        QStringLiteral("ui.git.branches"), QStringLiteral("ui.git.stage"),   QStringLiteral("ui.git.unstage"),
        QStringLiteral("ui.git.hunk"),     QStringLiteral("ui.git.commit"),  QStringLiteral("ui.git.branch"),
        QStringLiteral("ui.git.fetch"),    QStringLiteral("ui.git.pull"),    QStringLiteral("ui.git.push"),
        QStringLiteral("ui.svn.state"),    QStringLiteral("ui.svn.diff"),    QStringLiteral("ui.svn.log"),
        QStringLiteral("ui.svn.add"),      QStringLiteral("ui.svn.resolve"), QStringLiteral("ui.svn.commit"),
        QStringLiteral("ui.svn.update"),
    };
    return names;
}

bool passesUIGate(const ControlRequest& request, const std::optional<ControlCaller>& caller) {
    // No caller at all is treated like the local socket, and record uses the same reading when it
    // fills in the source and name.
    if (!caller || caller->source == AgentSource::localSocket) return true;
    // Of the remaining sources only an MCP client on this computer goes on; a remote one is
    // refused whatever the command.
    if (caller->source != AgentSource::mcp || caller->isRemote) return false;
    // ui.compare.open is let through by name alone, so the force test in isMCPDrivable does not
    // apply to it.
    return request.cmd == QLatin1String("ui.compare.open") || UIVerbs::isMCPDrivable(request);
}

}  // namespace

QString UIVerbs::gateRefusal() {
    return QStringLiteral("ui.* commands are only available on the local socket, not over the network");
}

std::optional<ControlCaller> UIVerbs::currentCaller() { return tUICaller; }

bool UIVerbs::isMCPDrivable(const ControlRequest& request) {
    if (!mcpDrivableVerbs().contains(request.cmd)) return false;
    // Tested ahead of the single verbs, so force closes the whole list to MCP clients.
    if (request.force.value_or(false)) return false;
    // A missing action counts as stage, and "Stage" passes after lowering; any other action is
    // refused.
    if (request.cmd == QLatin1String("ui.git.hunk"))
        return request.action.value_or(QStringLiteral("stage")).toLower() == QLatin1String("stage");
    if (request.cmd == QLatin1String("ui.git.branch")) return !request.delete_.value_or(false);
    return true;
}

QByteArray UIVerbs::dispatch(ModelContext* context, const ControlRequest& request,
                             const std::optional<ControlCaller>& caller) {
    // Every verb below waits for the GUI thread; run there it would wait for itself.
    assert(QCoreApplication::instance() == nullptr ||
           QThread::currentThread() != QCoreApplication::instance()->thread());
    // Has to live until route returns, since the verbs read the caller while they run. A plain
    // call to route would leave the slot unset, and record would log the verb as local socket.
    UICallerScope scope(caller);
    return route(context, request, caller);
}

QByteArray UIVerbs::route(ModelContext* context, const ControlRequest& request,
                          const std::optional<ControlCaller>& caller) {
    const QString& cmd = request.cmd;
    // Comes before any command is compared, so a refused caller gets the same text for an unknown
    // command as for a real one.
    if (!passesUIGate(request, caller)) {
        const QString name = caller ? caller->name : QStringLiteral("?");
        debugLog(LogCategory::app, [&]() -> QString {
            return QStringLiteral("control ") + cmd + QStringLiteral(" refused for ") + name +
                   QStringLiteral(": network caller");
        });
        return ControlReply::failure(gateRefusal());
    }
    if (cmd == QLatin1String("ui.state")) return UITabVerbs::state();
    if (cmd == QLatin1String("ui.tab.state")) return UITabVerbs::tabState(request);
    if (cmd == QLatin1String("ui.tab.open")) return UITabVerbs::open(context, request);
    if (cmd == QLatin1String("ui.tab.select")) return UITabVerbs::select(context, request);
    if (cmd == QLatin1String("ui.tab.close")) return UITabVerbs::close(context, request);
    if (cmd == QLatin1String("ui.browser.cd")) return UIBrowserVerbs::browserCd(context, request);
    if (cmd == QLatin1String("ui.browser.select")) return UIBrowserVerbs::browserSelect(context, request);
    // Both local pane verbs share one handler, which is given the command to tell them apart.
    if (cmd == QLatin1String("ui.local.cd") || cmd == QLatin1String("ui.local.select"))
        return UIBrowserVerbs::local(context, request, cmd);
    if (cmd == QLatin1String("ui.editor.open")) return UIEditorVerbs::open(context, request);
    if (cmd == QLatin1String("ui.editor.select")) return UIEditorVerbs::select(context, request);
    if (cmd == QLatin1String("ui.editor.save")) return UIEditorVerbs::save(context, request);
    if (cmd == QLatin1String("ui.editor.close")) return UIEditorVerbs::close(context, request);
    // The whole family is handed over by prefix, so the group's own route also answers names under
    // ui.git. that do not exist. The same goes for the svn and dynamo groups.
    if (cmd.startsWith(QLatin1String("ui.git."))) return UIGitVerbs::route(context, request);
    if (cmd.startsWith(QLatin1String("ui.svn."))) return UISvnVerbs::route(context, request);
    if (cmd.startsWith(QLatin1String("ui.dynamo."))) return UIDynamoVerbs::route(context, request);
    if (cmd == QLatin1String("ui.compare.open")) return UICompareVerbs::compareOpen(context, request, caller);
    if (cmd == QLatin1String("ui.merge.open")) return UICompareVerbs::mergeOpen(context, request, caller);
    if (cmd == QLatin1String("ui.screenshot")) return UIWindowVerbs::screenshot(context, request);
    if (cmd == QLatin1String("ui.sheet.state")) return UIWindowVerbs::sheetState();
    if (cmd == QLatin1String("ui.viewtree")) return UIWindowVerbs::viewTree();
    return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
}

void UIVerbs::record(ModelContext* context, const QString& cmd, const ControlRequest& request, const QString& label,
                     const QElapsedTimer& started, const QByteArray& reply) {
    // Copied before the hop because the slot belongs to this thread: read inside the lambda, which
    // runs on the GUI thread, it would be that thread's own slot and not this caller.
    const std::optional<ControlCaller> caller = tUICaller;
    const AgentSource source = caller ? caller->source : AgentSource::localSocket;
    const QString name = caller ? caller->name : QStringLiteral("local socket");
    const QString connection = request.connection.value_or(QString());
    const QString workspace = request.workspace.value_or(QString());
    // Success is judged from the encoded reply, so the verbs need not report it separately; any
    // outcome other than "ok" is recorded as a failure with that text.
    const QString outcome = ControlReply::outcome(reply);
    const bool succeeded = outcome == QLatin1String("ok");
    // Read before the hop, so the time spent writing the audit entry is not counted as part of the
    // verb.
    const qint64 durationMS = started.elapsed();
    runOnMain([&] {
        AuditRecorder::recordAudit(context, source, name, cmd, connection, workspace, label, 0, 0, durationMS,
                                   succeeded, outcome);
    });
    AuditRecorder::debugCommand(cmd, connection, label, outcome, durationMS);
}

void UIVerbs::install(ControlService& service) {
    ModelContext* context = service.context();
    // The handler keeps the bare context pointer for every later request, so the context has to
    // outlive the handler.
    service.setHandler(ControlService::Verb::uiDispatch,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return dispatch(context, request, caller);
                       });
}
