#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/web/WebPage.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <functional>

class ControlService;
class ModelContext;

// The web page verbs, which drive the one hidden web page for MCP callers. Each acting verb
// writes its own audit entry into the service's context.
namespace WebVerbs {

// Puts run in as the handler of the web verbs.
void install(ControlService& service);
QByteArray run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
// GUI thread (hops there): true for a network caller whose page is on a private or local host.
bool noteWebCaller(const ControlCaller& caller);
// Runs one page operation on the GUI thread and waits for it; the page reply, or the failure
// with the page's URL read after it.
using PageOperation = std::function<void(WebPage& page, WebPage::Done done)>;
QByteArray runPageVerb(const PageOperation& operation);
// The newest `limit` console messages, oldest first, as reply objects (hops to the GUI thread).
nlohmann::ordered_json webConsoleMessages(qint64 limit);
// The page's current absolute URL, "" without a page (hops to the GUI thread).
QString currentPageURL();
// Grants or withdraws a network client's right to the page ("automation.webClients").
bool setWebClient(bool allowed, const QUuid& clientID);

}  // namespace WebVerbs
