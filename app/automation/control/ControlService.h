#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/web/WebPage.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

class ModelContext;

// The one way into automation: decodes a request, settles the caller, tags the thread for the
// connection log, runs exactly one verb and answers one JSON reply. Called on the endpoint's own
// thread; several endpoints may call it at once.
class ControlService {
public:
    using Request = ControlRequest;
    using StageFile = ControlRequest::StageFile;
    using Caller = ControlCaller;
    using Candidate = ControlCandidate;

    // The verb handlers of the table, in the order the table compares them.
    enum class Verb {
        secretList,
        secretGet,
        query,
        connectionList,
        connectionCreate,
        workspaceList,
        credentialList,
        tunnelList,
        connectionLog,
        activityList,
        workspaceCreate,
        credentialCreate,
        connectionMove,
        connectionCredential,
        tunnelCreate,
        connectionTunnel,
        workspaceIcon,
        secretSet,
        requestVerbs,
        hostTrust,
        fsDiff,
        stageVerbs,
        fileVerbs,
        noteVerbs,
        sshExec,
        webVerbs,
        uiDispatch,
    };
    using Handler = std::function<QByteArray(const ControlRequest&, const ControlCaller&)>;

    // `context`: the library store's main context that recorded verbs write the audit log into;
    // none records nothing.
    explicit ControlService(ModelContext* context = nullptr);

    // `caller` as an endpoint built it; `clientName` the control socket's name of its client.
    QByteArray handle(const QByteArray& request, const std::optional<ControlCaller>& caller,
                      const std::optional<QString>& clientName);

    // Puts a verb's handler in; a verb without one answers that it is not available yet.
    void setHandler(Verb verb, Handler handler);

    ModelContext* context() const { return context_; }

    // The web page verbs, which drive the one hidden web page for MCP callers. Each acting verb
    // writes its own audit entry into `context`.
    static const QSet<QString>& webVerbNames();
    // The verbs the dispatcher's own table answers (ping and mcp.token included), web and window
    // verbs apart.
    static QStringList socketVerbNames();
    static QByteArray webVerbs(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
    // Puts webVerbs in as the handler of the web verbs.
    void installWebVerbs();
    // GUI thread (hops there): true for a network caller whose page is on a private or local host.
    static bool noteWebCaller(const ControlCaller& caller);
    // Runs one page operation on the GUI thread and waits for it; the page reply, or the
    // failure with the page's URL read after it.
    using PageOperation = std::function<void(WebPage& page, WebPage::Done done)>;
    static QByteArray runPageVerb(const PageOperation& operation);
    // The newest `limit` console messages, oldest first, as reply objects (hops to the GUI thread).
    static nlohmann::ordered_json webConsoleMessages(qint64 limit);
    // The page's current absolute URL, "" without a page (hops to the GUI thread).
    static QString currentPageURL();
    // Grants or withdraws a network client's right to the page ("automation.webClients").
    static bool setWebClient(bool allowed, const QUuid& clientID);

    // The stage verbs, through which a client fills a private folder on this computer that the
    // file verbs can read. They run one at a time and write their own audit entries.
    static QByteArray stageVerbs(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
    static QByteArray stagePut(ModelContext* context, const ControlRequest& request, const QString& owner,
                               const ControlCaller& caller);
    void installStageVerbs();
    // Grants or withdraws a network client's right to upload ("automation.uploadClients").
    static bool setCanUpload(bool allowed, const QUuid& clientID);

    // The file verbs on a library connection's remote store; each writes its own audit entry.
    static QByteArray fileVerbs(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
    void installFileVerbs();

    // ssh.exec: one command line, without a terminal, on the server of an SSH or SFTP connection;
    // writes its own audit entries and the day's command transcript.
    static QByteArray sshExec(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
    void installExecVerb();
    // fs.diff: two sides, on this computer or on connections, answered with the comparison's
    // summary and a unified patch cut to a byte budget; writes its own audit entry.
    static QByteArray fsDiff(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
    void installDiffVerb();

    // The window verbs: the caller gate, the routing table and the recorder. Endpoint threads
    // only; `context` is the library's main context the lookups and audit entries use.
    static QByteArray uiDispatch(ModelContext* context, const ControlRequest& request,
                                 const std::optional<ControlCaller>& caller);
    void installUIVerbs();

private:
    QByteArray dispatch(const ControlRequest& request, const ControlCaller& caller, bool named);
    QByteArray run(Verb verb, const ControlRequest& request, const ControlCaller& caller);
    QByteArray mcpToken(const ControlCaller& caller, bool named);

    ModelContext* context_ = nullptr;
    QHash<int, Handler> handlers_;
};
