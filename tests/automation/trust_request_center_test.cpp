// The queue of trust requests filed by automation, over a library store in a temporary folder
// with an injected clock: accepting pins and audits, declining audits, failures are audited as
// such, and the audit log's shared counter trims the log.

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/AuditLog.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "connect/engines/ConnectorRequest.h"
#include "library/records/Connection.h"
#include "library/records/Workspace.h"
#include "library/store_support.h"
#include "library/store/ModelContainer.h"
#include "library/store/ModelContext.h"
#include "security/KnownHosts.h"
#include "security/PendingTrustRequests.h"
#include "support/JournalSink.h"
#include "support/StoreLocks.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QUuid>

namespace trust_request_center_test {

namespace {

// The pair of SHA-256 values the tests play against each other. The fixture's connection starts
// out pinned to hexB and most requests offer hexA, so a pin that reads hexA was written by an
// accept, and one that still reads hexB shows that nothing was stored or that the change was
// undone.
const QString hexA = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString hexB = QStringLiteral("fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210");

// "01:23:45:...:EF": the upper-case, colon-separated form an agent may carry.
QString colonForm(const QString& hex) {
    QStringList pairs;
    // Two hex digits make one byte, so the 64 digits give 32 pairs and, with 31 colons between
    // them, a text of 95 characters. The digits are the same as in the plain form; only case and
    // separators differ.
    for (qsizetype i = 0; i < hex.size(); i += 2) pairs.append(hex.mid(i, 2).toUpper());
    return pairs.join(QLatin1Char(':'));
}

QString freshStorePath() { return storetest::tempStorePath(QStringLiteral("library.store")); }

// The timeout bounds how long a write waits for another process's lock. Extra readers take the
// 2000 ms default, while the fixture passes 150 so that the locked-store test fails quickly
// instead of stalling.
std::unique_ptr<ModelContainer> openStore(const QString& path, int busyTimeoutMs = 2000) {
    return storetest::open(path, busyTimeoutMs);
}

// Host and port repeat the fields of the fixture's connection. The fingerprint goes in exactly as
// given, with no check, which lets a test file a malformed one and see how the accept deals with
// it.
TrustChallenge sshChallenge(const QString& fingerprint) {
    TrustChallenge c;
    c.host = QStringLiteral("db.example:2222");
    c.subject = QStringLiteral("db.example:2222");
    c.issuer = QStringLiteral("ssh-ed25519");
    c.fingerprintSHA256 = fingerprint;
    return c;
}

// Gives each test its own store with one workspace and one pinned connection, while the request
// centre, the audit counter and the preferences are shared by the whole process. What a test
// changes in those shared objects has to be put back in TearDown, or the next test starts from it.
class TrustRequests : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        // The tests compare journal lines word for word, so debug logging and the two categories
        // they read, trust and app, are switched on before anything is filed.
        ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
        ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::trust), true));
        ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::app), true));
        path = freshStorePath();
        container = openStore(path, 150);
        ASSERT_TRUE(container);
        context = container->mainContext();
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Ops"), false, 0);
        context->insert(workspace);
        connection = new Connection(QUuid::createUuid(), QStringLiteral("db1"), QString(), ConnectionKind::ssh, false,
                                    QString(), workspace, nullptr);
        ConnectionFields fields;
        fields.host = QStringLiteral("db.example");
        fields.port = 2222;
        fields.pinnedCertSHA256 = hexB;
        connection->setFields(fields);
        context->insert(connection);
        // A save returns an error or nothing, so false means success. The rows must be in the file
        // before a test begins, because several tests read it through a second container or change
        // it with plain SQL.
        ASSERT_FALSE(context->save());
        clockNow = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00.000Z"), Qt::ISODateWithMs);
        // The centre reads the time through this lambda at the moment it needs it, so assigning
        // clockNow is enough to move time on. The lambda holds the fixture's address, which is why
        // TearDown must replace it before the fixture is destroyed.
        center().setClock([this] { return clockNow; });
        // The counter belongs to the process and carries over writes from earlier tests. Starting
        // from zero keeps a prune from falling into a test that makes just a few writes.
        AuditLog::resetWriteCounter();
        // Lines logged during set-up are thrown away, so the first drain in a test returns what
        // that test caused.
        sink.drain();
    }
    void TearDown() override {
        // Runs even when an assertion in SetUp failed, as GoogleTest still calls TearDown then.
        // The queue outlives the fixture, and a request left in it would be counted by the next
        // test.
        clearQueue();
        center().setClock({});
        AuditLog::setOtherRequestCount({});
        DefaultsSuite& suite = OrvelPreferences::shared().defaults();
        suite.remove(QStringLiteral("debugLogging"));
        suite.remove(LogCategories::switchKey(LogCategory::trust));
        suite.remove(LogCategories::switchKey(LogCategory::app));
    }

    static TrustRequestCenter& center() { return TrustRequestCenter::shared(); }
    static void clearQueue() {
        while (!center().pending().isEmpty()) center().removeRequest(center().pending().first().id);
    }

    TrustRequestCenter::Request fileFor(Connection* c, const QString& fingerprint,
                                        const QString& requester = QStringLiteral("agent-7")) {
        // The connection's name goes into the request as text when it is filed, so the log line
        // and the audit entry can still name a connection whose row has since gone. When the
        // connection already has a waiting request, the returned value is that older one.
        return center().file(c->id(), c->name(), QStringLiteral("Ops"), sshChallenge(fingerprint), requester,
                             AgentSource::mcp);
    }
    // A second request of the same connection, as the filing verb's invariant would not allow.
    TrustRequestCenter::Request appendFor(const QUuid& connectionID, const QString& fingerprint) {
        // The request is put together by hand because append queues it beside one the connection
        // already has, where filing would return the existing one. The fresh id tells the two
        // apart, and the time has to be set here since the audit's duration is measured from it.
        TrustRequestCenter::Request r;
        r.id = QUuid::createUuid();
        r.connectionID = connectionID;
        r.connectionName = QStringLiteral("db1");
        r.workspaceName = QStringLiteral("Ops");
        r.challenge = sshChallenge(fingerprint);
        r.requester = QStringLiteral("agent-9");
        r.source = AgentSource::localSocket;
        r.at = clockNow;
        center().append(r);
        return r;
    }

    QList<AgentAuditEntry*> audits() {
        FetchDescriptor<AgentAuditEntry> d;
        // Sorted by time with the oldest first; the pruning test relies on this when it takes the
        // first entry as the oldest one kept.
        d.sortBy = {SortDescriptor{QStringLiteral("at"), true}};
        return context->fetch(d);
    }
    // Draining empties the sink, so a second call returns just the lines logged since the first,
    // and lines of other categories are lost on the way. A test that needs both categories has to
    // drain once and sort the lines itself.
    QStringList trustLines() {
        QStringList out;
        for (const auto& [message, category] : sink.drain())
            if (category == QStringLiteral("trust")) out.append(message);
        return out;
    }

    // Declared before the container, so it is destroyed after it and still exists while the store
    // closes.
    orveltest::JournalSink sink;
    QString path;
    std::unique_ptr<ModelContainer> container;
    // Borrowed from the container and valid as long as the container lives; the two record
    // pointers below were inserted into this context.
    ModelContext* context = nullptr;
    Workspace* workspace = nullptr;
    Connection* connection = nullptr;
    // The time the centre sees. It stands still until a test moves it, which makes durations
    // exact.
    QDateTime clockNow;
};

}  // namespace

