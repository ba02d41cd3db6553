// The object store against real SQLite files: a library saved and read back by a second
// process, identity, additive upgrades, typed open errors and failed saves.

#include "store_support.h"
#include "support/StoreLocks.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/ServerUser.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"
#include "telemetry/activity/ActivityEvent.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <sqlite3.h>

#include <thread>

namespace store_test {

using namespace storetest;
using orveltest::LockingCli;

namespace {

// A store file holding one connection of that name and kind, written through the store.
void saveOneConnection(const QString& path, const QString& name, ConnectionKind kind) {
    auto container = open(path);
    container->mainContext()->insert(
        new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, nullptr));
    ASSERT_FALSE(container->mainContext()->save());
}

QStringList columnsOf(const QString& path, const QString& table) {
    QStringList out;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").toUtf8().constData(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW)
        out.append(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1))));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct Fixture {
    Workspace* workspace;
    Connection* first;
    Connection* second;
    Credential* credential;
    Tag* tag;
    SSHTunnel* tunnel;
    WorkspaceNote* note;
    WorkspaceSecret* secret;
};

Fixture buildLibrary(ModelContext* context) {
    Fixture f;
    f.workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 4);
    context->insert(f.workspace);
    f.workspace->setColorHex(QStringLiteral("3366CC"));
    f.workspace->setIconSymbol(QStringLiteral("server.rack"));
    f.workspace->setIconImageData(QByteArray("\x89PNG\0\x01\xff", 7));
    f.workspace->setRootFolderPath(QStringLiteral("/home/dev/src"));
    f.credential = new Credential(QStringLiteral("Prod login"), CredentialType::usernamePassword,
                                  QStringLiteral("admin"), QStringLiteral("rotated monthly"), 2);
    f.tunnel = new SSHTunnel(QStringLiteral("Bastion"), QStringLiteral("10.0.0.5"), 2222, QStringLiteral("ops"),
                             SSHTunnelAuth::privateKey, 1);
    f.tunnel->setPinnedHostKeySHA256(QStringLiteral("SHA256:abc"));
    f.first = new Connection(QUuid::createUuid(), QStringLiteral("orders db"), QStringLiteral("main"),
                             ConnectionKind::postgres, true, QString(), f.workspace, f.credential);
    f.second = new Connection(QUuid::createUuid(), QStringLiteral("files"), QString(), ConnectionKind::sftp, false,
                              QString(), f.workspace, nullptr);
    f.first->setTunnel(f.tunnel);
    ConnectionFields fields;
    fields.host = QStringLiteral("db.internal");
    fields.port = 5433;
    f.first->setFields(fields);
    f.first->setAccessMode(ConnectionAccessMode::agentsReadOnly);
    f.first->setIconColorIndex(3);
    f.first->setIconImageData(QByteArray(2048, '\x07'));
    f.tag = new Tag(QStringLiteral("prod"), 2);
    f.first->addToTags(f.tag);
    f.workspace->addToTags(f.tag);
    f.workspace->addToCredentials(f.credential);
    f.note = new WorkspaceNote(QStringLiteral("Runbook"), QStringLiteral("1. restart\n2. check"), f.workspace);
    f.secret = new WorkspaceSecret(QStringLiteral("GitHub"), QStringLiteral("github"), QStringLiteral("GITHUB_TOKEN"),
                                   f.workspace);
    f.secret->setIsAgentReadable(true);
    context->insert(new ServerUser(QStringLiteral("CI runner"), true, false, true));
    context->insert(new AgentAuditEntry(AgentSource::mcp, QStringLiteral("claude"), QStringLiteral("fs.put"),
                                        QStringLiteral("files"), QString(), QStringLiteral("/tmp/a"), 1200, 3, 0, true,
                                        QStringLiteral("ok")));
    auto* event = new ActivityEvent();
    event->setCategoryRaw(QStringLiteral("query"));
    event->setAction(QStringLiteral("Ran query"));
    context->insert(event);
    return f;
}

