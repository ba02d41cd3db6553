// The model classes: defaults, derived values, change signals, live queries and the logged
// reading of an unknown access mode.

#include "support/JournalSink.h"
#include "support/StoreLocks.h"
#include "store_support.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "common/text/ByteCount.h"
#include "common/DebugLog.h"
#include "library/records/ColorText.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/ServerUser.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "library/store/LiveQuery.h"
#include "support/TestEnv.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>

#include <limits>
#include <malloc.h>
#include <memory>
#include <vector>
#include <unistd.h>

namespace models_test {

using namespace storetest;

using orveltest::JournalSink;

namespace {

// The object comes back as a bare pointer. A test that never ties it to a workspace or a context
// deletes it itself; the others leave it to the model graph they build. The detail is empty and
// the kind is postgres, so a test that needs another kind sets the raw text afterwards.
Connection* newConnection(const QString& name, Workspace* workspace = nullptr, Credential* credential = nullptr) {
    return new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::postgres, false, QString(), workspace,
                          credential);
}

}  // namespace

TEST(ModelDefaults, NewAndRestoredObjectsStartFromTheTables) {
    auto* c = newConnection(QStringLiteral("x"));
    EXPECT_EQ(c->fieldsJSON(), "{}");
    EXPECT_EQ(c->accessModeRaw(), "readWrite");
    EXPECT_EQ(c->kindRaw(), "postgres");
    EXPECT_EQ(c->iconColorIndex(), -1);
    EXPECT_EQ(c->statusText(), "Idle");
    EXPECT_EQ(c->tunnel(), nullptr);
    EXPECT_TRUE(c->tags().isEmpty());
    delete c;
    // The three flags are given here, so the checks below show which accessor reads which flag;
    // the id is the part the constructor makes up by itself.
    ServerUser user(QStringLiteral("New Client"), true, false, false);
    EXPECT_TRUE(user.isEnabled());
    EXPECT_FALSE(user.canReadSecrets());
    EXPECT_FALSE(user.id().isNull());
    SSHTunnel tunnel(QString(), QString(), 22, QString(), SSHTunnelAuth::password, 0);
    EXPECT_EQ(tunnel.authRaw(), "password");
    EXPECT_EQ(tunnel.pinnedHostKeySHA256(), "");
    AgentAuditEntry entry;
    EXPECT_EQ(entry.sourceRaw(), "localSocket");
    EXPECT_FALSE(entry.succeeded());
    EXPECT_EQ(entry.bytes(), 0);
    ActivityEvent event;
    EXPECT_EQ(event.categoryRaw(), "file");
    EXPECT_TRUE(event.succeeded());
    // The event stamps itself with the current time, so an exact comparison would fail by chance;
    // five seconds either way leaves room for a slow run.
    EXPECT_LE(qAbs(event.at().secsTo(QDateTime::currentDateTimeUtc())), 5);
    Workspace ws(defaultWorkspaceID(), QStringLiteral("Default Workspace"), true, 3);
    // QUuid prints lower-case hex digits, hence the toUpper() before comparing with the fixed id.
    EXPECT_EQ(ws.id().toString(QUuid::WithoutBraces).toUpper(), "D0000000-0000-4000-A000-000000000001");
    EXPECT_EQ(ws.iconSymbolName(), "square.grid.2x2.fill");
    EXPECT_EQ(ws.rootFolderPath(), std::nullopt);
    EXPECT_EQ(ws.iconImageData(), std::nullopt);

    // The schema lists exactly these properties, in this order.
    const Schema schema = fullSchema();
    QStringList names;
    for (const EntityDescription* e : schema.entities()) names.append(e->name());
    // Lists are compared whole, so a renamed, added or merely moved entity fails here. The same
    // holds for the properties of Connection below.
    EXPECT_EQ(names, QStringList({"Workspace", "Connection", "Credential", "Tag", "WorkspaceSecret", "WorkspaceNote",
                                  "ServerUser", "SSHTunnel", "AgentAuditEntry", "ActivityEvent"}));
    QStringList connection;
    for (const auto& p : Connection::entityDescription().properties()) connection.append(p.name);
    EXPECT_EQ(connection, QStringList({"id", "name", "detail", "kindRaw", "isFavorite", "lastUsed", "createdAt",
                                       "workspace", "credential", "tunnel", "tags", "iconSymbol", "iconColorIndex",
                                       "iconColorHex", "iconImageData", "fieldsJSON", "accessModeRaw"}));
    EXPECT_EQ(schema.version(), QVersionNumber(1, 0, 0));
    EXPECT_EQ(schema.name(), "OrvelSchemaV1");
}

