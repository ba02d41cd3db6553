// The web page verbs: the agent's way to the one hidden web page. The page keeps this user's
// saved logins, so the verbs serve MCP callers only, a network client needs its own right, and a
// network client never reads a page on a private or local address.
#include "automation/verbs/WebVerbs.h"

#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlService.h"
#include "automation/control/MainHop.h"
#include "automation/endpoints/mcp/NetworkClientAuth.h"
#include "automation/web/PrivateHost.h"
#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/text/UuidText.h"
#include "common/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <semaphore>

namespace {

using OJson = nlohmann::ordered_json;

const QString kWebConnection = QStringLiteral("web");

// Spaces, tabs and the other space separators; never line breaks.
bool webTrimmable(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString webTrimmed(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && webTrimmable(text.at(start))) ++start;
    while (end > start && webTrimmable(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

QByteArray pageFailureReply(const QString& message) {
    OJson reply;
    reply["ok"] = false;
    reply["error"] = message.toStdString();
    reply["url"] = WebVerbs::currentPageURL().toStdString();
    return ControlReply::encode(reply);
}

QByteArray pageReply(const WebPage::PageState& state) {
    OJson reply;
    reply["ok"] = true;
    reply["url"] = state.url.toStdString();
    reply["title"] = state.title.toStdString();
    reply["snapshot"] = state.snapshot.toStdString();
    reply["truncated"] = state.truncated;
    reply["refs"] = state.refs;
    return ControlReply::encode(reply);
}

// One audit entry and debug line of an acting verb; the path never carries what was typed.
void auditWebVerb(ModelContext* context, const ControlCaller& caller, const QString& cmd, const QString& path,
                  const QByteArray& reply, qint64 durationMS) {
    const QString outcome = ControlReply::outcome(reply);
    const bool succeeded = outcome == QLatin1String("ok");
    runOnMain([&] {
        AuditRecorder::recordAudit(context, AgentSource::mcp, caller.name, cmd, kWebConnection, QString(), path, 0, 0,
                                   durationMS, succeeded, outcome);
    });
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control ") + cmd + QLatin1Char(' ') + kWebConnection + QLatin1Char(':') + path +
               QStringLiteral(" -> ") + outcome + QStringLiteral(" (") + QString::number(durationMS) +
               QStringLiteral("ms)");
    });
}

// Runs the acting verb's page operation, then audits it under the path.
QByteArray auditedPageVerb(ModelContext* context, const ControlCaller& caller, const QString& cmd, const QString& path,
                           const WebVerbs::PageOperation& operation) {
    QElapsedTimer timer;
    timer.start();
    const QByteArray reply = WebVerbs::runPageVerb(operation);
    auditWebVerb(context, caller, cmd, path, reply, timer.elapsed());
    return reply;
}

bool absentOrEmpty(const std::optional<QString>& value) { return !value || value->isEmpty(); }

}  // namespace

void WebVerbs::install(ControlService& service) {
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::webVerbs,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return run(context, request, caller);
                       });
}

bool WebVerbs::noteWebCaller(const ControlCaller& caller) {
    return runOnMain([&] {
        if (!caller.isRemote) return false;
        const WebPage* page = WebPage::shared();
        if (page == nullptr) return false;
        const QString host = QUrl(page->currentUrl()).host();
        return !host.isEmpty() && PrivateHost::isPrivateHost(host);
    });
}

QString WebVerbs::currentPageURL() {
    return runOnMain([] {
        const WebPage* page = WebPage::shared();
        return page ? page->currentUrl() : QString();
    });
}

nlohmann::ordered_json WebVerbs::webConsoleMessages(qint64 limit) {
    return runOnMain([limit] {
        OJson messages = OJson::array();
        const WebPage* page = WebPage::shared();
        if (page == nullptr) return messages;
        const QList<WebPage::ConsoleMessage>& console = page->console();
        const qsizetype first = std::max<qsizetype>(0, console.size() - limit);
        for (qsizetype i = first; i < console.size(); ++i) {
            const WebPage::ConsoleMessage& m = console.at(i);
            OJson item;
            item["at"] = m.at.toUTC().toString(Qt::ISODate).toStdString();
            item["level"] = m.level.toStdString();
            item["text"] = m.text.toStdString();
            messages.push_back(std::move(item));
        }
        return messages;
    });
}

