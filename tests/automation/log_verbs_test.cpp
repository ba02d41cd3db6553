// activity.list and connection.log through the dispatcher: limits, origins, since in its date and
// duration forms (and the refusals of every other number), filters, merge order, entry shapes,
// readers that a FIFO cannot block, network callers refused, and one audit entry per call.

#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/LogVerbs.h"
#include "common/text/IsoDate.h"
#include "telemetry/activity/ActivityEvent.h"
#include "telemetry/ConnectionLog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace log_verbs_test {

namespace {

using Json = nlohmann::json;

// Begins with the closing quote, so an expected refusal is the opening text, the since value as it
// was sent, and this tail. Both verbs are checked against the same wording.
const std::string sinceTail = "\"; use an ISO-8601 date (2026-09-11T14:00:00Z) or a duration like 30m, 2h, 7d";

// A caller passed to handle() ready-made. The tests that need another source change just that
// field, so isRemote and clientID stay set.
ControlCaller networkCaller() {
    ControlCaller c;
    c.name = QStringLiteral("remote");
    c.source = AgentSource::network;
    c.isRemote = true;
    c.clientID = QUuid::createUuid();
    return c;
}

// Each test gets its own store and its own log folder. Rows go in through audit(), activity() and
// logEntry(), requests go through ControlService::handle() as JSON bytes, and the checks read the
// JSON reply and the audit entry that call() moves into `recorded`.
class LogVerbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Only the path is set here; the folder is not created. One test relies on it being absent
        // at its first request, and the FIFO test creates it itself.
        m_logDir = m_dir.filePath(QStringLiteral("logs"));
        m_container = storetest::open(storetest::tempStorePath(QStringLiteral("log-verbs")));
        m_context = m_container->mainContext();
        m_service = std::make_unique<ControlService>(m_context);
        // Installed before the setHandler call below, so that the test's own handler for
        // connection.log is the one that stays in place.
        LogVerbs::install(*m_service);
        // The log folder of the test instead of the process's.
        m_service->setHandler(ControlService::Verb::connectionLog,
                              [this](const ControlRequest& r, const ControlCaller& c) {
                                  return LogVerbs::connectionLog(m_context, r, c, m_logDir);
                              });
        // Taken once, before any request, so the moment a request measures from is slightly later.
        // Rows therefore sit well away from the bounds under test: with since 90m the nearest rows
        // are one and two hours old.
        m_now = QDateTime::currentDateTimeUtc();
    }

    // Writes a "query" row with 3 bytes, 1 file and 12 ms, the numbers the shape test expects
    // back. The command matters: call() removes entries named after the two verbs, so a row
    // written under those names would vanish.
    void audit(const QDateTime& at, const QString& connection = {}, bool succeeded = true,
               const QString& source = QStringLiteral("localSocket")) {
        auto* e = new AgentAuditEntry(AgentSource::localSocket, QStringLiteral("agent"), QStringLiteral("query"),
                                      connection, QStringLiteral("ws"), QStringLiteral("select 1"), 3, 1, 12, succeeded,
                                      succeeded ? QStringLiteral("ok") : QStringLiteral("denied"));
        e->setAt(at);
        // Overwrites the source given to the constructor with raw text, which lets a test store a
        // word such as "cli" that differs from the enum's own.
        e->setSourceRaw(source);
        m_context->insert(e);
        // save() gives back an error that tests false on success. The ASSERT leaves only this
        // helper; the calling test goes on with the failure recorded.
        ASSERT_FALSE(m_context->save());
    }
    // The app's counterpart of audit(): an upload of 10 bytes with count 1. The category is raw
    // text, so a test can store a word that is not expected back in the reply.
    void activity(const QDateTime& at, const QString& connection = {}, bool succeeded = true,
                  const QString& category = QStringLiteral("transfer"), const QString& reason = {}) {
        auto* e = new ActivityEvent();
        e->setId(QUuid::createUuid());
        e->setAt(at);
        e->setCategoryRaw(category);
        e->setAction(QStringLiteral("upload"));
        e->setDetail(QStringLiteral("a.txt"));
        e->setConnectionName(connection);
        e->setCount(1);
        e->setBytes(10);
        e->setSucceeded(succeeded);
        e->setFailureReason(reason);
        m_context->insert(e);
        ASSERT_FALSE(m_context->save());
    }

    // One call; the verb's own audit entry is taken out of the store into `recorded`, so that
    // later calls list only the rows the test wrote.
    Json call(const Json& request, const std::optional<ControlCaller>& caller = std::nullopt) {
        // Exactly one of the last two arguments is set: the given caller, or the text "cli[3]" for
        // a local call.
        const QByteArray reply =
            m_service->handle(QByteArray::fromStdString(request.dump()), caller,
                              caller ? std::nullopt : std::optional<QString>(QStringLiteral("cli[3]")));
        // Runs over the fetched list, so removing entries from the context does not disturb the
        // loop. The rows of audit() have another command and stay.
        for (AgentAuditEntry* e : m_context->fetch<AgentAuditEntry>()) {
            if (e->command() != QLatin1String("activity.list") && e->command() != QLatin1String("connection.log"))
                continue;
            // The entry's path lands in `label`; for these verbs it holds the summary of the
            // request's filters. The fields are copied before the entry is removed.
            recorded.append({e->command(), e->connectionName(), e->path(), e->outcome()});
            m_context->remove(e);
        }
        // EXPECT instead of ASSERT, because ASSERT needs a function that returns void.
        EXPECT_FALSE(m_context->save());
        // With exceptions off, a reply that is not JSON becomes a discarded value. Calling value()
        // or at() on it then throws, which fails the test at the check.
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    Json activityList(Json request = Json::object()) {
        request["cmd"] = "activity.list";
        return call(request);
    }
    static std::string error(const Json& reply) { return reply.value("error", std::string("<none>")); }

    // The entry's own moment is also handed to write() and picks the day file. An entry dated five
    // days back thus lands in the file that ConnectionLog::fileName() names for that day.
    void logEntry(const ConnectionLog::Entry& entry) {
        const auto encoded = ConnectionLog::encode(entry);
        ASSERT_TRUE(encoded);
        ConnectionLog::write(m_logDir, *encoded, entry.at);
    }
    // Leaves ok, error, detail, connection and address unset. Unset differs from empty in the
    // reply: an unset detail has no key, while an empty one is sent as "".
    ConnectionLog::Entry entry(const QDateTime& at, const QString& event = QStringLiteral("login"),
                               const QString& server = QStringLiteral("db.internal:22")) {
        ConnectionLog::Entry e;
        e.at = at;
        e.event = event;
        e.server = server;
        e.origin = QStringLiteral("app");
        return e;
    }
    Json connectionLog(Json request = Json::object()) {
        request["cmd"] = "connection.log";
        return call(request);
    }

    // What is kept of one audit entry; outcome is "ok" or the text of the refusal.
    struct Recorded {
        QString command, connection, label, outcome;
    };
    // Grows by one for each call() and is not cleared within a test, so an index is the number of
    // the call, counted from 0.
    QList<Recorded> recorded;
    // Members are destroyed in reverse order: the service goes first, then the container whose
    // context it uses, and the folder last.
    QTemporaryDir m_dir;
    QString m_logDir;
    std::unique_ptr<ModelContainer> m_container;
    ModelContext* m_context = nullptr;
    std::unique_ptr<ControlService> m_service;
    QDateTime m_now;
};

}  // namespace