// Follows one accept from filing to the file on disk: the colon form is turned into plain hex, the
// pin is stored, one line is logged and one audit entry is written, and the request leaves the
// queue.
TEST_F(TrustRequests, AcceptPinsTheNormalisedFingerprintAndAuditsTheAnswer) {
    const QString carried = colonForm(hexA);
    const TrustRequestCenter::Request request = fileFor(connection, carried);
    EXPECT_EQ(request.at, clockNow);
    // Filing again for the same connection adds nothing.
    EXPECT_EQ(fileFor(connection, hexB, QStringLiteral("other")), request);
    ASSERT_EQ(center().pending().size(), 1);

    // The wait between filing and answering becomes the entry's duration: filed at 12:00:00.000
    // and accepted at 12:00:02.500 gives 2500 ms.
    clockNow = clockNow.addMSecs(2500);
    center().accept(request, context);

    EXPECT_EQ(connection->fields().pinnedCertSHA256, hexA);
    // No unsaved change remains, so both the pin and the audit entry were saved by the accept
    // itself and do not depend on a later save by the caller.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(trustLines(), QStringList{QStringLiteral("pin db1 accepted in Orvel for agent-7 sha256=") + hexA});
    const QList<AgentAuditEntry*> entries = audits();
    ASSERT_EQ(entries.size(), 1);
    const AgentAuditEntry* e = entries[0];
    EXPECT_EQ(e->sourceRaw(), "mcp");
    EXPECT_EQ(e->caller(), "agent-7");
    EXPECT_EQ(e->command(), "host.trust");
    EXPECT_EQ(e->verbClassRaw(), "write");
    EXPECT_EQ(e->connectionName(), "db1");
    EXPECT_EQ(e->workspaceName(), "Ops");
    // The path column holds the fingerprint in its display form for this verb, while the pin and
    // the log line hold plain hex.
    EXPECT_EQ(e->path(), KnownHosts::displayFingerprint(hexA));
    EXPECT_TRUE(e->path().startsWith("SHA256:"));
    EXPECT_EQ(e->bytes(), 0);
    EXPECT_EQ(e->fileCount(), 0);
    EXPECT_EQ(e->durationMS(), 2500);
    EXPECT_TRUE(e->succeeded());
    EXPECT_EQ(e->outcome(), "accepted in Orvel");
    EXPECT_TRUE(center().pending().isEmpty());

    // Stored: another container on the same file reads the pin and the entry.
    auto reader = openStore(path);
    ASSERT_TRUE(reader);
    const auto connections = reader->mainContext()->fetch<Connection>();
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0]->fields().pinnedCertSHA256, hexA);
    const auto stored = reader->mainContext()->fetch<AgentAuditEntry>();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]->durationMS(), 2500);
    EXPECT_EQ(stored[0]->workspaceName(), "Ops");
    EXPECT_EQ(stored[0]->verbClassRaw(), "write");
}