// Each record holds one value and one link list for each of its properties, in lists made at
// that size: a library of thousands of records would otherwise hold about half as much again,
// the lists rounded up to the next power of two as they grow.
TEST(ModelDefaults, ARecordTakesTheRoomOfItsPropertiesAndNoMore) {
    // The count is read from the entity description, so the bound grows with the schema and needs
    // no edit when a property is added.
    const qsizetype properties = Connection::entityDescription().properties().size();
    constexpr int count = 200;
    std::vector<std::unique_ptr<Connection>> made;
    // Room for the pointers is taken before the first reading. Otherwise the vector's own growth
    // would fall between the two readings and be charged to the records.
    made.reserve(count);
    // mallinfo2() is a glibc call, and uordblks is the number of bytes in blocks now handed out.
    // Anything else allocated before the second reading would be counted too, so the loop does
    // nothing but make records.
    const size_t before = mallinfo2().uordblks;
    // Null strings and a null id own no heap text, so what is measured is the record's fixed cost
    // and not its contents.
    for (int i = 0; i < count; ++i)
        made.push_back(std::make_unique<Connection>(QUuid(), QString(), QString(), ConnectionKind::postgres, false,
                                                    QString(), nullptr, nullptr));
    const size_t each = (mallinfo2().uordblks - before) / count;
    // The object, its private part, and the two lists with their headers; what growing them
    // would round up comes to more than the slack.
    const size_t lists = size_t(properties) * (sizeof(QVariant) + sizeof(QList<PersistentModel*>));
    // Worked example: with the sixteen properties listed above and a QVariant of 32 bytes, the
    // value list needs 512 bytes plus a header. Rounded up to a power of two it would take 1024,
    // and the extra 512 alone is more than the 400 bytes of slack.
    EXPECT_LE(each, sizeof(Connection) + lists + 400) << "bytes for each record of " << properties << " properties";
}

TEST(ModelDerivedValues, SuggestedEnvironmentVariableNames) {
    struct Case {
        QString service, name, expected;
    };
    // The service is used whenever it is not empty, even if blank: three spaces give TOKEN and do
    // not fall back to GitHub. Spaces and hyphens become underscores, and those at the ends go.
    // Longer runs shrink without vanishing: three in "a - b" and four in "a____b" both leave two.
    // Upper-casing follows Unicode, so one ß becomes SS, and a combining accent stays a separate
    // character.
    const Case cases[] = {
        {"", "GitHub", "GITHUB_TOKEN"},
        {"my-api v2", "anything", "MY_API_V2_TOKEN"},
        {"a - b", "anything", "A__B_TOKEN"},
        {"---", "anything", "TOKEN"},
        {"   ", "GitHub", "TOKEN"},
        {QStringLiteral("café"), "anything", QStringLiteral("CAFÉ_TOKEN")},
        {QStringLiteral("cafe\u0301"), "anything", QStringLiteral("CAFE\u0301_TOKEN")},
        {QStringLiteral("straße"), "anything", "STRASSE_TOKEN"},
        {"_x_", "anything", "X_TOKEN"},
        {"a____b", "", "A__B_TOKEN"},
        {QStringLiteral("日本 api"), "", QStringLiteral("日本_API_TOKEN")},
        {"", "", "TOKEN"},
    };
    for (const Case& c : cases) {
        // The constructor takes the name first and the service second, the reverse of the order in
        // Case.
        WorkspaceSecret secret(c.name, c.service, QString(), nullptr);
        EXPECT_EQ(secret.suggestedEnvVarName(), c.expected) << c.service.toStdString() << "/" << c.name.toStdString();
    }
}