// Every object of every entity in the context's own order, with its row key, each value with its
// type, and each relationship's objects in their order, so two reads of one file compare exactly.
QString orderedDump(ModelContext* context) {
    QStringList lines;
    for (const EntityDescription* e : context->schema().entities()) {
        for (const PersistentModel* m : context->fetch(e->name())) {
            lines.append(e->name() + QLatin1Char(' ') + QString::number(m->rowKey()));
            for (int i = 0; i < e->properties().size(); ++i) {
                const PropertyDescription& p = e->property(i);
                if (p.isAttribute()) {
                    const QVariant v = m->value(i);
                    lines.append(QStringLiteral("  ") + p.name + QLatin1Char(' ') +
                                 QString::fromLatin1(v.metaType().name()) +
                                 (v.isNull() ? QStringLiteral(" null ") : QStringLiteral(" ")) +
                                 QString::fromLatin1(v.toByteArray().toHex()) + QLatin1Char(' ') +
                                 QString::fromLatin1(v.toString().toUtf8().toHex()));
                } else {
                    QStringList keys;
                    for (const PersistentModel* other : m->toMany(i)) keys.append(QString::number(other->rowKey()));
                    lines.append(QStringLiteral("  ") + p.name + QStringLiteral("->") + keys.join(QLatin1Char(',')));
                }
            }
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// A library of hostile names and details: quotes, NUL inside, a lone surrogate, texts that differ
// only in their bytes (composed or not, after a NUL), texts around the length that recurring texts
// are kept to, one very long, empty ones, several workspaces, tags linked in varying orders,
// credentials and jump hosts; one name and one detail of bytes that are not UTF-8, and NULLs where
// defaults apply, written past the store.
void writeHostileLibrary(const QString& path) {
    const QList<QString> names{QStringLiteral("it's"),
                               QStringLiteral("say \"hi\"; DROP TABLE Connection;--"),
                               QString::fromUtf16(u"a\0b", 3),
                               QString::fromUtf16(u"a\0c", 3),
                               QStringLiteral("e\u0301"),
                               QStringLiteral("\u00E9"),
                               QString(QChar(0xD800)) + QStringLiteral("x"),
                               QStringLiteral("x").repeated(32),
                               QStringLiteral("x").repeated(33),
                               QStringLiteral("y").repeated(100000),
                               QString(),
                               QStringLiteral("tab\tline\nend \U0001F600 %s %n")};
    {
        auto container = open(path);
        ModelContext* context = container->mainContext();
        QList<Workspace*> workspaces;
        for (int w = 0; w < 3; ++w) {
            workspaces.append(new Workspace(QUuid::createUuid(), names.at(w * 4 % names.size()), w == 0, w));
            context->insert(workspaces.last());
        }
        QList<Tag*> tags;
        for (int t = 0; t < 5; ++t) {
            tags.append(new Tag(names.at((t + 3) % names.size()), t));
            context->insert(tags.last());
        }
        auto* credential = new Credential(names.at(1), CredentialType::usernamePassword, names.at(2), names.at(9), 1);
        auto* tunnel =
            new SSHTunnel(names.at(0), QStringLiteral("10.0.0.5"), 22, names.at(3), SSHTunnelAuth::password, 0);
        for (int i = 0; i < 400; ++i) {
            auto* c =
                new Connection(QUuid::createUuid(), names.at(i % names.size()), names.at((i / 3) % names.size()),
                               allCases<ConnectionKind>().at(i % 7), i % 5 == 0, i % 2 ? names.at(i % 4) : QString(),
                               workspaces.at(i % 3), i % 4 == 0 ? credential : nullptr);
            if (i % 6 == 0) c->setTunnel(tunnel);
            for (int t = 0; t < i % 4; ++t) c->addToTags(tags.at((i + t * 2) % tags.size()));
            c->setIconSymbol(names.at((i + 5) % names.size()));
            if (i % 9 == 0) c->setIconImageData(QByteArray("\0\xff\x01", 3));
            context->insert(c);
        }
        workspaces.at(1)->addToTags(tags.at(4));
        workspaces.at(1)->addToTags(tags.at(0));
        workspaces.at(2)->addToCredentials(credential);
        ASSERT_FALSE(context->save());
    }
    runSql(path, QStringLiteral("UPDATE Connection SET name = CAST(X'FF41FE00C3' AS TEXT), lastUsed = NULL "
                                "WHERE _pk = 7; UPDATE Connection SET detail = CAST(X'80' AS TEXT), "
                                "fieldsJSON = NULL, accessModeRaw = NULL, kindRaw = NULL WHERE _pk = 8;"));
}
}  // namespace

TEST(StoreRoundTrip, ASecondProcessReadsBackEveryObjectAttributeAndRelationship) {
    const QString path = tempStorePath(QStringLiteral("default.store"));
    QString expected;
    {
        auto container = open(path);
        ASSERT_TRUE(container);
        ModelContext* context = container->mainContext();
        const Fixture f = buildLibrary(context);
        // Every linked object joined the context with the workspace.
        EXPECT_EQ(f.tunnel->modelContext(), context);
        EXPECT_EQ(f.note->modelContext(), context);
        // A new connection's defaults.
        EXPECT_EQ(f.second->fieldsJSON(), QStringLiteral("{}"));
        EXPECT_EQ(f.second->accessModeRaw(), QStringLiteral("readWrite"));
        EXPECT_EQ(f.second->iconColorIndex(), -1);
        EXPECT_EQ(f.second->lastUsed(), QStringLiteral(""));
        EXPECT_EQ(f.second->statusRaw(), QStringLiteral("idle"));
        EXPECT_EQ(f.second->status(), ConnectionStatus::idle);
        f.first->setStatusRaw(QStringLiteral("connected"));
        f.first->setStatusDetail(QStringLiteral("3 sessions"));
        const auto error = context->save();
        ASSERT_FALSE(error) << error->message.toStdString();
        EXPECT_FALSE(context->hasChanges());
        EXPECT_GT(f.first->rowKey(), 0);
        expected = dump(context);
    }

    // Status fields are memory only; the image lives inside the file, so the three files are
    // the whole library.
    const QStringList columns = columnsOf(path, QStringLiteral("Connection"));
    EXPECT_FALSE(columns.contains(QStringLiteral("statusRaw")));
    EXPECT_FALSE(columns.contains(QStringLiteral("statusDetail")));
    EXPECT_TRUE(columns.contains(QStringLiteral("iconImageData")));
    EXPECT_TRUE(columns.contains(QStringLiteral("workspace")));
    QStringList files = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files);
    for (const QString& name : files)
        EXPECT_TRUE(name.startsWith(QStringLiteral("default.store"))) << name.toStdString();
    EXPECT_EQ(ModelContainer::recordedVersion(path), QVersionNumber(1, 0, 0));

    const QString out = path + QStringLiteral(".dump");
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVEL_STORE_CHILD_FILE"), path);
    env.insert(QStringLiteral("ORVEL_STORE_CHILD_OUT"), out);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=StoreRoundTrip.ChildProcessOpensTheFile")});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString actual = QString::fromUtf8(f.readAll());
    EXPECT_FALSE(actual.isEmpty());
    EXPECT_EQ(actual.toStdString(), expected.toStdString());
}

// Runs only as the child of the test above.
TEST(StoreRoundTrip, ChildProcessOpensTheFile) {
    const QString path = qEnvironmentVariable("ORVEL_STORE_CHILD_FILE");
    if (path.isEmpty()) GTEST_SKIP() << "runs as the second process of the round trip";
    auto container = open(path);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    const auto connections = context->fetch<Connection>();
    ASSERT_EQ(connections.size(), 2);
    for (const Connection* c : connections) {
        EXPECT_EQ(c->statusRaw(), QStringLiteral("idle"));
        EXPECT_EQ(c->statusDetail(), QStringLiteral(""));
    }
    const auto files = context->fetch<Connection>({[](const Connection* c) { return c->name() == "files"; }});
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0]->fieldsJSON(), QStringLiteral("{}"));
    EXPECT_EQ(files[0]->accessModeRaw(), QStringLiteral("readWrite"));
    EXPECT_EQ(files[0]->iconColorIndex(), -1);
    EXPECT_EQ(files[0]->iconImageData(), std::nullopt);
    const auto orders = context->fetch<Connection>({[](const Connection* c) { return c->name() == "orders db"; }});
    ASSERT_EQ(orders.size(), 1);
    EXPECT_EQ(orders[0]->fields().host, QStringLiteral("db.internal"));
    EXPECT_EQ(orders[0]->accessMode(), ConnectionAccessMode::agentsReadOnly);
    ASSERT_TRUE(orders[0]->workspace());
    EXPECT_EQ(orders[0]->workspace()->rootFolderPath(), QStringLiteral("/home/dev/src"));
    EXPECT_EQ(orders[0]->workspace()->notesFolderPath(), std::nullopt);
    QFile out(qEnvironmentVariable("ORVEL_STORE_CHILD_OUT"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(dump(context).toUtf8());
}

TEST(StoreIdentity, TheRowKeyNotTheIdIsTheIdentity) {
    const QString path = tempStorePath(QStringLiteral("identity.store"));
    const QUuid shared = QUuid::createUuid();
    {
        auto container = open(path);
        ModelContext* context = container->mainContext();
        auto* a = new Connection(shared, QStringLiteral("a"), QString(), ConnectionKind::mysql, false, QString(),
                                 nullptr, nullptr);
        auto* b = new Connection(shared, QStringLiteral("b"), QString(), ConnectionKind::mysql, false, QString(),
                                 nullptr, nullptr);
        context->insert(a);
        context->insert(b);
        auto* t1 = new SSHTunnel(QStringLiteral("j"), QStringLiteral("h"), 22, QStringLiteral("u"),
                                 SSHTunnelAuth::password, 0);
        auto* t2 = new SSHTunnel(QStringLiteral("j"), QStringLiteral("h"), 22, QStringLiteral("u"),
                                 SSHTunnelAuth::password, 0);
        t2->setId(t1->id());
        t2->setCreatedAt(t1->createdAt());
        context->insert(t1);
        context->insert(t2);
        EXPECT_NE(t1, t2);
        ASSERT_FALSE(context->save());
        EXPECT_NE(a->rowKey(), b->rowKey());
        EXPECT_NE(t1->rowKey(), t2->rowKey());
    }
    auto container = open(path);
    ModelContext* context = container->mainContext();
    const auto twins = context->fetch<Connection>({[&](const Connection* c) { return c->id() == shared; }});
    ASSERT_EQ(twins.size(), 2);
    EXPECT_NE(twins[0], twins[1]);
    EXPECT_EQ(QSet<QString>({twins[0]->name(), twins[1]->name()}), QSet<QString>({"a", "b"}));
    const auto tunnels = context->fetch<SSHTunnel>();
    ASSERT_EQ(tunnels.size(), 2);
    EXPECT_NE(tunnels[0], tunnels[1]);
    EXPECT_EQ(tunnels[0]->id(), tunnels[1]->id());
    // The same row gives the same object, whichever way it is reached.
    EXPECT_EQ(context->fetch<Connection>(), context->fetch<Connection>());
    EXPECT_EQ(context->object(QStringLiteral("Connection"), twins[0]->rowKey()), twins[0]);
    QHash<PersistentModel*, int> seen;
    for (auto* c : context->fetch<Connection>()) seen[c]++;
    for (auto* c : context->fetch<Connection>()) seen[c]++;
    EXPECT_EQ(seen.size(), 2);
}

// A context belongs to the thread that made it; a use from any other thread stops a debug build
// at once instead of racing the main thread.
TEST(StoreThreadDeathTest, AContextUsedOffItsThreadStops) {
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "the check is an assertion, compiled out of this build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto container = open(tempStorePath(QStringLiteral("thread.store")));
            ModelContext* context = container->mainContext();
            std::thread([&] { (void)context->save(); }).join();
        },
        "used off the thread that owns it");