// An accept settles the question for the whole connection, so a second request with a different
// fingerprint goes too, while the request of db2 stays.
TEST_F(TrustRequests, AcceptRemovesEveryRequestOfTheConnectionAndTheNextConnectUsesExactlyThatPin) {
    auto* other = new Connection(QUuid::createUuid(), QStringLiteral("db2"), QString(), ConnectionKind::ssh, false,
                                 QString(), workspace, nullptr);
    context->insert(other);
    ASSERT_FALSE(context->save());
    const auto first = fileFor(connection, hexA);
    const auto ofOther = fileFor(other, hexB);
    const auto second = appendFor(connection->id(), hexB);
    ASSERT_EQ(center().pending().size(), 3);

    QSignalSpy changed(&center(), &TrustRequestCenter::pendingChanged);
    center().accept(first, context);
    // Two requests were removed but the signal came once, so listeners never see the state in
    // between.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(center().pending().size(), 1);
    EXPECT_EQ(center().pending().first(), ofOther);
    EXPECT_EQ(center().request(connection->id()), std::nullopt);
    EXPECT_EQ(center().request(other->id()), ofOther);

    // known_hosts lists another key for the host; the stored pin alone is passed.
    const QString knownHosts = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/known_hosts_trust");
    QFile file(knownHosts);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[db.example]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
    file.close();
    KnownHosts::setPathOverride(knownHosts);
    // Builds the next connect's request from the stored record, so the pin checked below has gone
    // through the same fields a real connect would read.
    const ConnectorRequest next = ConnectorRequest::fromConnection(*connection);
    const KnownHosts::Pins pins = KnownHosts::pinSpec(
        next.fields.pinnedCertSHA256, next.fields.host.value_or(QString()), next.fields.port.value_or(22));
    // The override is shared by the process, so it is lifted before the checks and not left for
    // later tests.
    KnownHosts::setPathOverride(std::nullopt);
    EXPECT_EQ(pins.spec, hexA);
    EXPECT_EQ(pins.origin, KnownHosts::PinOrigin::connection);
    Q_UNUSED(second);
}