// parseSince() takes the current moment as an argument, so a fixed one makes the results exact to
// the millisecond.
TEST(ParseSince, DurationsAndDates) {
    const QDateTime now(QDate(2026, 9, 11), QTime(14, 0), QTimeZone::utc());
    struct Case {
        QString text;
        std::optional<QDateTime> at;
    };
    // 90m and 1.5h both give 5400 seconds back, and 0s gives the moment itself. Spaces and tabs
    // around the text are ignored. An offset is applied: 16:00 at +02:00 is 14:00 UTC. 36525 days
    // is accepted, while 40000 days is among the refusals below.
    const Case cases[] = {
        {QStringLiteral("90m"), now.addSecs(-5400)},
        {QStringLiteral("1.5h"), now.addSecs(-5400)},
        {QStringLiteral("0s"), now},
        {QStringLiteral("2w"), now.addDays(-14)},
        {QStringLiteral("7d"), now.addDays(-7)},
        {QStringLiteral("\t 30m "), now.addSecs(-1800)},
        {QStringLiteral("36525d"), now.addSecs(-qint64(36525) * 86400)},
        {QStringLiteral("2026-09-11"), QDateTime(QDate(2026, 9, 11), QTime(0, 0), QTimeZone::utc())},
        {QStringLiteral("2026-09-11T14:00:00Z"), now},
        {QStringLiteral("2026-09-11T14:00:00.250Z"), now.addMSecs(250)},
        {QStringLiteral("2026-09-11T16:00:00+02:00"), now},
    };
    for (const Case& c : cases) EXPECT_EQ(LogVerbs::parseSince(c.text, now), c.at) << c.text.toStdString();

    // A general number parser such as strtod would take 1e3, inf, nan, +5 and 0x10, so these rows
    // pin a narrower grammar: digits, optionally a point with digits on both sides, then a
    // lower-case unit with no space between. A newline is not trimmed, unlike a space or tab, and
    // a time without a zone is refused. The last three literals join into one number of several
    // hundred digits.
    for (
        const char* refused :
        {"30M",
         "-2h",
         "h",
         "3 h",
         "5",
         "   ",
         "soon",
         "",
         "1e3s",
         "inf",
         "nan",
         "infs",
         "nanm",
         "1e400d",
         "+5m",
         "0x10m",
         "40000d",
         "1.s",
         ".5h",
         "1..5h",
         "1.2.3h",
         "5m\n",
         "\n5m",
         "2026-09-11T14:00:00",
         "1,5h",
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "9999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999"
         "99999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999999s"})
        EXPECT_EQ(LogVerbs::parseSince(QString::fromUtf8(refused), now), std::nullopt) << refused;
    // Digits of other scripts are no digits here.
    EXPECT_EQ(LogVerbs::parseSince(QStringLiteral("１０m"), now), std::nullopt);
    // QChar::isDigit() is true for these characters too, so a check built on it would accept them.
    EXPECT_EQ(LogVerbs::parseSince(QStringLiteral("١٠m"), now), std::nullopt);
    // A NUL between the digit and the unit. It is inserted into a QString because the fromUtf8()
    // call of the loop above would stop at the NUL and test just "5".
    EXPECT_EQ(LogVerbs::parseSince(QString(QStringLiteral("5m")).insert(1, QChar(0)), now), std::nullopt);
}

