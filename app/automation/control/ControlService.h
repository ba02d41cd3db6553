#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/VerbCatalogue.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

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

    // The handler families of the verb catalogue; each family's install function puts its handler in.
    using Verb = VerbCatalogue::Family;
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

    // The catalogue's verbs of one surface, by name (ping and mcp.token among the socket's).
    static QStringList socketVerbNames();
    static const QSet<QString>& webVerbNames();
    // Whether the dispatcher can read the audit label from that request key.
    static bool readsAuditLabel(const char* key);
    // Whether a family has a handler put in.
    bool hasHandler(Verb verb) const;

private:
    QByteArray dispatch(const ControlRequest& request, const ControlCaller& caller, bool named);
    QByteArray run(Verb verb, const ControlRequest& request, const ControlCaller& caller);
    QByteArray mcpToken(const ControlCaller& caller, bool named);

    ModelContext* context_ = nullptr;
    QHash<int, Handler> handlers_;
};