// The id belongs to no row in the store. The accept looks the connection up when it is answered,
// finds none, and records a failed entry under the names the request carried; the fixture's own
// connection keeps its pin.
TEST_F(TrustRequests, AcceptForADeletedConnectionPinsNothingAndSaysSo) {
    const QUuid gone = QUuid::createUuid();
    const auto request = center().file(gone, QStringLiteral("old db"), QStringLiteral("Ops"), sshChallenge(hexA),
                                       QStringLiteral("agent-7"), AgentSource::network);
    center().accept(request, context);
    EXPECT_EQ(connection->fields().pinnedCertSHA256, hexB);
    const auto entries = audits();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_FALSE(entries[0]->succeeded());
    EXPECT_EQ(entries[0]->outcome(), "accepted in Orvel, but the connection no longer exists");
    EXPECT_EQ(entries[0]->sourceRaw(), "network");
    EXPECT_TRUE(center().pending().isEmpty());
    EXPECT_EQ(trustLines(), QStringList{QStringLiteral("pin old db accepted in Orvel for agent-7 sha256=") + hexA +
                                        QStringLiteral(", but the connection no longer exists")});
}

// The text contains a valid digest after the comma, yet the value as a whole is no fingerprint. It
// is refused entirely: no part is picked out as a pin, the audit path stays empty and the log line
// carries no sha256 part.
TEST_F(TrustRequests, AcceptOfAFingerprintThatIsNoneStoresNothing) {
    // Stored as carried, this text would reach the core as a pin list of two entries.
    const auto request = fileFor(connection, QStringLiteral("zz,ssh-rsa:") + hexA);
    center().accept(request, context);
    EXPECT_EQ(connection->fields().pinnedCertSHA256, hexB);
    const auto entries = audits();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_FALSE(entries[0]->succeeded());
    EXPECT_EQ(entries[0]->outcome(), "accepted in Orvel, but the fingerprint is not valid");
    EXPECT_EQ(entries[0]->path(), "");
    EXPECT_EQ(trustLines(), QStringList{"pin db1 accepted in Orvel for agent-7, but the fingerprint is not valid"});
    EXPECT_TRUE(center().pending().isEmpty());
}

TEST_F(TrustRequests, APinThatCannotBeSavedIsRolledBackAndAuditedAsFailed) {
    // The row went away behind the context's back: the pin's save changes nothing and fails.
    storetest::runSql(path, QStringLiteral("DELETE FROM Connection;"));
    const auto request = fileFor(connection, hexA);
    center().accept(request, context);
    EXPECT_EQ(connection->fields().pinnedCertSHA256, hexB);
    // The refused pin must be taken back out of the context. If it stayed as a pending change, it
    // would be tried again with the next save, and the audit entry checked below could not be
    // stored either.
    EXPECT_FALSE(context->hasChanges());
    const auto entries = audits();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_FALSE(entries[0]->succeeded());
    EXPECT_TRUE(entries[0]->outcome().startsWith("accepted in Orvel, but the pin could not be saved: "))
        << entries[0]->outcome().toStdString();
    // Longer than the fixed prefix means that the store's own error text follows it. The wording
    // of that text is left open.
    EXPECT_GT(entries[0]->outcome().size(),
              QStringLiteral("accepted in Orvel, but the pin could not be saved: ").size());
    // Kept in a variable because reading the lines drains the sink; a second call would return an
    // empty list.
    const QStringList lines = trustLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("pin db1 accepted in Orvel for agent-7 sha256=") + hexA +
                                    QStringLiteral(", but the pin could not be saved: ")))
        << lines[0].toStdString();
    EXPECT_TRUE(center().pending().isEmpty());
}