// 1001 rows are one more than the largest page, so every case below is truncated, even the one cut
// to 1000. They are inserted directly to need one save instead of 1001.
TEST_F(LogVerbsTest, ActivityLimits) {
    for (int i = 0; i < 1001; ++i) {
        auto* e = new ActivityEvent();
        e->setId(QUuid::createUuid());
        e->setAt(m_now.addSecs(-i));
        e->setCategoryRaw(QStringLiteral("file"));
        m_context->insert(e);
    }
    ASSERT_FALSE(m_context->save());
    struct Case {
        Json limit;
        int effective;
    };
    // A null limit stands for leaving the key out. Values below 1 are raised to 1 and values above
    // 1000 lowered to 1000; neither is refused.
    const Case cases[] = {{nullptr, 100}, {0, 1}, {-5, 1}, {5000, 1000}, {7, 7}};
    for (const Case& c : cases) {
        Json request = Json::object();
        if (!c.limit.is_null()) request["limit"] = c.limit;
        const Json reply = activityList(request);
        EXPECT_EQ(reply.value("limit", -1), c.effective) << c.limit;
        EXPECT_EQ(reply.value("count", -1), c.effective) << c.limit;
        EXPECT_EQ(reply.at("entries").size(), size_t(c.effective)) << c.limit;
        EXPECT_EQ(reply.value("truncated", false), true) << c.limit;
    }
    // The audit entry notes the limit in effect, not the one sent: call 0 sent none and call 3
    // sent 5000.
    EXPECT_EQ(recorded.at(0).label, QStringLiteral("limit=100"));
    EXPECT_EQ(recorded.at(3).label, QStringLiteral("limit=1000"));
}