QByteArray WebVerbs::runPageVerb(const PageOperation& operation) {
    struct Shared {
        std::optional<WebPage::Outcome> outcome;
        std::binary_semaphore done{0};
    };
    auto shared = std::make_shared<Shared>();
    const auto start = [operation, shared] {
        const auto finish = [shared](const WebPage::Outcome& o) {
            if (shared->outcome) return;
            shared->outcome = o;
            shared->done.release();
        };
        WebPage* page = WebPage::shared();
        if (page == nullptr)
            return finish({std::nullopt, WebPage::Failure{WebPage::FailureKind::script,
                                                          QStringLiteral("the hidden web page is not available")}});
        try {
            operation(*page, finish);
        } catch (const std::exception& e) {
            finish({std::nullopt, WebPage::Failure{WebPage::FailureKind::script, QString::fromUtf8(e.what())}});
        }
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return ControlReply::failure(QStringLiteral("the hidden web page is not available"));
    if (QThread::currentThread() == app->thread()) {
        // Called on the GUI thread itself: the operation needs its event loop to end.
        start();
        QEventLoop loop;
        while (!shared->outcome) loop.processEvents(QEventLoop::WaitForMoreEvents);
    } else {
        if (MainHop::quitting()) return MainHop::quittingReply();
        queueCall(app, start);
        // No deadline: every page operation bounds its own waits.
        shared->done.acquire();
    }
    const WebPage::Outcome& outcome = *shared->outcome;
    if (outcome.failure) return pageFailureReply(outcome.failure->text);
    return pageReply(outcome.page.value_or(WebPage::PageState{}));
}

QByteArray WebVerbs::run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    const QString& cmd = request.cmd;
    if (caller.source != AgentSource::mcp)
        return ControlReply::failure(cmd + QStringLiteral(" is only available over MCP"));
    if (caller.isRemote && !caller.canUseWeb)
        return ControlReply::failure(
            cmd +
            QStringLiteral(" is not available to this client; the page runs with this user's saved logins. The "
                           "person can turn on \"Can use the web page\" for it in Settings > Automation > Clients"));
    const bool networkDriven = caller.isRemote;
    if (noteWebCaller(caller) && cmd != QLatin1String("web.navigate") && cmd != QLatin1String("web.close"))
        return ControlReply::failure(QStringLiteral("the page is on a private or local address, which a network client "
                                                    "may not read; navigate to a public site first"));

    if (cmd == QLatin1String("web.snapshot"))
        return runPageVerb([networkDriven](WebPage& page, WebPage::Done done) { page.snapshot(networkDriven, done); });

    if (cmd == QLatin1String("web.console")) {
        const qint64 limit = std::clamp<qint64>(request.limit.value_or(100), 1, 300);
        OJson reply;
        reply["ok"] = true;
        reply["messages"] = webConsoleMessages(limit);
        reply["count"] = reply["messages"].size();
        return ControlReply::encode(reply);
    }

    if (cmd == QLatin1String("web.close")) {
        runOnMain([] {
            if (WebPage* page = WebPage::shared()) page->close();
        });
        OJson reply;
        reply["ok"] = true;
        reply["closed"] = true;
        return ControlReply::encode(reply);
    }

    if (cmd == QLatin1String("web.navigate")) {
        const QString text = webTrimmed(request.url.value_or(QString()));
        if (text.isEmpty()) return ControlReply::failure(QStringLiteral("missing url"));
        const QUrl url(text, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            url.host().isEmpty())
            return ControlReply::failure(QStringLiteral("url must be an http or https URL with a host; got ") + text);
        const QString absolute = url.toString(QUrl::FullyEncoded);
        QElapsedTimer timer;
        timer.start();
        const bool allowsPrivate =
            !networkDriven && appGroupDefaults().boolValue(QStringLiteral("mcp.web.allowsPrivateHosts"));
        if (!allowsPrivate && PrivateHost::isPrivateHost(url.host())) {
            const QByteArray reply = ControlReply::failure(PrivateHost::privateHostRefusal(url, networkDriven));
            auditWebVerb(context, caller, cmd, absolute, reply, timer.elapsed());
            return reply;
        }
        return auditedPageVerb(context, caller, cmd, absolute,
                               [absolute, networkDriven](WebPage& page, WebPage::Done done) {
                                   page.navigate(absolute, networkDriven, done);
                               });
    }

    if (cmd == QLatin1String("web.click") || cmd == QLatin1String("web.type") || cmd == QLatin1String("web.select")) {
        if (absentOrEmpty(request.ref)) return ControlReply::failure(QStringLiteral("missing ref"));
        const QString ref = *request.ref;
        if (cmd == QLatin1String("web.type") && !request.text)
            return ControlReply::failure(QStringLiteral("missing text"));
        if (cmd == QLatin1String("web.select") && !request.value)
            return ControlReply::failure(QStringLiteral("missing value"));
        const bool submit = request.submit.value_or(false);
        QString path = ref + QStringLiteral(" on ") + currentPageURL();
        if (cmd == QLatin1String("web.type") && submit) path += QStringLiteral(" (submit)");
        if (cmd == QLatin1String("web.click"))
            return auditedPageVerb(context, caller, cmd, path, [ref, networkDriven](WebPage& page, WebPage::Done done) {
                page.click(ref, networkDriven, done);
            });
        if (cmd == QLatin1String("web.type")) {
            const QString text = *request.text;
            return auditedPageVerb(context, caller, cmd, path,
                                   [ref, text, submit, networkDriven](WebPage& page, WebPage::Done done) {
                                       page.fill(ref, text, submit, networkDriven, done);
                                   });
        }
        const QString value = *request.value;
        return auditedPageVerb(context, caller, cmd, path,
                               [ref, value, networkDriven](WebPage& page, WebPage::Done done) {
                                   page.select(ref, value, networkDriven, done);
                               });
    }

    if (cmd == QLatin1String("web.press")) {
        if (absentOrEmpty(request.key)) return ControlReply::failure(QStringLiteral("missing key"));
        const QString key = *request.key;
        const QString path = key + QStringLiteral(" on ") + currentPageURL();
        return auditedPageVerb(context, caller, cmd, path, [key, networkDriven](WebPage& page, WebPage::Done done) {
            page.press(key, networkDriven, done);
        });
    }

    if (cmd == QLatin1String("web.back")) {
        const QString path = currentPageURL();
        return auditedPageVerb(context, caller, cmd, path,
                               [networkDriven](WebPage& page, WebPage::Done done) { page.back(networkDriven, done); });
    }

    return ControlReply::failure(QStringLiteral("unknown command: ") + cmd);
}

bool WebVerbs::setWebClient(bool allowed, const QUuid& clientID) {
    return NetworkClientAuth::setClientListed(NetworkClientAuth::webClientsKey, allowed, clientID);
}