// Here neither the pin nor the audit entry can be written. Both must leave the context again, the
// failure must show in the journal, and the request still counts as answered.
TEST_F(TrustRequests, AcceptUnderAnotherProcesssWriteLockLeavesNothingBehind) {
    const auto request = fileFor(connection, hexA);
    {
        // Another process holds the write lock for the length of this block. Reads from the
        // fixture's context still work, but its saves give up after the 150 ms timeout set when
        // the store was opened.
        orveltest::LockingCli lock(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held) << "the sqlite3 tool did not take the write lock";
        const int counted = AuditLog::writesSincePrune();
        center().accept(request, context);
        EXPECT_EQ(connection->fields().pinnedCertSHA256, hexB);
        EXPECT_FALSE(context->hasChanges());
        EXPECT_TRUE(audits().isEmpty());
        // The counter goes up by one although the write failed, so it counts attempts and not
        // stored entries.
        EXPECT_EQ(AuditLog::writesSincePrune(), counted + 1);
        const auto lines = sink.drain();
        // Both categories are taken from a single drain: app carries the failed audit write, trust
        // carries the failed pin.
        QStringList app, trust;
        for (const auto& [message, category] : lines) (category == "app" ? app : trust).append(message);
        ASSERT_EQ(app.size(), 1) << app.join('\n').toStdString();
        EXPECT_TRUE(app[0].startsWith("agent activity log write failed: ")) << app[0].toStdString();
        ASSERT_EQ(trust.size(), 1);
        EXPECT_TRUE(trust[0].contains(", but the pin could not be saved: ")) << trust[0].toStdString();
        EXPECT_TRUE(center().pending().isEmpty());
        lock.release();
    }
    // The library's next save goes through.
    context->insert(new Workspace(QUuid::createUuid(), QStringLiteral("After"), false, 1));
    // This save would also carry anything the failed accept had left in the context. The reader
    // then finds no audit entry, the old pin, and two workspaces: the fixture's and the one just
    // added.
    const auto error = context->save();
    EXPECT_FALSE(error) << error->message.toStdString();
    auto reader = openStore(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->mainContext()->count<AgentAuditEntry>(), 0);
    EXPECT_EQ(reader->mainContext()->count<Workspace>(), 2);
    EXPECT_EQ(reader->mainContext()->fetch<Connection>().at(0)->fields().pinnedCertSHA256, hexB);
}

// Both requests have the same connection and the same fingerprint and differ by id, so removing
// just the first shows that a decline goes by the request, unlike an accept, which clears the
// connection.
TEST_F(TrustRequests, DeclineLeavesThePinAndRemovesOnlyThatRequest) {
    const auto first = fileFor(connection, hexA);
    const auto second = appendFor(connection->id(), hexA);
    clockNow = clockNow.addMSecs(40);
    QSignalSpy changed(&center(), &TrustRequestCenter::pendingChanged);
    center().decline(first, context);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(connection->fields().pinnedCertSHA256, hexB);
    EXPECT_EQ(center().pending(), QList<TrustRequestCenter::Request>{second});
    EXPECT_EQ(trustLines(), QStringList{"trust declined in Orvel for agent-7: db1"});
    const auto entries = audits();
    ASSERT_EQ(entries.size(), 1);
    // A decline is recorded as not succeeded, with an outcome of its own that sets it apart from
    // an accept that failed. The fingerprint refused is still kept in the path.
    EXPECT_FALSE(entries[0]->succeeded());
    EXPECT_EQ(entries[0]->outcome(), "declined in Orvel");
    EXPECT_EQ(entries[0]->command(), "host.trust");
    EXPECT_EQ(entries[0]->durationMS(), 40);
    EXPECT_EQ(entries[0]->path(), KnownHosts::displayFingerprint(hexA));
}

