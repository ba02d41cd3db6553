/*
 * Answers two log queries: one merges automation audit entries with the app's own events from the
 * library store, the other reads the connection log from a folder. Both first turn their filters
 * into a short label and pass the work as a function to recorded, which times it and writes one
 * audit entry. Request checks sit inside that function, so refusals are audited as well. Store
 * rows are read on the main thread, the connection log on its own queue.
 */
#include "automation/verbs/LogVerbs.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditRecorder.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlReply.h"
#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/control/MainHop.h"
#include "common/DebugLog.h"
#include "common/text/IsoDate.h"
#include "library/store/ModelContext.h"
#include "telemetry/activity/ActivityCategory.h"
#include "telemetry/activity/ActivityEvent.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

using LogJson = nlohmann::ordered_json;

// A duration reaches at most this far back.
constexpr double maximumSinceSeconds = 100.0 * 365.25 * 86400.0;

// Blanks and tabs only; line breaks stay.
QString trimBlanks(const QString& text) {
    // A text of blanks alone gives an empty one: the first loop runs start up to end, and the
    // second then has nothing to do.
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

// Does not trim, so a single blank counts as present. As since it is then refused by parseSince;
// as connection it is trimmed to nothing later and filters nothing.
bool presentText(const std::optional<QString>& value) { return value && !value->isEmpty(); }

// ASCII digits with at most one "." between digits.
bool plainNumber(QStringView text) {
    bool digitBefore = false;
    bool dot = false;
    bool digitAfterDot = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            if (dot)
                digitAfterDot = true;
            else
                digitBefore = true;
        } else if (c == QLatin1Char('.') && !dot && digitBefore) {
            dot = true;
        } else {
            return false;
        }
    }
    return digitBefore && (!dot || digitAfterDot);
}

QString sinceRefusal(const QString& since) {
    return QStringLiteral("could not read since \"") + since +
           QStringLiteral("\"; use an ISO-8601 date (2026-09-11T14:00:00Z) or a duration like 30m, 2h, 7d");
}

// A client on another machine is not shown hosts, users, statements and other clients' work.
bool onAnotherMachine(const ControlCaller& caller) { return caller.source == AgentSource::network || caller.isRemote; }

QString remoteRefusal(const QString& verb) {
    return verb + QStringLiteral(" is not available over the network; read the activity in Orvel on this computer");
}

// The recorded runner's steps, done by the verb itself: time, record, debug line.
QByteArray recorded(ModelContext* context, const ControlRequest& request, const ControlCaller& caller,
                    const QString& label, const std::function<QByteArray()>& body) {
    QElapsedTimer timer;
    timer.start();
    // The query runs before its own audit entry is written, so an activity list does not contain
    // the call that asked for it.
    const QByteArray reply = body();
    // The connection is recorded as sent, since these verbs use it as a filter and do not look it
    // up in the library.
    const QString connectionName = request.connection.value_or(QString());
    const QString outcome = ControlReply::outcome(reply);
    const bool succeeded = outcome == QLatin1String("ok");
    const qint64 durationMS = timer.elapsed();
    runOnMain([&] {
        AuditRecorder::recordAudit(context, caller.source, caller.name, request.cmd, connectionName, QString(), label,
                                   0, 0, durationMS, succeeded, outcome);
    });
    debugLog(LogCategory::app, [&]() -> QString {
        return QStringLiteral("control ") + request.cmd + QLatin1Char(' ') + connectionName + QLatin1Char(':') + label +
               QStringLiteral(" -> ") + outcome + QStringLiteral(" (") + QString::number(durationMS) +
               QStringLiteral("ms)");
    });
    return reply;
}

qint64 effectiveLimit(const std::optional<qint64>& asked, qint64 fallback, qint64 most) {
    // A limit out of range is pulled in, not refused: with a fallback of 100 and a most of 1000,
    // none gives 100, 0 gives 1 and 5000 gives 1000. The replies carry the limit that was used.
    return std::clamp<qint64>(asked.value_or(fallback), 1, most);
}

QString sourceText(const QString& sourceRaw) {
    if (sourceRaw == QLatin1String("network")) return QStringLiteral("network");
    if (sourceRaw == QLatin1String("mcp")) return QStringLiteral("mcp");
    // Any other stored value, an unknown one included, reads as the local socket.
    return QStringLiteral("local socket");
}