TEST(ModelDerivedValues, CredentialUsesOfAWorkspace) {
    auto container = open();
    ModelContext* context = container->mainContext();
    auto* ws = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
    context->insert(ws);
    auto* addedUnused = new Credential(QStringLiteral("beta"), CredentialType::apiToken, QString(), QString(), 0);
    // This credential is never added to the workspace; it is reachable solely through the two
    // connections below. That is the case in which a use must be listed with isAdded false.
    auto* usedNotAdded =
        new Credential(QStringLiteral("Alpha"), CredentialType::sshKey, QStringLiteral("ops"), QString(), 0);
    // The later label goes in first, so a result in order of insertion would not pass for one
    // sorted by label.
    ws->addToCredentials(addedUnused);
    // db2 is made before db10, yet db10 is expected first: names compare character by character,
    // and 1 comes before 2.
    auto* c1 = newConnection(QStringLiteral("db2"), ws, usedNotAdded);
    auto* c2 = newConnection(QStringLiteral("db10"), ws, usedNotAdded);
    // A connection without a credential must add no entry, which the size of two below confirms.
    auto* c3 = newConnection(QStringLiteral("no login"), ws, nullptr);
    Q_UNUSED(c3);
    const auto uses = ws->credentialUses();
    ASSERT_EQ(uses.size(), 2);
    EXPECT_EQ(uses[0].credential, usedNotAdded);  // by label: Alpha, beta
    EXPECT_FALSE(uses[0].isAdded);
    EXPECT_EQ(uses[0].connections, QList<Connection*>({c2, c1}));  // db10 before db2, by name
    EXPECT_EQ(uses[0].id(), usedNotAdded->id());
    EXPECT_EQ(uses[1].credential, addedUnused);
    EXPECT_TRUE(uses[1].isAdded);
    EXPECT_TRUE(uses[1].connections.isEmpty());
    // Once added, the shared credential is one use listing both connections.
    ws->addToCredentials(usedNotAdded);
    const auto after = ws->credentialUses();
    ASSERT_EQ(after.size(), 2);
    EXPECT_TRUE(after[0].isAdded);
    EXPECT_EQ(after[0].connections.size(), 2);
    // Usage counts connections. Adding the credential to the workspace as well does not raise it
    // to three.
    EXPECT_EQ(usedNotAdded->usageCount(), 2);
}