// Pruning has two steps, by age and then by number. The 50th write brings the log to 3 + 5002 + 50
// = 5055 entries; dropping the 3 that are older than 30 days leaves 5052, and the limit of 5000
// then takes the 52 oldest.
TEST_F(TrustRequests, TheFiftiethAuditWriteOfAnyWriterPrunesTheLog) {
    // Seeded: three entries older than 30 days and 5002 recent ones.
    for (int i = 0; i < 3; ++i) {
        auto* old = new AgentAuditEntry(AgentSource::localSocket, QStringLiteral("old"), QStringLiteral("fs.get"),
                                        QString(), QString(), QString(), 0, 0, 0, true, QStringLiteral("ok"));
        old->setAt(clockNow.addDays(-31).addSecs(i));
        context->insert(old);
    }
    for (int i = 0; i < 5002; ++i) {
        auto* recent =
            new AgentAuditEntry(AgentSource::localSocket, QStringLiteral("seed"), QStringLiteral("fs.get"), QString(),
                                QString(), QString::number(i), 0, 0, 0, true, QStringLiteral("ok"));
        // A higher i means an older entry, one second apart, all within a few hours of now. None
        // of them falls to the age limit, so those that go are removed by number alone, and the
        // index in the path tells which.
        recent->setAt(clockNow.addSecs(-3600 - i));
        context->insert(recent);
    }
    ASSERT_FALSE(context->save());
    // The seeds went straight into the context; the count of 50 has to start here, whatever the
    // counter held before.
    AuditLog::resetWriteCounter();

    // 49 writes, alternating between the trust centre and another writer of the log.
    for (int i = 0; i < 49; ++i) {
        // Every write gets a later time than the one before, so the new entries are the youngest
        // in the log and the number limit does not reach them.
        clockNow = clockNow.addSecs(1);
        if (i % 2 == 0) {
            // Filing does not touch the audit log; the decline makes the one write. It also
            // empties the queue, so the next filing creates a new request instead of returning
            // this one.
            center().decline(fileFor(connection, hexA), context);
        } else {
            auto* entry = new AgentAuditEntry(AgentSource::network, QStringLiteral("cli"), QStringLiteral("fs.put"),
                                              QStringLiteral("db1"), QStringLiteral("Ops"), QStringLiteral("/x"), 1, 1,
                                              3, true, QStringLiteral("ok"));
            entry->setAt(clockNow);
            AuditLog::insert(entry, context, clockNow);
        }
        // Both branches raise the same counter by one: a separate count per writer would reach
        // just 25 and 24 here.
        EXPECT_EQ(AuditLog::writesSincePrune(), i + 1);
    }
    EXPECT_EQ(context->count<AgentAuditEntry>(), 3 + 5002 + 49);

    clockNow = clockNow.addSecs(1);
    center().decline(fileFor(connection, hexA), context);
    // The 50th write prunes and sets the counter back to zero, so the next prune is another 50
    // writes away.
    EXPECT_EQ(AuditLog::writesSincePrune(), 0);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(context->count<AgentAuditEntry>(), 5000);
    const QDateTime cutoff = clockNow.addDays(-30);
    EXPECT_EQ(context->count<AgentAuditEntry>([&](const AgentAuditEntry* e) { return e->at() < cutoff; }), 0);
    // The 50 new entries stay; of the seeds the 52 oldest went.
    EXPECT_EQ(context->count<AgentAuditEntry>([](const AgentAuditEntry* e) { return e->caller() != "seed"; }), 50);
    const auto oldestKept = audits().first();
    // Seeds 5001 down to 4950 are the 52 that went, which leaves 4949 as the oldest: 5002 - 52 -
    // 1.
    EXPECT_EQ(oldestKept->path(), QString::number(5002 - 52 - 1));
    auto reader = openStore(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->mainContext()->count<AgentAuditEntry>(), 5000);
}