#endif
}

TEST(StoreFetch, FiltersSortsAndWindowsWithUnsavedChangesIncluded) {
    auto container = open();
    ModelContext* context = container->mainContext();
    const QDateTime base = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 6; ++i) {
        auto* e = new ActivityEvent();
        e->setAt(base.addSecs(i));
        e->setBytes(i % 2);
        e->setAction(QString::number(i));
        context->insert(e);
    }
    ASSERT_FALSE(context->save());
    const auto newest = context->fetch<ActivityEvent>({{}, {{QStringLiteral("at"), false}}, {}, 1, 3});
    ASSERT_EQ(newest.size(), 3);
    EXPECT_EQ(newest[0]->action(), "4");
    EXPECT_EQ(newest[2]->action(), "2");
    const auto byTwoKeys =
        context->fetch<ActivityEvent>({{}, {{QStringLiteral("bytes"), true}, {QStringLiteral("at"), false}}});
    QStringList order;
    for (auto* e : byTwoKeys) order.append(e->action());
    EXPECT_EQ(order, QStringList({"4", "2", "0", "5", "3", "1"}));
    // Already in the order asked for, and equal keys in the order they were made.
    for (const auto& [key, expected] :
         {std::pair{QStringLiteral("at"), QStringList({"0", "1", "2", "3", "4", "5"})},
          std::pair{QStringLiteral("bytes"), QStringList({"0", "2", "4", "1", "3", "5"})}}) {
        order.clear();
        for (auto* e : context->fetch<ActivityEvent>({{}, {{key, true}}})) order.append(e->action());
        EXPECT_EQ(order, expected) << key.toStdString();
    }
    EXPECT_EQ(context->count<ActivityEvent>([](const ActivityEvent* e) { return e->bytes() == 1; }), 3);
    // Offsets beyond the end give nothing; deleted objects are not fetched, unsaved inserts are.
    EXPECT_TRUE(context->fetch<ActivityEvent>({{}, {}, {}, 10, -1}).isEmpty());
    context->remove(newest[0]);
    context->insert(new ActivityEvent());
    EXPECT_EQ(context->count<ActivityEvent>(), 6);
}