TEST(ModelDerivedValues, TitlesColoursAddressesCountsAndSummaries) {
    // Credential titles, tint and key test.
    Credential anonymous(QString(), CredentialType::usernamePassword, QStringLiteral("admin"), QString(), 0);
    // The separator is written whenever there is a user name, even after an empty label, so the
    // title starts with a space. With no user name, as in the next case, the label stands alone.
    EXPECT_EQ(anonymous.displayTitle(), QStringLiteral(" \u00B7 admin"));
    Credential labelled(QStringLiteral("Prod"), CredentialType::sshKey, QString(), QString(), 0);
    EXPECT_EQ(labelled.displayTitle(), "Prod");
    EXPECT_TRUE(labelled.isSSHKey());
    // Stored type texts match by exact case. "SSHKey" is therefore unknown: the key test turns
    // false and the tint falls back to that of usernamePassword.
    labelled.setTypeRaw(QStringLiteral("SSHKey"));
    EXPECT_FALSE(labelled.isSSHKey());
    EXPECT_EQ(labelled.tint(), tint(CredentialType::usernamePassword));
    EXPECT_EQ(anonymous.usageCount(), 0);

    // Note titles.
    WorkspaceNote blank(QStringLiteral(" \n\t \r\n "), QString(), nullptr);
    // Line breaks count as blank in a note title, unlike in a connection's name, where a lone line
    // break is kept as the name.
    EXPECT_EQ(blank.displayTitle(), "Untitled Note");
    WorkspaceNote word(QStringLiteral("  plan \n"), QString(), nullptr);
    EXPECT_EQ(word.displayTitle(), "plan");
    // Exact equality needs one clock reading for both stamps; two readings could differ by a
    // millisecond and fail now and then.
    EXPECT_EQ(word.createdAt(), word.modifiedAt());

    // Tag colours and where a tag applies.
    Tag tag(QStringLiteral("prod"), 10);
    // The index wraps round the ten colours by its magnitude: 10 gives position 0, and -1 gives
    // position 1, not 9.
    EXPECT_EQ(tag.color(), sharedPalette().at(0));
    tag.setColorIndex(-1);
    EXPECT_EQ(tag.color(), sharedPalette().at(1));
    // A readable hex colour wins over the index, with or without the leading # and in either
    // letter case. An unreadable one is ignored, and the index, still -1, decides again.
    tag.setColorHex(QStringLiteral("#3366cc"));
    EXPECT_EQ(tag.color(), *colorFromHex(QStringLiteral("3366CC")));
    tag.setColorHex(QStringLiteral("nope"));
    EXPECT_EQ(tag.color(), sharedPalette().at(1));
    auto container = open();
    ModelContext* context = container->mainContext();
    auto* ws = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
    context->insert(ws);
    auto* onTag = new Tag(QStringLiteral("t"), 0);
    auto* inWorkspace = newConnection(QStringLiteral("in"), ws);
    auto* loose = newConnection(QStringLiteral("loose"));
    context->insert(loose);
    EXPECT_FALSE(onTag->appliesTo(inWorkspace));
    // The tag now reaches inWorkspace through its workspace, though it was never put on the
    // connection. The loose connection has no workspace and needs the tag on itself.
    ws->addToTags(onTag);
    EXPECT_TRUE(onTag->appliesTo(inWorkspace));
    EXPECT_FALSE(onTag->appliesTo(loose));
    loose->addToTags(onTag);
    EXPECT_TRUE(onTag->appliesTo(loose));
    // By id: a twin with the same id applies too.
    auto* twin = new Tag(QStringLiteral("twin"), 0);
    twin->setId(onTag->id());
    EXPECT_TRUE(twin->appliesTo(inWorkspace));

    // Jump-host addresses, colours and counts.
    struct Address {
        QString user;
        qint64 port;
        QString expected;
    };
    // Port 22 is left out as the default and any other value is printed, even -1. The user part is
    // dropped only when empty, so a single space still yields " @".
    for (const Address& a :
         {Address{"ops", 22, "ops@10.0.0.5"}, Address{"ops", 2222, "ops@10.0.0.5:2222"},
          Address{"", 2222, "10.0.0.5:2222"}, Address{"", 22, "10.0.0.5"}, Address{" ", -1, " @10.0.0.5:-1"}}) {
        SSHTunnel t(QString(), QStringLiteral("10.0.0.5"), a.port, a.user, SSHTunnelAuth::password, 0);
        EXPECT_EQ(t.displayAddress(), a.expected);
    }
    // Tunnels have a palette of their own with five colours, wrapped by magnitude: 5 gives 0, -1
    // gives 1 and 7 gives 2.
    for (const auto& [index, position] : {QPair<qint64, int>{5, 0}, {-1, 1}, {7, 2}, {0, 0}}) {
        SSHTunnel t(QString(), QString(), 22, QString(), SSHTunnelAuth::password, index);
        EXPECT_EQ(t.color(), SSHTunnel::palette().at(position)) << index;
    }
    // The smallest qint64 has no positive counterpart, so taking its absolute value directly would
    // overflow. The index must still land inside the palette.
    SSHTunnel extreme(QString(), QString(), 22, QString(), SSHTunnelAuth::password, std::numeric_limits<qint64>::min());
    EXPECT_TRUE(extreme.color().isValid());
    auto* jump = new SSHTunnel(QStringLiteral("j"), QStringLiteral("h"), 22, QString(), SSHTunnelAuth::password, 0);
    context->insert(jump);
    EXPECT_EQ(jump->usageCount(), 0);
    inWorkspace->setTunnel(jump);
    loose->setTunnel(jump);
    EXPECT_EQ(jump->usageCount(), 2);
    // Removal takes the connection out of the tunnel's count at once; no save comes between the
    // two checks.
    context->remove(loose);
    EXPECT_EQ(jump->usageCount(), 1);

    // Size summaries of audit entries.
    struct Summary {
        qint64 bytes, files;
        QString expected;
    };
    // With no files and no positive byte count the summary is empty. One file shows just its size,
    // even a size of zero; from two files on the number of files comes first. The expected sizes
    // come from formatByteCount, so these rows do not depend on how it words a size.
    for (const Summary& s : {Summary{0, 0, ""}, Summary{-5, 0, ""}, Summary{0, 1, formatByteCount(0)},
                             Summary{500, 3, QStringLiteral("3 files \u00B7 ") + formatByteCount(500)},
                             Summary{1500, 1, formatByteCount(1500)},
                             Summary{0, 2, QStringLiteral("2 files \u00B7 ") + formatByteCount(0)}}) {
        AgentAuditEntry e(AgentSource::network, QString(), QString(), QString(), QString(), QString(), s.bytes, s.files,
                          0, true, QString());
        EXPECT_EQ(e.transferSummary(), s.expected) << s.bytes << "/" << s.files;
    }
    // SI units divide by 1000, so 1500 bytes are 1.5 kB; the C locale fixes the decimal point
    // whatever the machine's settings.
    EXPECT_EQ(QLocale::c().formattedDataSize(1500, 1, QLocale::DataSizeSIFormat), "1.5 kB");
    EXPECT_EQ(storedForm(AgentSource::mcp), "mcp");
    EXPECT_EQ(agentSourceFromStored(QStringLiteral("MCP")), std::nullopt);
    EXPECT_EQ(nlohmann::ordered_json(AgentSource::localSocket).dump(), "\"localSocket\"");
    EXPECT_EQ(nlohmann::ordered_json::parse("\"network\"").get<AgentSource>(), AgentSource::network);
    // Unknown text is handled differently by the two readers: agentSourceFromStored returns no
    // value, while the JSON conversion throws. Both match by exact case.
    EXPECT_THROW(nlohmann::ordered_json::parse("\"Network\"").get<AgentSource>(), nlohmann::json::exception);
}