TEST_F(TrustRequests, TheBadgeCountsWaitingRequestsAndEndsAtZero) {
    QSignalSpy badge(&AuditLog::Badge::shared(), &AuditLog::Badge::countUpdated);
    const auto first = fileFor(connection, hexA);
    // Taking the last signal removes it from the spy, and an empty spy has nothing to take, so
    // each step has to emit anew for the test to go on.
    EXPECT_EQ(badge.takeLast().at(0).toInt(), 1);
    const auto second = center().file(QUuid::createUuid(), QStringLiteral("db9"), QStringLiteral("Ops"),
                                      sshChallenge(hexB), QStringLiteral("agent-7"), AgentSource::mcp);
    EXPECT_EQ(badge.takeLast().at(0).toInt(), 2);
    // Other waiting automation requests add to it once their owner counts them.
    AuditLog::setOtherRequestCount([] { return 3; });
    center().accept(first, context);
    // One trust request is left after the accept, and the 3 counted by the callback are added to
    // it: 1 + 3 = 4.
    EXPECT_EQ(badge.takeLast().at(0).toInt(), 4);
    AuditLog::setOtherRequestCount({});
    // This request's connection was never in the store, which a decline does not mind, since it
    // changes no pin.
    center().decline(second, context);
    EXPECT_EQ(badge.takeLast().at(0).toInt(), 0);
    EXPECT_EQ(AuditLog::Badge::shared().count(), 0);
}

// A trust answered in the terminal drops the connection's waiting requests through the seam
// the shared queue installs; other connections keep theirs.
TEST_F(TrustRequests, TheSharedQueueTakesRemovalsFromLowerAreas) {
    // The two requests have different connection ids; the removal is given the first id and must
    // leave the second request alone.
    fileFor(connection, hexA);
    const QUuid other = QUuid::createUuid();
    appendFor(other, hexB);
    PendingTrustRequests::removeRequests(connection->id());
    ASSERT_EQ(center().pending().size(), 1);
    EXPECT_EQ(center().pending().first().connectionID, other);
    clearQueue();
}