// Keeps the full time beside the finished JSON, because the text in the entry is written in whole
// seconds and would be too coarse to sort by.
struct Dated {
    QDateTime at;
    LogJson entry;
};

}  // namespace

namespace LogVerbs {

// Tries a full date and time, then a calendar day, then a duration counted back from now; an
// unreadable text gives no value, and the callers refuse it. "90m" is 90 * 60 = 5400 seconds, so
// the result lies 5,400,000 ms before now.
std::optional<QDateTime> parseSince(const QString& sent, const QDateTime& now) {
    const QString text = trimBlanks(sent);
    if (const auto at = IsoDate::parse(text)) return at;
    if (const auto day = IsoDate::parseCalendarDate(text)) return day;
    // A duration needs at least one digit and a unit. The test also keeps back() below from
    // running on an empty text.
    if (text.size() < 2) return std::nullopt;
    double unit = 0;
    // Lower case only, and m means minutes: "2h" is read, "2H" is refused.
    switch (text.back().unicode()) {
    case 's':
        unit = 1;
        break;
    case 'm':
        unit = 60;
        break;
    case 'h':
        unit = 3600;
        break;
    case 'd':
        unit = 86400;
        break;
    case 'w':
        unit = 604800;
        break;
    default:
        return std::nullopt;
    }
    const QStringView number = QStringView(text).chopped(1);
    if (!plainNumber(number)) return std::nullopt;
    bool ok = false;
    const double amount = number.toDouble(&ok);
    if (!ok || !std::isfinite(amount)) return std::nullopt;
    const double seconds = amount * unit;
    // Checked before the conversion to whole milliseconds, so the rounded value fits a qint64.
    // "36525d" is exactly the limit and passes; "36526d" is refused.
    if (!std::isfinite(seconds) || seconds > maximumSinceSeconds) return std::nullopt;
    // Rounded to milliseconds, so fractions count: "0.5s" goes back 500 ms.
    return now.addMSecs(-qint64(std::llround(seconds * 1000.0)));
}

// Shares its main keys with activityEntryJSON, so a client can read the merged list in one way;
// origin tells the two sorts apart. The command appears as action and the path as detail.
LogJson auditEntryJSON(const AgentAuditEntry& e) {
    LogJson j;
    j["at"] = IsoDate::formatSeconds(e.at()).toStdString();
    j["origin"] = "automation";
    j["source"] = sourceText(e.sourceRaw()).toStdString();
    j["caller"] = e.caller().toStdString();
    j["action"] = e.command().toStdString();
    j["detail"] = e.path().toStdString();
    j["connection"] = e.connectionName().toStdString();
    j["workspace"] = e.workspaceName().toStdString();
    j["bytes"] = e.bytes();
    j["fileCount"] = e.fileCount();
    j["durationMS"] = e.durationMS();
    j["succeeded"] = e.succeeded();
    j["outcome"] = e.outcome().toStdString();
    return j;
}

LogJson activityEntryJSON(const ActivityEvent& e) {
    LogJson j;
    j["at"] = IsoDate::formatSeconds(e.at()).toStdString();
    j["origin"] = "app";
    j["category"] = storedForm(e.category()).toStdString();
    j["action"] = e.action().toStdString();
    j["detail"] = e.detail().toStdString();
    j["connection"] = e.connectionName().toStdString();
    j["count"] = e.count();
    j["bytes"] = e.bytes();
    j["succeeded"] = e.succeeded();
    // The event stores a reason only for failures, so success is written as ok here to give the
    // key a value in both cases.
    j["outcome"] = e.succeeded() ? std::string("ok") : e.failureReason().toStdString();
    return j;
}

// Keys without a value are left out, not written as null. Times carry milliseconds here, unlike in
// the activity list.
LogJson connectionLogEntryJSON(const ConnectionLog::Entry& e) {
    LogJson j;
    j["at"] = IsoDate::formatMillis(e.at).toStdString();
    j["event"] = e.event.toStdString();
    j["server"] = e.server.toStdString();
    j["origin"] = e.origin.toStdString();
    if (e.address) j["address"] = e.address->toStdString();
    if (e.connection) j["connection"] = e.connection->toStdString();
    if (e.kind) j["kind"] = e.kind->toStdString();
    if (e.caller) j["caller"] = e.caller->toStdString();
    // Tests whether a result was logged, not whether it was good: a logged false is written too.
    if (e.ok) j["ok"] = *e.ok;
    if (e.durationMS) j["durationMS"] = *e.durationMS;
    if (e.waitedMS) j["waitedMS"] = *e.waitedMS;
    if (e.seconds) j["seconds"] = *e.seconds;
    if (e.error && !e.error->isEmpty()) j["error"] = e.error->toStdString();
    if (e.detail) j["detail"] = e.detail->toStdString();
    return j;
}

QByteArray activityList(ModelContext* context, const ControlRequest& request, const ControlCaller& caller) {
    // Worked out before the label, so the audit entry shows the limit in force and not the number
    // asked for.
    const qint64 limit = effectiveLimit(request.limit, 100, 1000);
    // The label uses the filters as sent, before they are checked, so a refused request shows in
    // the audit what was wrong with it.
    QStringList words;
    if (presentText(request.connection)) words << QStringLiteral("connection=") + *request.connection;
    if (presentText(request.since)) words << QStringLiteral("since=") + *request.since;
    if (request.failed.value_or(false)) words << QStringLiteral("failed");
    if (presentText(request.origin)) words << QStringLiteral("origin=") + *request.origin;
    words << QStringLiteral("limit=") + QString::number(limit);

    return recorded(context, request, caller, words.join(QLatin1Char(' ')), [&]() -> QByteArray {
        if (onAnotherMachine(caller)) return ControlReply::failure(remoteRefusal(request.cmd));
        // Both sources are read unless origin names one, which switches the other off. The name is
        // compared in lower case, so "App" works as well.
        bool audit = true;
        bool app = true;
        if (presentText(request.origin)) {
            const QString origin = request.origin->toLower();
            if (origin == QLatin1String("automation"))
                app = false;
            else if (origin == QLatin1String("app"))
                audit = false;
            else
                return ControlReply::failure(QStringLiteral("unknown origin \"") + *request.origin +
                                             QStringLiteral("\"; use automation, app, or omit it for both"));
        }
        std::optional<QDateTime> since;
        if (presentText(request.since)) {
            since = parseSince(*request.since, QDateTime::currentDateTimeUtc());
            if (!since) return ControlReply::failure(sinceRefusal(*request.since));
        }
        const bool failedOnly = request.failed.value_or(false);
        // Compared as a whole and with its case: "db" finds neither "DB" nor "db2". An empty name
        // means no filter.
        const QString connection = trimBlanks(request.connection.value_or(QString()));

        // The store's objects are read and turned into JSON on the main thread; only finished
        // values leave it.
        QList<Dated> rows = runOnMain([&] {
            QList<Dated> out;
            // Without a store the reply is still ok, with an empty list.
            if (context == nullptr) return out;
            const QList<SortDescriptor> newestFirst{{QStringLiteral("at"), false}};
            if (audit) {
                FetchDescriptor<AgentAuditEntry> d;
                d.predicate = [&](const AgentAuditEntry* e) {
                    // The bound is inclusive: a row from exactly the since moment is kept.
                    return (!since || e->at() >= *since) && (!failedOnly || !e->succeeded()) &&
                           (connection.isEmpty() || e->connectionName() == connection);
                };
                d.sortBy = newestFirst;
                // Each source is asked for the full limit, as the newest rows may all come from
                // one of them, and for one more to show that rows were left out. With a limit of
                // 100, up to 202 rows are sorted and 100 returned.
                d.limit = limit + 1;
                for (const AgentAuditEntry* e : context->fetch(d)) out.append({e->at(), auditEntryJSON(*e)});
            }
            if (app) {
                FetchDescriptor<ActivityEvent> d;
                d.predicate = [&](const ActivityEvent* e) {
                    return (!since || e->at() >= *since) && (!failedOnly || !e->succeeded()) &&
                           (connection.isEmpty() || e->connectionName() == connection);
                };
                d.sortBy = newestFirst;
                d.limit = limit + 1;
                for (const ActivityEvent* e : context->fetch(d)) out.append({e->at(), activityEntryJSON(*e)});
            }
            return out;
        });
        // Audit rows stay ahead of activity rows of the same moment.
        std::stable_sort(rows.begin(), rows.end(), [](const Dated& a, const Dated& b) { return a.at > b.at; });
        LogJson entries = LogJson::array();
        // Moves the JSON out of the rows but leaves the list its size, which truncated below still
        // needs.
        for (qsizetype i = 0; i < rows.size() && i < limit; ++i) entries.push_back(std::move(rows[i].entry));
        // Read before the array is moved into the reply, after which its size would be lost.
        const std::size_t count = entries.size();
        LogJson reply;
        reply["ok"] = true;
        reply["entries"] = std::move(entries);
        reply["count"] = count;
        reply["truncated"] = rows.size() > limit;
        reply["limit"] = limit;
        return ControlReply::encode(reply);
    });
}

QByteArray connectionLog(ModelContext* context, const ControlRequest& request, const ControlCaller& caller,
                         const QString& folder) {
    const qint64 limit = effectiveLimit(request.limit, 200, 2000);
    QStringList words;
    if (presentText(request.server)) words << QStringLiteral("server=") + *request.server;
    if (presentText(request.connection)) words << QStringLiteral("connection=") + *request.connection;
    if (presentText(request.event)) words << QStringLiteral("event=") + *request.event;
    if (presentText(request.since)) words << QStringLiteral("since=") + *request.since;
    if (request.failed.value_or(false)) words << QStringLiteral("failed");

    return recorded(context, request, caller, words.join(QLatin1Char(' ')), [&]() -> QByteArray {
        if (onAnotherMachine(caller)) return ControlReply::failure(remoteRefusal(request.cmd));
        ConnectionLog::Query query;
        // The cast loses nothing, as the limit is at most 2000 here.
        query.limit = int(limit);
        query.failedOnly = request.failed.value_or(false);
        if (presentText(request.since)) {
            query.since = parseSince(*request.since, QDateTime::currentDateTimeUtc());
            // An unreadable time is refused instead of ignored; otherwise the client would take
            // the whole log for the span it asked for.
            if (!query.since) return ControlReply::failure(sinceRefusal(*request.since));
        }
        if (presentText(request.event)) {
            query.event = ConnectionLog::eventFromName(*request.event);
            if (!query.event) {
                // The refusal lists the names from the log itself, so it stays right when an event
                // is added.
                QStringList names;
                for (const ConnectionLog::Event event : ConnectionLog::allEvents())
                    names << ConnectionLog::eventName(event);
                return ControlReply::failure(QStringLiteral("unknown event \"") + *request.event +
                                             QStringLiteral("\"; use one of ") + names.join(QStringLiteral(", ")));
            }
        }
        const QString server = trimBlanks(request.server.value_or(QString()));
        // Set only when something is left after trimming; an unset field means no filter, while an
        // empty text would be one.
        if (!server.isEmpty()) query.server = server;
        const QString connection = trimBlanks(request.connection.value_or(QString()));
        if (!connection.isEmpty()) query.connection = connection;

        ConnectionLog::ReadResult result;
        // Read on the log's own queue, so it takes turns with other work there. sync waits until
        // the block has run, so result is filled when the next line reads it.
        ConnectionLog::queue().sync([&] { result = ConnectionLog::read(folder, query); });
        LogJson entries = LogJson::array();
        for (const ConnectionLog::Entry& entry : std::as_const(result.entries))
            entries.push_back(connectionLogEntryJSON(entry));
        const std::size_t count = entries.size();
        LogJson reply;
        reply["ok"] = true;
        reply["entries"] = std::move(entries);
        reply["count"] = count;
        reply["truncated"] = result.truncated;
        reply["limit"] = limit;
        // Appears only when the read passed over something, so a client can tell that the list may
        // have gaps.
        if (result.skipped > 0) reply["skipped"] = result.skipped;
        return ControlReply::encode(reply);
    });
}

void install(ControlService& service) {
    ModelContext* context = service.context();
    service.setHandler(ControlService::Verb::activityList,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           return activityList(context, request, caller);
                       });
    service.setHandler(ControlService::Verb::connectionLog,
                       [context](const ControlRequest& request, const ControlCaller& caller) {
                           // The folder is asked for on each call, not kept from install;
                           // connectionLog itself takes it as a parameter and so can read any
                           // folder.
                           return connectionLog(context, request, caller, ConnectionLog::directory());
                       });
}

}  // namespace LogVerbs