TEST(StoreUpgrade, MissingTablesAndColumnsAreAddedAndReadTheirDefaults) {
    const QString path = tempStorePath(QStringLiteral("upgrade.store"));
    {
        auto container = open(path);
        auto* c = new Connection(QUuid::createUuid(), QStringLiteral("old"), QString(), ConnectionKind::duckdb, false,
                                 QString(), nullptr, nullptr);
        container->mainContext()->insert(c);
        c->setAccessModeRaw(QStringLiteral("readOnly"));
        c->setIconColorIndex(5);
        ASSERT_FALSE(container->mainContext()->save());
    }
    // A file written before these properties existed.
    runSql(path, QStringLiteral("ALTER TABLE Connection DROP COLUMN accessModeRaw; "
                                "ALTER TABLE Connection DROP COLUMN iconColorIndex; "
                                "ALTER TABLE Connection DROP COLUMN fieldsJSON; DROP TABLE ActivityEvent;"));
    ASSERT_FALSE(columnsOf(path, QStringLiteral("Connection")).contains(QStringLiteral("accessModeRaw")));
    auto container = open(path);
    ASSERT_TRUE(container);
    const auto connections = container->mainContext()->fetch<Connection>();
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0]->name(), QStringLiteral("old"));
    EXPECT_EQ(connections[0]->accessModeRaw(), QStringLiteral("readWrite"));
    EXPECT_EQ(connections[0]->iconColorIndex(), -1);
    EXPECT_EQ(connections[0]->fieldsJSON(), QStringLiteral("{}"));
    EXPECT_TRUE(columnsOf(path, QStringLiteral("Connection")).contains(QStringLiteral("accessModeRaw")));
    EXPECT_FALSE(columnsOf(path, QStringLiteral("ActivityEvent")).isEmpty());
    container->mainContext()->insert(new ActivityEvent());
    EXPECT_FALSE(container->mainContext()->save());
}

// Start-up brings the file up to date on a worker, which hands the container to the main thread;
// reading the library in there finds the tables and columns the worker added, with their
// defaults, and they take saves.
TEST(StoreUpgrade, AFilePreparedOnAnotherThreadIsReadInOnTheMainThread) {
    const QString path = tempStorePath(QStringLiteral("prepared.store"));
    saveOneConnection(path, QStringLiteral("old"), ConnectionKind::duckdb);
    runSql(path, QStringLiteral("ALTER TABLE Connection DROP COLUMN accessModeRaw; DROP TABLE ActivityEvent;"));

    std::unique_ptr<ModelContainer> prepared;
    StoreError error;
    QThread* home = QThread::currentThread();
    std::thread worker(
        [&] { prepared = ModelContainer::prepare(fullSchema(), StoreConfiguration::file(path), home, &error); });
    worker.join();
    ASSERT_TRUE(prepared) << error.message.toStdString();
    EXPECT_EQ(prepared->thread(), QThread::currentThread());
    EXPECT_FALSE(prepared->mainContext());
    EXPECT_TRUE(columnsOf(path, QStringLiteral("Connection")).contains(QStringLiteral("accessModeRaw")));
    EXPECT_FALSE(columnsOf(path, QStringLiteral("ActivityEvent")).isEmpty());

    auto container = ModelContainer::readIn(std::move(prepared), &error);
    ASSERT_TRUE(container) << error.message.toStdString();
    const auto connections = container->mainContext()->fetch<Connection>();
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0]->accessModeRaw(), QStringLiteral("readWrite"));
    container->mainContext()->insert(new ActivityEvent());
    EXPECT_FALSE(container->mainContext()->save());
}