// Works on entries without the fixture, up to the last part, which opens a store of its own to
// check how missing columns are filled in.
TEST(AgentAuditEntryFields, VerbClassesOutcomeCapAndTheColumnsAnOlderStoreLacks) {
    struct Case {
        const char* verb;
        const char* stored;
    };
    // The whole verb decides, not its last word: grant.exec is a write although ssh.exec is an
    // exec. Matching is case-sensitive, and a verb that is empty or unknown falls back to other.
    const Case cases[] = {{"host.trust", "write"},     {"fs.list", "read"},  {"fs.rm", "delete"},
                          {"query", "query"},          {"ssh.exec", "exec"}, {"grant.exec", "write"},
                          {"HOST.TRUST", "other"},     {"", "other"},        {"ping", "other"},
                          {"ui.git.discard", "delete"}};
    for (const Case& c : cases) {
        EXPECT_EQ(storedForm(agentVerbClass(QString::fromLatin1(c.verb))), c.stored) << c.verb;
        // The entry is given just the verb and works out its class itself, so both ways to the
        // class are checked against the same table.
        AgentAuditEntry e(AgentSource::mcp, QString(), QString::fromLatin1(c.verb), QString(), QString(), QString(), 0,
                          0, 0, true, QString());
        EXPECT_EQ(e.verbClassRaw(), c.stored) << c.verb;
    }
    // The stored form is matched by case too, so an unexpected spelling reads as other and not as
    // an error.
    EXPECT_EQ(agentVerbClassFromStored(QStringLiteral("Write")), AgentVerbClass::other);
    EXPECT_EQ(agentVerbClassFromStored(QStringLiteral("delete")), AgentVerbClass::delete_);

    AgentAuditEntry defaults;
    EXPECT_EQ(defaults.verbClassRaw(), "other");
    EXPECT_EQ(defaults.workspaceName(), "");
    EXPECT_EQ(defaults.durationMS(), 0);
    QStringList names;
    for (const auto& p : AgentAuditEntry::entityDescription().properties()) names.append(p.name);
    EXPECT_EQ(names,
              QStringList({"id", "at", "sourceRaw", "caller", "command", "verbClassRaw", "connectionName",
                           "workspaceName", "path", "bytes", "fileCount", "durationMS", "succeeded", "outcome"}));

    // The cap is 500 characters: exactly 500 pass unchanged, while 501 are cut to 500 and get an
    // ellipsis, which comes on top of the limit.
    const QString exact(500, QLatin1Char('x'));
    EXPECT_EQ(AgentAuditEntry::cappedOutcome(exact), exact);
    EXPECT_EQ(AgentAuditEntry::cappedOutcome(exact + QLatin1Char('y')), exact + QChar(0x2026));
    // Characters are counted as the reader sees them: one outside the basic plane is one, whole.
    const QString key = QString::fromUtf8("\xF0\x9F\x94\x91");
    // The key sign takes two UTF-16 units, so 499 letters and the sign are 500 characters but 501
    // units. A cut after 500 units would split the sign in half.
    const QString wide = QString(499, QLatin1Char('x')) + key + QStringLiteral("tail");
    EXPECT_EQ(AgentAuditEntry::cappedOutcome(wide), QString(499, QLatin1Char('x')) + key + QChar(0x2026));
    // The constructor applies the cap itself: 1000 characters go in, and 500 and the ellipsis are
    // stored.
    AgentAuditEntry capped(AgentSource::mcp, QString(), QString(), QString(), QString(), QString(), 0, 0, 0, false,
                           exact + exact);
    EXPECT_EQ(capped.outcome(), exact + QChar(0x2026));

    // A store written before the three columns existed opens with their defaults.
    const QString path = freshStorePath();
    {
        // The container lives in this inner block so that it is closed before the SQL below
        // changes the table underneath it.
        auto container = openStore(path);
        ASSERT_TRUE(container);
        container->mainContext()->insert(
            new AgentAuditEntry(AgentSource::mcp, QStringLiteral("a"), QStringLiteral("fs.put"), QStringLiteral("c"),
                                QStringLiteral("w"), QStringLiteral("/p"), 1, 1, 9, true, QStringLiteral("ok")));
        ASSERT_FALSE(container->mainContext()->save());
    }
    storetest::runSql(path, QStringLiteral("ALTER TABLE AgentAuditEntry DROP COLUMN verbClassRaw; "
                                           "ALTER TABLE AgentAuditEntry DROP COLUMN workspaceName; "
                                           "ALTER TABLE AgentAuditEntry DROP COLUMN durationMS;"));
    auto container = openStore(path);
    ASSERT_TRUE(container);
    const auto entries = container->mainContext()->fetch<AgentAuditEntry>();
    ASSERT_EQ(entries.size(), 1);
    // Opening the store added the dropped columns again with their defaults: the workspace "w" and
    // the duration 9 are gone, while the caller, whose column was not touched, is still there.
    EXPECT_EQ(entries[0]->verbClassRaw(), "other");
    EXPECT_EQ(entries[0]->workspaceName(), "");
    EXPECT_EQ(entries[0]->durationMS(), 0);
    EXPECT_EQ(entries[0]->caller(), "a");
    // Saving a changed value shows that the restored column can be written as well as read.
    entries[0]->setDurationMS(12);
    EXPECT_FALSE(container->mainContext()->save());
}

}  // namespace trust_request_center_test