TEST(ModelDerivedValues, ConnectionReadsItsStoredTexts) {
    auto* c = newConnection(QStringLiteral("   "));
    ConnectionFields f;
    // A host of blanks is passed over, and the bucket is the next usable field. It is returned as
    // stored, with its spaces.
    f.host = QStringLiteral("   ");
    f.bucket = QStringLiteral(" logs ");
    c->setFields(f);
    EXPECT_EQ(c->displayName(), " logs ");
    c->setKindRaw(QStringLiteral("nonsense"));
    EXPECT_EQ(c->kind(), ConnectionKind::postgres);
    // Unreadable JSON counts as having no fields, so the name falls through to the kind. The kind
    // text is still "nonsense", which reads as postgres, hence PostgreSQL.
    c->setFieldsJSON(QStringLiteral("not json"));
    EXPECT_EQ(c->displayName(), "PostgreSQL");
    c->setStatusRaw(QStringLiteral("gone"));
    EXPECT_EQ(c->status(), ConnectionStatus::idle);
    // A status detail replaces the status wording, whatever the status itself is.
    c->setStatusDetail(QStringLiteral("Tunnel down"));
    EXPECT_EQ(c->statusText(), "Tunnel down");
    c->setIconColorIndex(9);
    EXPECT_EQ(c->iconColor(), sharedPalette().at(9));
    // Connections do not wrap the index as tags do: 9 is the last palette colour, and 10 falls
    // back to the colour of the kind.
    c->setIconColorIndex(10);
    EXPECT_EQ(c->iconColor(), kindColor(ConnectionKind::postgres));
    c->setAccessMode(ConnectionAccessMode::readOnly);
    EXPECT_EQ(c->accessModeRaw(), "readOnly");
    // Empty text reads as readWrite, the default. Text that is present but unknown reads as
    // readOnly instead; the logging test below covers that case.
    c->setAccessModeRaw(QString());
    EXPECT_EQ(c->accessMode(), ConnectionAccessMode::readWrite);
    delete c;

    auto container = open();
    auto* ws = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
    container->mainContext()->insert(ws);
    // The constructor links each secret to the workspace, so no add call is needed. Alpha is made
    // before alpha; the two compare equal without case, and that order has to survive the sort.
    for (const char* name : {"beta", "Alpha", "alpha"})
        new WorkspaceSecret(QString::fromLatin1(name), QString(), QString(), ws);
    QStringList sorted;
    for (auto* s : ws->sortedSecrets()) sorted.append(s->name());
    EXPECT_EQ(sorted, QStringList({"Alpha", "alpha", "beta"}));
}