// Start-up reads the library's rows on the worker that prepared the file and makes the objects of
// them on the main thread: what that makes equals what reading there makes, value for value and
// link for link in order; the rows are the file's as read ahead; a read ahead that failed leaves
// the main thread to read and meet the failure itself.
TEST(StoreUpgrade, RowsReadAheadOnAWorkerMakeTheLibraryTheMainThreadReads) {
    const QString path = tempStorePath(QStringLiteral("ahead.store"));
    writeHostileLibrary(path);
    QString expected;
    {
        auto container = open(path);
        ASSERT_TRUE(container);
        expected = orderedDump(container->mainContext());
        ASSERT_EQ(container->mainContext()->count<Connection>(), 400);
    }
    const auto prepareAhead = [&path](const QString& afterPrepare, StoreError* error) {
        std::unique_ptr<ModelContainer> prepared;
        QThread* home = QThread::currentThread();
        std::thread worker([&] {
            prepared =
                ModelContainer::prepare(fullSchema(), StoreConfiguration::file(path), QThread::currentThread(), error);
            if (!prepared) return;
            if (!afterPrepare.isEmpty()) runSql(path, afterPrepare);
            prepared->readAhead();
            prepared->moveToThread(home);
        });
        worker.join();
        return prepared;
    };

    StoreError error;
    std::unique_ptr<ModelContainer> prepared = prepareAhead(QString(), &error);
    ASSERT_TRUE(prepared) << error.message.toStdString();
    // Written after the rows were read: what is made is what was read.
    runSql(path, QStringLiteral("UPDATE Connection SET name = 'renamed'; DELETE FROM Tag WHERE _pk = 1;"));
    auto container = ModelContainer::readIn(std::move(prepared), &error);
    ASSERT_TRUE(container) << error.message.toStdString();
    const QString actual = orderedDump(container->mainContext());
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
    container.reset();
    EXPECT_EQ(open(path)->mainContext()->fetch<Connection>().first()->name(), QStringLiteral("renamed"));

    prepared = prepareAhead(QStringLiteral("DROP TABLE Tag;"), &error);
    ASSERT_TRUE(prepared) << error.message.toStdString();
    error = StoreError();
    EXPECT_FALSE(ModelContainer::readIn(std::move(prepared), &error));
    EXPECT_TRUE(error.message.contains(QStringLiteral("Tag"))) << error.message.toStdString();
}

// Values a row leaves NULL read as the class's defaults; the values it holds read as stored.
TEST(StoreUpgrade, NullValuesReadTheirDefaults) {
    const QString path = tempStorePath(QStringLiteral("nulls.store"));
    const QUuid id = QUuid::createUuid();
    {
        auto container = open(path);
        auto* c = new Connection(id, QStringLiteral("kept"), QStringLiteral("db:1"), ConnectionKind::postgres, true,
                                 QString(), nullptr, nullptr);
        container->mainContext()->insert(c);
        c->setAccessModeRaw(QStringLiteral("readOnly"));
        c->setIconColorIndex(5);
        ASSERT_FALSE(container->mainContext()->save());
    }
    runSql(path, QStringLiteral("UPDATE Connection SET accessModeRaw=NULL, iconColorIndex=NULL, fieldsJSON=NULL;"));
    auto container = open(path);
    ASSERT_TRUE(container);
    const auto connections = container->mainContext()->fetch<Connection>();
    ASSERT_EQ(connections.size(), 1);
    EXPECT_EQ(connections[0]->id(), id);
    EXPECT_EQ(connections[0]->name(), QStringLiteral("kept"));
    EXPECT_TRUE(connections[0]->isFavorite());
    EXPECT_EQ(connections[0]->accessModeRaw(), QStringLiteral("readWrite"));
    EXPECT_EQ(connections[0]->iconColorIndex(), -1);
    EXPECT_EQ(connections[0]->fieldsJSON(), QStringLiteral("{}"));
}

TEST(StoreOpenErrors, DamagedUnreadableAndNewerFilesReportTheirKind) {
    struct Case {
        const char* label;
        std::function<void(const QString&)> damage;
        StoreErrorKind kind;
    };
    auto makeStore = [](const QString& path) {
        auto container = open(path);
        for (int i = 0; i < 400; ++i) {
            auto* e = new ActivityEvent();
            e->setDetail(QString(200, QLatin1Char('x')));
            container->mainContext()->insert(e);
        }
        ASSERT_FALSE(container->mainContext()->save());
    };
    const Case cases[] = {
        {"random bytes",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             QByteArray bytes(64 * 1024, '\0');
             for (char& b : bytes) b = char(QRandomGenerator::global()->generate() & 0xff);
             f.write(bytes);
         },
         StoreErrorKind::corrupt},
        {"damaged pages",
         [&](const QString& path) {
             makeStore(path);
             runSql(path, QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             for (qint64 at = 4096 * 2; at < f.size(); at += 4096 * 3) {
                 f.seek(at);
                 f.write(QByteArray(1024, '\xA5'));
             }
         },
         StoreErrorKind::corrupt},
        {"unreadable version",
         [&](const QString& path) {
             makeStore(path);
             runSql(path, QStringLiteral("UPDATE orvel_meta SET value='one' WHERE key='version'"));
         },
         StoreErrorKind::corrupt},
        {"newer major version",
         [&](const QString& path) {
             makeStore(path);
             runSql(path, QStringLiteral("UPDATE orvel_meta SET value='2.0.0' WHERE key='version'"));
         },
         StoreErrorKind::newerSchema},
        {"folder missing", [](const QString&) {}, StoreErrorKind::io},
    };
    for (const Case& c : cases) {
        QString path = tempStorePath(QStringLiteral("damaged.store"));
        if (c.kind == StoreErrorKind::io) path = QFileInfo(path).absolutePath() + QStringLiteral("/gone/x.store");
        c.damage(path);
        // Preparing the file ahead meets the same failure.
        StoreError ahead;
        EXPECT_FALSE(ModelContainer::prepare(fullSchema(), StoreConfiguration::file(path), nullptr, &ahead)) << c.label;
        EXPECT_EQ(storeErrorKindName(ahead.kind), storeErrorKindName(c.kind)) << c.label;
        StoreError error;
        auto container = ModelContainer::open(fullSchema(), StoreConfiguration::file(path), &error);
        EXPECT_FALSE(container) << c.label;
        EXPECT_EQ(storeErrorKindName(error.kind), storeErrorKindName(c.kind))
            << c.label << ": " << error.message.toStdString();
        EXPECT_FALSE(error.message.isEmpty()) << c.label;
    }

    // A later minor version only added properties: it opens and keeps its record.
    const QString minor = tempStorePath(QStringLiteral("minor.store"));
    makeStore(minor);
    runSql(minor, QStringLiteral("UPDATE orvel_meta SET value='1.3.0' WHERE key='version'"));
    EXPECT_TRUE(open(minor));
    EXPECT_EQ(ModelContainer::recordedVersion(minor), QVersionNumber(1, 3, 0));
}