TEST_F(LogVerbsTest, ActivityOriginsAndSince) {
    // Five rows: audits 1 hour and 13 days old, app events 2 hours and 15 days old, and one app
    // event an hour ahead. The counts below follow from these.
    audit(m_now.addSecs(-3600));
    activity(m_now.addSecs(-2 * 3600));
    audit(m_now.addDays(-13));
    activity(m_now.addDays(-15));
    activity(m_now.addSecs(3600));  // written after the request's moment
    // A refusal has no count and gives -1, so it cannot pass for a request that matched nothing.
    const auto count = [&](const Json& request) { return activityList(request).value("count", -1); };

    // The origin ignores case but is not trimmed: " app" is refused below. An empty text means
    // both origins.
    EXPECT_EQ(count({{"origin", "APP"}}), 3);
    EXPECT_EQ(count({{"origin", "Automation"}}), 2);
    EXPECT_EQ(count({{"origin", ""}}), 5);
    EXPECT_EQ(error(activityList({{"origin", " app"}})),
              "unknown origin \" app\"; use automation, app, or omit it for both");
    // With two bad values the origin is the one reported, so it is checked before since.
    EXPECT_EQ(error(activityList({{"origin", "apps"}, {"since", "soon"}})),
              "unknown origin \"apps\"; use automation, app, or omit it for both");

    // 90 minutes back reaches the row of one hour but not that of two, and the row ahead of now
    // counts too, which makes 2. Two weeks drop only the row of 15 days. 0s leaves the row ahead
    // alone, as since has no upper bound.
    EXPECT_EQ(count({{"since", "90m"}}), 2);
    EXPECT_EQ(count({{"since", "1.5h"}}), 2);
    EXPECT_EQ(count({{"since", "2w"}}), 4);
    EXPECT_EQ(count({{"since", "0s"}}), 1);
    EXPECT_EQ(count({{"since", ""}}), 5);
    for (const char* bad : {"30M", "-2h", "h", "3 h", "5", "   ", "soon", "1e3s", "inf", "nan", "1e400d", "+5m",
                            "0x10m", "40000d", "2026-09-11T14:00:00"})
        EXPECT_EQ(error(activityList({{"since", bad}})), std::string("could not read since \"") + bad + sinceTail)
            << bad;
    // The refusal quotes the full-width digits back unchanged as UTF-8.
    EXPECT_EQ(error(activityList({{"since", "１０m"}})), "could not read since \"１０m" + sinceTail);
}

// A bare date means midnight UTC. The row at midnight is included and the one a second earlier is
// not; with the row a second later that makes 2.
TEST_F(LogVerbsTest, ActivitySinceDatesIncludeTheirLowerBound) {
    const QDate today = m_now.date();
    const QDateTime midnight(today, QTime(0, 0), QTimeZone::utc());
    activity(midnight);
    activity(midnight.addSecs(-1));
    audit(midnight.addSecs(1));
    const QString day = today.toString(Qt::ISODate);
    EXPECT_EQ(activityList({{"since", day.toStdString()}}).value("count", -1), 2);
    EXPECT_EQ(activityList({{"since", IsoDate::formatSeconds(midnight).toStdString()}}).value("count", -1), 2);
    // Moves the bound to 250 ms past midnight, which drops the midnight row. If the fraction were
    // cut off, the count would still be 2.
    EXPECT_EQ(activityList({{"since", IsoDate::formatMillis(midnight.addMSecs(250)).toStdString()}}).value("count", -1),
              1);
}

// The first two rows share a moment and a connection and both failed. The other two succeeded, so
// `failed` drops them whatever the connection filter does.
TEST_F(LogVerbsTest, ActivityFiltersMergeAndShapes) {
    const QDateTime at = m_now.addSecs(-60);
    audit(at, QStringLiteral("prod"), false, QStringLiteral("cli"));
    activity(at, QStringLiteral("prod"), false, QStringLiteral("misc"));
    activity(at.addSecs(-1), QStringLiteral("prod2"));
    audit(at.addSecs(-2), QStringLiteral(" prod "));

    const Json reply = activityList({{"connection", " prod "}, {"failed", true}});
    ASSERT_EQ(reply.value("count", -1), 2) << reply.dump();
    // Equal moments: the audit row first.
    const Json auditRow = reply.at("entries").at(0);
    const Json appRow = reply.at("entries").at(1);
    EXPECT_EQ(auditRow.at("origin"), "automation");
    // The default JSON object keeps its keys sorted, so comparing dumps does not depend on
    // insertion order, yet fails on an extra or missing key. The source stored as "cli" is shown
    // as "local socket".
    EXPECT_EQ(auditRow.dump(), Json({{"action", "query"},
                                     {"at", IsoDate::formatSeconds(at).toStdString()},
                                     {"bytes", 3},
                                     {"caller", "agent"},
                                     {"connection", "prod"},
                                     {"detail", "select 1"},
                                     {"durationMS", 12},
                                     {"fileCount", 1},
                                     {"origin", "automation"},
                                     {"outcome", "denied"},
                                     {"source", "local socket"},
                                     {"succeeded", false},
                                     {"workspace", "ws"}})
                                   .dump());
    // The stored category "misc" is shown as "file", and the event's id is not part of the entry.
    EXPECT_EQ(appRow.dump(), Json({{"action", "upload"},
                                   {"at", IsoDate::formatSeconds(at).toStdString()},
                                   {"bytes", 10},
                                   {"category", "file"},
                                   {"connection", "prod"},
                                   {"count", 1},
                                   {"detail", "a.txt"},
                                   {"origin", "app"},
                                   {"outcome", ""},
                                   {"succeeded", false}})
                                 .dump());
    const Recorded last = recorded.last();
    // The filter matched the trimmed name, but the audit entry keeps the text as sent. Hence the
    // two spaces before "failed" below: one belongs to the value, one separates the parts.
    EXPECT_EQ(last.connection, QStringLiteral(" prod "));
    EXPECT_EQ(last.label, QStringLiteral("connection= prod  failed limit=100"));
    // A connection of blanks alone is no filter, so all four rows come back.
    EXPECT_EQ(activityList({{"connection", "  "}}).value("count", -1), 4);
}