TEST(ModelObservation, PropertySignalsAndLiveQueries) {
    auto container = open();
    ModelContext* context = container->mainContext();
    auto* ws = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
    context->insert(ws);
    auto* c = newConnection(QStringLiteral("a"), ws);
    auto* other = newConnection(QStringLiteral("b"), ws);
    int names = 0, otherNames = 0, wsConnections = 0, details = 0;
    // The lambdas hold the counters by reference, and a separate counter for each signal shows
    // that a change to one property of one object is not announced as another.
    QObject::connect(c, &Connection::nameChanged, [&] { ++names; });
    QObject::connect(c, &Connection::detailChanged, [&] { ++details; });
    QObject::connect(other, &Connection::nameChanged, [&] { ++otherNames; });
    QObject::connect(ws, &Workspace::connectionsChanged, [&] { ++wsConnections; });
    c->setName(QStringLiteral("renamed"));
    c->setName(QStringLiteral("renamed"));  // no change, no signal
    EXPECT_EQ(names, 1);
    EXPECT_EQ(otherNames, 0);
    EXPECT_EQ(details, 0);
    c->setStatusRaw(QStringLiteral("connected"));  // memory only, not announced
    EXPECT_EQ(names + details, 1);
    // Clearing the connection's side also updates the workspace's list, and that one change gives
    // one signal there.
    c->setWorkspace(nullptr);
    EXPECT_EQ(wsConnections, 1);
    // save() gives a value that tests false on success. Saving here also clears the pending
    // workspace and connection changes, so that the entity names gathered below are those of the
    // events alone.
    ASSERT_FALSE(context->save());

    // The activity feed's query: newest first, at most 1,000.
    LiveQuery feed(context, QStringLiteral("ActivityEvent"), {{QStringLiteral("at"), false}}, 1000);
    int announced = 0;
    QObject::connect(&feed, &LiveQuery::resultsChanged, [&] { ++announced; });
    EXPECT_TRUE(feed.results().isEmpty());
    // Starting a day back leaves all the numbered events well in the past, so an event stamped
    // with the current time at the end must sort first.
    const QDateTime base = QDateTime::currentDateTimeUtc().addDays(-1);
    // The events are one second apart and five over the limit. Newest first, the feed should hold
    // 1004 down to 5 and drop 0 to 4.
    for (int i = 0; i < 1005; ++i) {
        auto* e = new ActivityEvent();
        e->setAt(base.addSecs(i));
        e->setAction(QString::number(i));
        context->insert(e);
    }
    EXPECT_TRUE(feed.results().isEmpty());  // not before the save
    QStringList saved;
    QObject::connect(context, &ModelContext::didSave, [&](const QStringList& e) { saved = e; });
    ASSERT_FALSE(context->save());
    EXPECT_EQ(saved, QStringList({"ActivityEvent"}));
    // The feed is refreshed by the save and not by each insert, so 1005 new events give a single
    // announcement.
    EXPECT_EQ(announced, 1);
    ASSERT_EQ(feed.results().size(), 1000);
    auto* newest = feed.resultsAs<ActivityEvent>().first();
    EXPECT_EQ(newest->action(), "1004");
    EXPECT_EQ(feed.resultsAs<ActivityEvent>().last()->action(), "5");

    // The deletion reaches the feed with the save that follows, and 1003 moves up to first place.
    context->remove(newest);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(announced, 2);
    EXPECT_EQ(feed.resultsAs<ActivityEvent>().first()->action(), "1003");
    // Saves of other entities leave the query alone.
    c->setName(QStringLiteral("again"));
    ASSERT_FALSE(context->save());
    EXPECT_EQ(announced, 2);
    // This event keeps the time it was made with, about a day later than the numbered ones.
    auto* latest = new ActivityEvent();
    context->insert(latest);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(feed.results().first(), latest);
}

TEST(ModelLogging, AnUnknownAccessModeReadsReadOnlyAndIsLoggedOnce) {
    JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // The switches are set before the first read, because the log line is written while
    // accessMode() runs and not when the raw text is set.
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::connections), true));
    auto* c = newConnection(QStringLiteral("prod db"));
    // This differs from the stored form readOnly by one capital, which is enough to make it
    // unknown.
    c->setAccessModeRaw(QStringLiteral("ReadOnly"));
    EXPECT_EQ(c->accessMode(), ConnectionAccessMode::readOnly);
    // The second read must give the same answer without a second line; the object remembers that
    // it has already reported.
    EXPECT_EQ(c->accessMode(), ConnectionAccessMode::readOnly);
    auto lines = sink.drain();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].first, "unknown access mode ReadOnly for prod db; treated as readOnly");
    EXPECT_EQ(lines[0].second, "connections");
    // Known texts are not logged; another object logs its own line.
    auto* known = newConnection(QStringLiteral("ok"));
    known->setAccessModeRaw(QStringLiteral("agentsReadOnly"));
    EXPECT_EQ(known->accessMode(), ConnectionAccessMode::agentsReadOnly);
    auto* other = newConnection(QStringLiteral("other"));
    other->setAccessModeRaw(QStringLiteral("write"));
    EXPECT_EQ(other->accessMode(), ConnectionAccessMode::readOnly);
    // drain() also empties the sink, so this call returns just what was logged since the first
    // one. One line for two objects shows that the known text stayed silent.
    lines = sink.drain();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].first, "unknown access mode write for other; treated as readOnly");
    delete c;
    delete known;
    delete other;
    suite.remove(QStringLiteral("debugLogging"));
}

}  // namespace models_test