TEST(StoreOpenErrors, AFileAnotherProcessKeepsLockedIsBusyNotCorrupt) {
    const QString path = tempStorePath(QStringLiteral("locked.store"));
    { ASSERT_TRUE(open(path)); }
    LockingCli cli(path,
                   QStringLiteral("PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\n"
                                  "INSERT INTO orvel_meta(key, value) VALUES('probe', '1');\n"),
                   "SELECT count(*) FROM orvel_meta");
    ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the lock";
    StoreConfiguration configuration = StoreConfiguration::file(path);
    configuration.busyTimeoutMs = 200;
    StoreError error;
    auto container = ModelContainer::open(fullSchema(), configuration, &error);
    EXPECT_FALSE(container);
    EXPECT_EQ(storeErrorKindName(error.kind), QStringLiteral("busy")) << error.message.toStdString();
}

TEST(StoreSaveErrors, ASaveUnderAnotherProcesssWriteLockFailsAndRollsBack) {
    const QString path = tempStorePath(QStringLiteral("save.store"));
    StoreConfiguration configuration = StoreConfiguration::file(path);
    configuration.busyTimeoutMs = 200;
    StoreError openError;
    auto container = ModelContainer::open(fullSchema(), configuration, &openError);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    const Fixture f = buildLibrary(context);
    ASSERT_FALSE(context->save());
    const QString saved = dump(context);

    f.workspace->setName(QStringLiteral("Renamed"));
    f.first->setFieldsJSON(QStringLiteral("{\"host\":\"other\"}"));
    auto* added = new Connection(QUuid::createUuid(), QStringLiteral("new"), QString(), ConnectionKind::ssh, false,
                                 QString(), f.workspace, f.credential);
    auto* note = new WorkspaceNote(QStringLiteral("draft"), QString(), f.workspace);
    context->remove(f.tag);
    context->remove(f.tunnel);
    EXPECT_TRUE(f.first->tags().isEmpty());
    EXPECT_EQ(f.first->tunnel(), nullptr);

    {
        LockingCli cli(path,
                       QStringLiteral("BEGIN EXCLUSIVE;\nINSERT INTO orvel_meta(key, value) VALUES('probe', '1');\n"),
                       "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held) << "the sqlite3 tool did not take the write lock";
        // Readers are not blocked by a writer: a second container opens and reads the file.
        {
            auto reader = open(path, 200);
            ASSERT_TRUE(reader);
            EXPECT_EQ(dump(reader->mainContext()), saved);
        }
        QStringList saves;
        QObject::connect(context, &ModelContext::didSave, [&](const QStringList& e) { saves += e; });
        const auto error = context->save();
        ASSERT_TRUE(error);
        EXPECT_EQ(storeErrorKindName(error->kind), QStringLiteral("busy")) << error->message.toStdString();
        EXPECT_TRUE(saves.isEmpty());
        // Nothing changed in memory: the caller decides.
        EXPECT_TRUE(context->hasChanges());
        EXPECT_EQ(added->rowKey(), 0);
        EXPECT_EQ(f.workspace->name(), QStringLiteral("Renamed"));

        // A row that failed to save can be dropped on its own.
        EXPECT_TRUE(context->discardInsert(note));
        EXPECT_FALSE(f.workspace->notes().contains(note));
        EXPECT_EQ(context->count<WorkspaceNote>(), 1);
        EXPECT_FALSE(context->discardInsert(f.first));  // a saved row is no insert

        context->rollback();
    }
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(f.workspace->name(), QStringLiteral("Team"));
    EXPECT_EQ(f.first->fields().host, QStringLiteral("db.internal"));
    EXPECT_FALSE(f.tag->isDeleted());
    EXPECT_EQ(f.first->tags(), QList<Tag*>({f.tag}));
    EXPECT_TRUE(f.tag->connections().contains(f.first));
    EXPECT_EQ(f.first->tunnel(), f.tunnel);
    EXPECT_EQ(f.tunnel->connections(), QList<Connection*>({f.first}));
    EXPECT_EQ(context->count<Connection>(), 2);
    EXPECT_FALSE(f.workspace->connections().contains(added));
    EXPECT_FALSE(f.credential->connections().contains(added));
    EXPECT_EQ(dump(context), saved);

    // With the lock gone the same context saves again, and the file holds the saved state.
    f.workspace->setName(QStringLiteral("After"));
    ASSERT_FALSE(context->save());
    container.reset();
    auto reopened = open(path);
    const auto workspaces = reopened->mainContext()->fetch<Workspace>();
    ASSERT_EQ(workspaces.size(), 1);
    EXPECT_EQ(workspaces[0]->name(), QStringLiteral("After"));
    EXPECT_EQ(reopened->mainContext()->count<Connection>(), 2);
    EXPECT_EQ(reopened->mainContext()->count<Tag>(), 1);
}

namespace {

QString idText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// One text of a row, read through a connection of our own.
QString storedText(const QString& path, const QString& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr);
    QString out = QStringLiteral("<no row>");
    if (sqlite3_step(st) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        out = text ? QString::fromUtf8(text) : QStringLiteral("<null>");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Another writer changed the file under an open context: a row it deleted fails the save that
// would change or delete it, and the change is rolled back; a column it changed is not put
// back by a save of other columns.
TEST(StoreSaveErrors, ARowChangedOrDeletedElsewhereFailsTheSaveInsteadOfLosingIt) {
    struct Case {
        const char* label;
        QString elsewhere;  // CONNECTION: the first connection's id, CREDENTIAL: the credential's id
        std::function<void(ModelContext*, const Fixture&)> change;
        bool fails;
    };
    const Case cases[] = {
        {"rename a deleted connection", QStringLiteral("DELETE FROM Connection WHERE id='CONNECTION'"),
         [](ModelContext*, const Fixture& f) { f.first->setName(QStringLiteral("renamed here")); }, true},
        {"re-tag a deleted connection", QStringLiteral("DELETE FROM Connection WHERE id='CONNECTION'"),
         [](ModelContext*, const Fixture& f) { f.first->removeFromTags(f.tag); }, true},
        {"delete a deleted credential", QStringLiteral("DELETE FROM Credential WHERE id='CREDENTIAL'"),
         [](ModelContext* c, const Fixture& f) { c->remove(f.credential); }, true},
        {"rename beside a column changed elsewhere",
         QStringLiteral("UPDATE Connection SET detail='changed elsewhere' WHERE id='CONNECTION'"),
         [](ModelContext*, const Fixture& f) { f.first->setName(QStringLiteral("renamed here")); }, false},
    };
    for (const Case& c : cases) {
        const QString path = tempStorePath(QStringLiteral("elsewhere.store"));
        auto container = open(path);
        ModelContext* context = container->mainContext();
        const Fixture f = buildLibrary(context);
        ASSERT_FALSE(context->save()) << c.label;
        const QString saved = dump(context);
        const QString firstID = idText(f.first->id());
        runSql(path, QString(c.elsewhere)
                         .replace(QStringLiteral("CONNECTION"), firstID)
                         .replace(QStringLiteral("CREDENTIAL"), idText(f.credential->id())));

        const auto error = context->saveChange([&] { c.change(context, f); });
        if (!c.fails) {
            EXPECT_FALSE(error) << c.label << ": " << error.value_or(StoreError{}).message.toStdString();
            EXPECT_EQ(storedText(path, QStringLiteral("SELECT name FROM Connection WHERE id='%1'").arg(firstID)),
                      QStringLiteral("renamed here"))
                << c.label;
            EXPECT_EQ(storedText(path, QStringLiteral("SELECT detail FROM Connection WHERE id='%1'").arg(firstID)),
                      QStringLiteral("changed elsewhere"))
                << c.label;
            continue;
        }
        if (!error) {
            ADD_FAILURE() << c.label << ": the save succeeded";
            continue;
        }
        EXPECT_EQ(storeErrorKindName(error->kind), QStringLiteral("changedElsewhere")) << c.label;
        EXPECT_TRUE(error->message.startsWith(QStringLiteral("changed elsewhere"))) << error->message.toStdString();
        // Rolled back like any failed save: the context is as the change found it.
        EXPECT_FALSE(context->hasChanges()) << c.label;
        EXPECT_EQ(dump(context), saved) << c.label;
        // Nothing of the failed save reached the file.
        EXPECT_EQ(storedText(path, QStringLiteral("SELECT count(*) FROM J_Connection_tags")), QStringLiteral("1"))
            << c.label;
    }
}

// A file of another program is no library: opening it fails as damaged and writes nothing
// into it (not even the journal mode).
TEST(StoreOpenErrors, AnotherProgramsDatabaseIsRefusedAndLeftUntouched) {
    const QString path = tempStorePath(QStringLiteral("foreign.store"));
    runSql(path, QStringLiteral("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); "
                                "INSERT INTO notes(body) VALUES('keep me');"));
    const QByteArray before = fileBytes(path);
    ASSERT_FALSE(before.isEmpty());
    StoreError error;
    auto container = ModelContainer::open(fullSchema(), StoreConfiguration::file(path), &error);
    EXPECT_FALSE(container);
    EXPECT_EQ(storeErrorKindName(error.kind), QStringLiteral("corrupt")) << error.message.toStdString();
    EXPECT_EQ(fileBytes(path), before);
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
    EXPECT_EQ(columnsOf(path, QStringLiteral("Connection")), QStringList());

    // An empty file, and a library of ours, still open.
    const QString empty = tempStorePath(QStringLiteral("empty.store"));
    {
        QFile f(empty);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_TRUE(open(empty));
    EXPECT_TRUE(open(empty));
}

// A row whose id is missing or unreadable gets one id when the file opens, written back, so
// the record (and the keychain items named by it) keeps it from then on.
TEST(StoreUpgrade, ARowWithoutAReadableIdGetsOneIdThatStays) {
    const QString path = tempStorePath(QStringLiteral("ids.store"));
    QString credentialID;
    {
        auto container = open(path);
        ModelContext* context = container->mainContext();
        const Fixture f = buildLibrary(context);
        ASSERT_FALSE(context->save());
        credentialID = idText(f.credential->id());
    }
    runSql(path, QStringLiteral("UPDATE Connection SET id=NULL WHERE name='orders db'; "
                                "UPDATE Connection SET id='not a uuid' WHERE name='files'; "
                                "UPDATE Tag SET id=42; "
                                "UPDATE Workspace SET id='00000000-0000-0000-0000-000000000000';"));
    auto idsAfterOpen = [&] {
        auto container = open(path);
        QStringList ids;
        if (!container) return ids;
        ModelContext* context = container->mainContext();
        for (const Connection* c : context->fetch<Connection>())
            ids.append(c->name() + QLatin1Char('=') + idText(c->id()));
        for (const Tag* t : context->fetch<Tag>()) ids.append(QStringLiteral("tag=") + idText(t->id()));
        for (const Workspace* w : context->fetch<Workspace>())
            ids.append(QStringLiteral("workspace=") + idText(w->id()));
        for (const Credential* c : context->fetch<Credential>())
            ids.append(QStringLiteral("credential=") + idText(c->id()));
        return ids;
    };
    const QStringList first = idsAfterOpen();
    ASSERT_EQ(first.size(), 5);
    EXPECT_EQ(idsAfterOpen(), first);
    // Written into the file, in the stored spelling; the untouched row kept its own.
    for (const char* sql :
         {"SELECT id FROM Connection WHERE name='orders db'", "SELECT id FROM Connection WHERE name='files'",
          "SELECT id FROM Tag", "SELECT id FROM Workspace"}) {
        const QString stored = storedText(path, QString::fromLatin1(sql));
        EXPECT_EQ(stored.size(), 36) << sql << ": " << stored.toStdString();
        EXPECT_EQ(stored, stored.toUpper()) << sql;
        EXPECT_TRUE(first.join(QLatin1Char(' ')).contains(stored)) << sql;
    }
    EXPECT_TRUE(first.contains(QStringLiteral("credential=") + credentialID));
}

// Texts read back as stored whether they recur down their column or not: more recurring values
// than are kept at once, values that differ only late or only in length, texts of non-ASCII
// letters, long ones, empty ones, and a column whose values recur only after many that do not.
TEST(StoreRoundTrip, TextsReadBackAsStoredWhetherTheyRecurOrNot) {
    const QString path = tempStorePath(QStringLiteral("texts.store"));
    struct Written {
        QString name, detail, kind, lastUsed, symbol, access;
    };
    QList<Written> written;
    for (int i = 0; i < 300; ++i) {
        Written w;
        w.name = QStringLiteral("server-%1").arg(i, 4, 10, QLatin1Char('0'));
        w.detail = QStringLiteral("h\u00F4te-%1.example:%2").arg(i % 11).arg(i % 3 == 0 ? 5432 : 543);
        w.kind = storedForm(allCases<ConnectionKind>().at(i % 12));
        w.lastUsed = i < 200 ? QString::number(i) : QStringLiteral("later");
        w.symbol = i % 4 == 0 ? QString() : QStringLiteral("x").repeated(30 + i % 5);
        w.access = i % 2 ? QStringLiteral("readOnly") : QStringLiteral("readOnlyX");
        written.append(w);
    }
    {
        auto container = open(path);
        for (const Written& w : std::as_const(written)) {
            auto* c = new Connection(QUuid::createUuid(), w.name, w.detail, ConnectionKind::ssh, false, w.lastUsed,
                                     nullptr, nullptr);
            c->setKindRaw(w.kind);
            c->setIconSymbol(w.symbol);
            c->setAccessModeRaw(w.access);
            container->mainContext()->insert(c);
        }
        ASSERT_FALSE(container->mainContext()->save());
    }
    auto container = open(path);
    const auto connections = container->mainContext()->fetch<Connection>();
    ASSERT_EQ(connections.size(), written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        const Written& w = written.at(i);
        const Connection* c = connections.at(i);
        EXPECT_EQ(c->name(), w.name);
        EXPECT_EQ(c->detail(), w.detail) << i;
        EXPECT_EQ(c->kindRaw(), w.kind) << i;
        EXPECT_EQ(c->lastUsed(), w.lastUsed) << i;
        EXPECT_EQ(c->iconSymbol(), w.symbol) << i;
        EXPECT_FALSE(c->iconSymbol().isNull()) << i;
        EXPECT_EQ(c->accessModeRaw(), w.access) << i;
    }
}

// Each spelling of an id a file may hold reads as Qt's own reading of its trimmed text makes of
// it: the stored one in either case, braces or spaces around it, or more after it, keep their
// id; spellings that are not an id (a character too few, a hyphen out of place, a letter past F
// or not ASCII, the nil id) get a new one, written back.
TEST(StoreUpgrade, EverySpellingOfAnIdReadsAsItsId) {
    const QString path = tempStorePath(QStringLiteral("spellings.store"));
    saveOneConnection(path, QStringLiteral("row"), ConnectionKind::ssh);
    const QString id = QStringLiteral("0f1E2d3C-4b5A-6978-8a9B-AcBdCeDfE0F1");
    const QUuid expected(id);
    ASSERT_FALSE(expected.isNull());
    struct Case {
        QString stored;
        bool keeps;
    };
    const Case cases[] = {
        {id, true},
        {id.toUpper(), true},
        {id.toLower(), true},
        {QStringLiteral("{") + id + QStringLiteral("}"), true},
        {QStringLiteral("  ") + id + QStringLiteral("\t"), true},
        {id.left(35), false},
        {id + QStringLiteral("0"), true},
        {id.left(8) + QStringLiteral("4-") + id.mid(10), false},
        {id.left(35) + QStringLiteral("G"), false},
        {id.left(35) + QStringLiteral("\u00E9"), false},
        {QStringLiteral("00000000-0000-0000-0000-000000000000"), false},
    };
    for (const Case& c : cases) {
        QString literal = c.stored;
        literal.replace(QLatin1Char('\''), QStringLiteral("''"));
        runSql(path, QStringLiteral("UPDATE Connection SET id='") + literal + QStringLiteral("';"));
        auto container = open(path);
        ASSERT_TRUE(container) << c.stored.toStdString();
        const auto connections = container->mainContext()->fetch<Connection>();
        ASSERT_EQ(connections.size(), 1);
        const QUuid read = connections[0]->id();
        EXPECT_FALSE(read.isNull()) << c.stored.toStdString();
        EXPECT_EQ(read == expected, c.keeps) << c.stored.toStdString();
        if (c.keeps) EXPECT_EQ(read, QUuid::fromString(c.stored.trimmed())) << c.stored.toStdString();
        // A new id is written back, so it stays.
        if (!c.keeps) EXPECT_EQ(read, QUuid(storedText(path, QStringLiteral("SELECT id FROM Connection"))));
    }
}

}  // namespace store_test