TEST_F(LogVerbsTest, ActivityTruncation) {
    audit(m_now.addSecs(-10), QStringLiteral("t"));
    audit(m_now.addSecs(-20), QStringLiteral("t"));
    Json reply = activityList({{"limit", 2}, {"connection", "t"}});
    EXPECT_EQ(reply.value("count", -1), 2);
    // The default given to value() is the opposite of what is expected, so a reply without the key
    // fails as well. The other checks of a flag follow the same pattern.
    EXPECT_EQ(reply.value("truncated", true), false);
    audit(m_now.addSecs(-30), QStringLiteral("t"));
    reply = activityList({{"limit", 2}, {"connection", "t"}});
    EXPECT_EQ(reply.value("count", -1), 2);
    EXPECT_EQ(reply.value("truncated", false), true);
    EXPECT_EQ(reply.value("limit", -1), 2);
}

TEST_F(LogVerbsTest, NetworkCallersAreRefusedAndRecorded) {
    audit(m_now.addSecs(-10));
    logEntry(entry(m_now.addSecs(-10)));
    for (const char* verb : {"activity.list", "connection.log"}) {
        const Json refused = call({{"cmd", verb}}, networkCaller());
        EXPECT_EQ(error(refused),
                  std::string(verb) +
                      " is not available over the network; read the activity in Orvel on this computer");
        // The source is now mcp, but the caller is still remote, and it is refused all the same.
        ControlCaller mcpRemote = networkCaller();
        mcpRemote.source = AgentSource::mcp;
        EXPECT_EQ(call({{"cmd", verb}}, mcpRemote).value("ok", true), false) << verb;
        const Json local = call({{"cmd", verb}});
        EXPECT_EQ(local.value("ok", false), true) << verb;
        // The one row written at the start. The entries of the refused calls do not show, because
        // call() has taken them out.
        EXPECT_EQ(local.value("count", -1), 1) << verb;
    }
    // Two verbs with three calls each: a refused call leaves its audit entry like any other. Index
    // 0 is the first refusal and index 2 the local activity.list.
    ASSERT_EQ(recorded.size(), 6);
    EXPECT_TRUE(recorded.at(0).outcome.startsWith(QStringLiteral("activity.list is not available over the network")));
    EXPECT_EQ(recorded.at(2).outcome, QStringLiteral("ok"));
}

// An endpoint thread: the store is read and the audit entry written through the GUI thread.
TEST_F(LogVerbsTest, FromAnEndpointThread) {
    audit(m_now.addSecs(-10));
    activity(m_now.addSecs(-20));
    logEntry(entry(m_now.addSecs(-10)));
    QByteArray activityReply;
    QByteArray logReply;
    // Tells the loop below when to stop. Joining at once would hang the test: the endpoint waits
    // for work on the GUI thread, which runs only while this thread processes events.
    std::atomic<bool> done{false};
    std::thread endpoint([&] {
        // Calls handle() directly, because call() would touch the context and `recorded` from this
        // thread. The audit entries of the two calls therefore stay in the store.
        activityReply = m_service->handle(R"({"cmd":"activity.list"})", std::nullopt, QStringLiteral("cli[4]"));
        logReply = m_service->handle(R"({"cmd":"connection.log"})", std::nullopt, QStringLiteral("cli[4]"));
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    endpoint.join();
    // Read after join(), when the endpoint has finished writing. The count is 2, so the call did
    // not list its own audit entry.
    EXPECT_EQ(Json::parse(activityReply.toStdString()).value("count", -1), 2);
    EXPECT_EQ(Json::parse(logReply.toStdString()).value("count", -1), 1);
    EXPECT_EQ(m_context->fetch<AgentAuditEntry>().size(), 3);  // the row written above and both calls
}

// Four entries, oldest first in the code and newest first in the replies: index 3 is `failed`, 2
// is `held`, 1 is `plain` and 0 is `fine`.
TEST_F(LogVerbsTest, ConnectionLogFilters) {
    ConnectionLog::Entry failed = entry(m_now.addSecs(-60), QStringLiteral("login"), QStringLiteral("DB.internal:22"));
    failed.ok = false;
    failed.error = QString();
    failed.connection = QStringLiteral("x");
    logEntry(failed);
    ConnectionLog::Entry held = entry(m_now.addSecs(-50), QStringLiteral("heldOff"), QStringLiteral("web:22"));
    // Marked ok, and still expected under the `failed` filter: a heldOff event counts as failed
    // whatever its ok says.
    held.ok = true;
    held.detail = QString();
    logEntry(held);
    ConnectionLog::Entry plain = entry(m_now.addSecs(-40), QStringLiteral("lease"), QStringLiteral("other:22"));
    // "db" appears in the address alone, which shows that the server filter searches the address
    // too.
    plain.address = QStringLiteral("10.0.0.1 (edb.lan)");
    logEntry(plain);
    ConnectionLog::Entry fine = entry(m_now.addSecs(-30));
    fine.ok = true;
    fine.connection = QStringLiteral("y");
    // An error text on an entry that is ok. It is sent in the reply but does not make the entry
    // failed.
    fine.error = QStringLiteral("none");
    logEntry(fine);

    // Gives the event names in reply order. at() throws when the request was refused, so a refusal
    // does not look like an empty list.
    const auto events = [&](const Json& request) {
        std::vector<std::string> out;
        const Json reply = connectionLog(request);
        for (const Json& e : reply.at("entries")) out.push_back(e.at("event").get<std::string>());
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(events(Json::object()), (V{"login", "lease", "heldOff", "login"}));
    EXPECT_EQ(events({{"event", "login"}}), (V{"login", "login"}));
    EXPECT_EQ(events({{"failed", true}}), (V{"heldOff", "login"}));
    // The server text is trimmed, ignores case and matches anywhere: DB.internal, (edb.lan) and
    // db.internal match, web:22 does not.
    EXPECT_EQ(events({{"server", " DB\t"}}), (V{"login", "lease", "login"}));
    EXPECT_EQ(events({{"connection", "x"}}), (V{"login"}));
    const std::string unknownTail =
        "\"; use one of login, lease, heldOff, cooldown, credentialHold, credentialHoldLifted, closed";
    // Event names, unlike the server text, must match exactly: another case or a trailing space is
    // refused.
    EXPECT_EQ(error(connectionLog({{"event", "Login"}})), "unknown event \"Login" + unknownTail);
    EXPECT_EQ(error(connectionLog({{"event", "login "}})), "unknown event \"login " + unknownTail);
    // Here since is checked before the event, whereas activity.list checks its origin before
    // since.
    EXPECT_EQ(error(connectionLog({{"event", "Login"}, {"since", "soon"}})), "could not read since \"soon" + sinceTail);

    const Json all = connectionLog({{"limit", 10}});
    // The full set of keys of an entry: its empty error is left out, and the time has
    // milliseconds, unlike that of activity.list.
    EXPECT_EQ(all.at("entries").at(3).dump(), Json({{"at", IsoDate::formatMillis(failed.at).toStdString()},
                                                    {"connection", "x"},
                                                    {"event", "login"},
                                                    {"ok", false},
                                                    {"origin", "app"},
                                                    {"server", "DB.internal:22"}})
                                                  .dump());
    EXPECT_EQ(all.at("entries").at(2).at("detail"), "");
    EXPECT_FALSE(all.at("entries").at(2).contains("error"));
    EXPECT_FALSE(all.at("entries").at(3).contains("error"));  // an empty error
    EXPECT_FALSE(all.at("entries").at(1).contains("ok"));
    EXPECT_FALSE(all.at("entries").at(1).contains("detail"));
    EXPECT_EQ(all.at("entries").at(0).at("error"), "none");
    EXPECT_TRUE(
        QString::fromStdString(all.at("entries").at(0).at("at").get<std::string>()).endsWith(QStringLiteral("Z")));
    EXPECT_EQ(all.at("entries").at(0).at("at").get<std::string>().size(),
              std::string("2026-09-11T14:00:00.000Z").size());

    // Exactly the limit, and one more.
    EXPECT_EQ(connectionLog({{"limit", 4}}).value("truncated", true), false);
    const Json cut = connectionLog({{"limit", 3}});
    EXPECT_EQ(cut.value("truncated", false), true);
    EXPECT_EQ(cut.value("count", -1), 3);
    // The label of connection.log leaves the limit out, so a request with a limit alone has an
    // empty label.
    EXPECT_EQ(recorded.last().label, QString());
    connectionLog(
        {{"server", " DB "}, {"connection", "x"}, {"event", "login"}, {"since", "2d"}, {"failed", true}, {"limit", 3}});
    // The parts come in a fixed order that differs from the request's, with each value as sent,
    // blanks included.
    EXPECT_EQ(recorded.last().label, QStringLiteral("server= DB  connection=x event=login since=2d failed"));
    EXPECT_EQ(recorded.last().connection, QStringLiteral("x"));
}

TEST_F(LogVerbsTest, ConnectionLogDaysLimitsAndFolders) {
    // No folder at all.
    EXPECT_EQ(
        connectionLog().dump(),
        Json({{"count", 0}, {"entries", Json::array()}, {"limit", 200}, {"ok", true}, {"truncated", false}}).dump());

    const QDateTime yesterday = m_now.addDays(-1);
    logEntry(entry(m_now.addSecs(-5)));
    // 25 hours old, which puts it in an earlier day file but inside the two days asked for below.
    logEntry(entry(yesterday.addSecs(-3600)));
    logEntry(entry(m_now.addDays(-5)));
    const QString old = m_logDir + QLatin1Char('/') + ConnectionLog::fileName(m_now.addDays(-5));
    ASSERT_TRUE(QFile::exists(old));
    EXPECT_EQ(connectionLog({{"since", "2d"}}).value("count", -1), 2);
    // A file outside the range may be unreadable without changing the result. The mode is put back
    // straight after, since the later requests give no since.
    ASSERT_EQ(::chmod(QFile::encodeName(old).constData(), 0), 0);
    EXPECT_EQ(connectionLog({{"since", "2d"}}).value("count", -1), 2);
    ::chmod(QFile::encodeName(old).constData(), 0600);

    // Limits: 2001 more lines today.
    for (int i = 0; i < 2001; ++i) logEntry(entry(m_now.addMSecs(-1000 - i)));
    struct Case {
        Json limit;
        int effective;
    };
    // With the three entries from above there are 2004 lines, more than the largest page of 2000,
    // so all three cases are truncated.
    for (const Case& c : {Case{nullptr, 200}, Case{0, 1}, Case{10000, 2000}}) {
        Json request = Json::object();
        if (!c.limit.is_null()) request["limit"] = c.limit;
        const Json reply = connectionLog(request);
        EXPECT_EQ(reply.value("limit", -1), c.effective);
        EXPECT_EQ(reply.value("count", -1), c.effective);
        EXPECT_EQ(reply.value("truncated", false), true);
    }
}

// Opening a FIFO for reading normally waits until someone opens it for writing, and nobody does
// here. A reader that opened it that way would hang the test, not fail it.
TEST_F(LogVerbsTest, AFifoNamedLikeADayFileDoesNotBlock) {
    ASSERT_TRUE(QDir().mkpath(m_logDir));
    const QString fifo = m_logDir + QLatin1Char('/') + ConnectionLog::fileName(m_now);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Dated yesterday so that it goes into a regular file; an entry of today would be written to
    // the FIFO.
    logEntry(entry(m_now.addDays(-1)));
    const Json reply = connectionLog();
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(reply.value("count", -1), 1);
}

}  // namespace log_verbs_test
