// The duplicate merge on real store files: which row survives, what it takes over, what is never
// merged, and that a failed save (another sqlite3 process holding the write lock) leaves the
// store, the exec list and the history files as they were.

#include "support/JournalSink.h"
#include "support/ReadOnlyMount.h"
#include "support/StoreLocks.h"
#include "store_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"
#include "library/records/AutomationExec.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/archive/LibraryArchive.h"
#include "library/archive/LibraryImporter.h"
#include "library/archive/LibraryMerge.h"
#include "library/OrvelStore.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace merge_test {

using namespace storetest;
using LibraryMerge::Counts;

namespace {

// Fixed base for the creation dates, so no result depends on the machine's clock or time zone. The
// merge picks its survivors by creation date; tests therefore state ages as small offsets, where
// at(8) is 09:00:08 UTC and a smaller number means an older row.
const QDateTime t0 = QDateTime(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);

QDateTime at(int seconds) { return t0.addSecs(seconds); }

// Inserts the row but does not save it, so a test can build several rows and store them with one
// save. The creation date is set by hand because it decides which duplicate survives. The id can
// be passed in for the case where dates are equal and the id has to decide.
Workspace* addWorkspace(ModelContext* context, const QString& name, bool isDefault, int created,
                        const QUuid& id = QUuid::createUuid()) {
    auto* w = new Workspace(id, name, isDefault, 0);
    w->setCreatedAt(at(created));
    context->insert(w);
    return w;
}

// Two calls with the same name and workspace give a pair the merge treats as duplicates: kind and
// settings text are fixed here, and id and creation date do not count towards identity. A test
// that wants two different connections must vary the name, the workspace or a field afterwards.
Connection* addConnection(ModelContext* context, const QString& name, Workspace* workspace, int created,
                          const QUuid& id = QUuid::createUuid()) {
    auto* c = new Connection(id, name, QString(), ConnectionKind::postgres, false, QString(), workspace, nullptr);
    c->setCreatedAt(at(created));
    c->setFieldsJSON(QStringLiteral("{\"host\":\"db.example\",\"port\":5432}"));
    context->insert(c);
    return c;
}

// Like the other helpers, this leaves the note unsaved. The workspace may be null, which gives a
// note that belongs to none.
WorkspaceNote* addNote(ModelContext* context, const QString& title, const QString& body, Workspace* workspace,
                       int created) {
    auto* n = new WorkspaceNote(title, body, workspace);
    n->setCreatedAt(at(created));
    context->insert(n);
    return n;
}

// Scans all rows of the type and returns null when the id is absent, so it serves both as a lookup
// after reopen() and as the check that a row was or was not removed. Test for null before using
// the result.
template <typename T>
T* byId(ModelContext* context, const QUuid& id) {
    for (T* row : context->fetch<T>())
        if (row->id() == id) return row;
    return nullptr;
}

// Collects ids into a set so that comparisons ignore row order and can be made after the row
// objects themselves are gone. Repeated ids collapse, so the size of the result is the number of
// distinct rows.
QSet<QUuid> idsOf(const auto& rows) {
    QSet<QUuid> out;
    for (const auto* row : rows) out.insert(row->id());
    return out;
}

// Counts the context's successful saves.
struct SaveCount {
    // The lambda holds this object's address, so the counter must stay where it was built and must
    // disconnect before it goes. Only saves that emit didSave after construction are counted,
    // including the test's own; a test can write 0 to saves to start again.
    explicit SaveCount(ModelContext* context)
        : connection(QObject::connect(context, &ModelContext::didSave, context, [this] { ++saves; })) {}
    // Without this the context would go on calling a lambda whose counter no longer exists.
    ~SaveCount() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
    int saves = 0;
};

// Gives each test a store in a real file, reached through one container and its main context. Row
// pointers belong to the currently open container, so a test notes the ids it needs before calling
// reopen() and looks the rows up again afterwards.
class Merge : public ::testing::Test {
protected:
    // The handover callback and the exec list live outside the store file, so a new file alone
    // does not reset them. Both are cleared here; otherwise an entry left by one test would show
    // up in the exact list comparisons of another.
    void SetUp() override {
        path = tempStorePath(QStringLiteral("merge"));
        container = open(path, 200);
        context = container->mainContext();
        LibraryMerge::registerHistoryHandover({});
        appGroupDefaults().remove(QString::fromLatin1(AutomationExec::listKey));
    }
    // Callbacks registered by the tests capture locals by reference. Dropping the callback here,
    // even after a failed assertion, keeps a merge in a later test from calling into a stack frame
    // that has ended.
    void TearDown() override { LibraryMerge::registerHistoryHandover({}); }
    // Saves, then opens the file afresh.
    void reopen() {
        // Callers must have nothing pending: this check turns a merge or import that forgot to
        // save into a failure, instead of letting the edit vanish with the context. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_FALSE(context->hasChanges());
        // The old container goes before the file is opened again, so what is read next comes from
        // disk and not from objects still in memory.
        container.reset();
        container = open(path, 200);
        context = container->mainContext();
    }
    // Kept for the whole test, since reopen() needs it and the failed-save test gives the same
    // file to a second process to lock.
    QString path;
    std::unique_ptr<ModelContainer> container;
    // Borrowed from container; it must be fetched again each time container is replaced, as
    // reopen() does.
    ModelContext* context = nullptr;
};

}  // namespace

// Three default workspaces aged 30, 10 and 20 seconds are merged. The one at 10 must survive and
// end up with the connections, secrets and notes of all three.
TEST_F(Merge, TheOldestDefaultWorkspaceSurvivesWithEverythingTheOthersHeld) {
    // Inserted newest first: the store's order must not decide.
    Workspace* w3 = addWorkspace(context, QStringLiteral("Default Workspace"), true, 30);
    Workspace* w1 = addWorkspace(context, QStringLiteral("Default Workspace"), true, 10);
    Workspace* w2 = addWorkspace(context, QStringLiteral("Default Workspace"), true, 20);
    const QUuid keptId = w1->id();
    // Ids are gathered while the rows are still spread over three workspaces, and later compared
    // with what the single survivor holds.
    QSet<QUuid> connections, secrets, notes;
    int n = 0;
    for (Workspace* w : {w1, w2, w3}) {
        ++n;
        // The names differ per workspace (c1, c2, c3), so no connection becomes a duplicate of
        // another once all of them share a workspace. The connection and note counts can therefore
        // be expected to stay 0.
        connections.insert(addConnection(context, QStringLiteral("c%1").arg(n), w, n)->id());
        auto* s = new WorkspaceSecret(QStringLiteral("s%1").arg(n), QString(), QStringLiteral("S%1").arg(n), w);
        context->insert(s);
        secrets.insert(s->id());
        notes.insert(addNote(context, QStringLiteral("n%1").arg(n), QString(), w, n)->id());
    }
    // save() yields something that tests true when it fails, hence ASSERT_FALSE on success.
    // setAutomationExecAllowed, used further down, goes the other way and returns true on success.
    ASSERT_FALSE(context->save());

    // Counts lists workspaces, connections and notes in that order, and counts the rows removed,
    // not the groups found: three workspaces becoming one gives 2.
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{2, 0, 0}));
    reopen();
    const QList<Workspace*> left = context->fetch<Workspace>();
    ASSERT_EQ(left.size(), 1);
    Workspace* kept = left.first();
    EXPECT_EQ(kept->id(), keptId);
    EXPECT_EQ(idsOf(kept->connections()), connections);
    EXPECT_EQ(idsOf(kept->secrets()), secrets);
    EXPECT_EQ(idsOf(kept->notes()), notes);
    // Counting over the whole store, not just the survivor's lists, shows that removing a
    // workspace neither took its former children along nor left copies behind.
    EXPECT_EQ(context->count<WorkspaceSecret>(), 3);
    EXPECT_EQ(context->count<WorkspaceNote>(), 3);

    // A second run finds nothing and saves nothing.
    SaveCount saves(context);
    // The merge has to settle: it can run again and again, so a run over an already merged store
    // must not write.
    EXPECT_TRUE(LibraryMerge::deduplicate(context).isEmpty());
    EXPECT_EQ(saves.saves, 0);
}

TEST_F(Merge, EqualCreationDatesLeaveTheWorkspaceWhoseIdTextSortsFirst) {
    // Lower-case hex in the UUID's own order would put "b..." after "A...": the text is upper case.
    const QUuid first = *uuidFromText(QStringLiteral("0AAAAAAA-0000-4000-8000-000000000001"));
    const QUuid second = *uuidFromText(QStringLiteral("0BBBBBBB-0000-4000-8000-000000000001"));
    // The expected survivor is inserted second, so a merge that simply kept the first row it met
    // would fail here. Both rows have the same creation date, and the texts differ at the second
    // character, where A sorts before B.
    addWorkspace(context, QStringLiteral("Default Workspace"), true, 0, second);
    addWorkspace(context, QStringLiteral("Default Workspace"), true, 0, first);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{1, 0, 0}));
    reopen();
    ASSERT_EQ(context->count<Workspace>(), 1);
    EXPECT_EQ(context->fetch<Workspace>().first()->id(), first);
}

// Ten workspaces go in and three leave: one each from the pairs work, ärger and the two
// non-default rows named like the default. The three blank names and the real default stay, which
// makes seven.
TEST_F(Merge, WorkspacesMergeByTrimmedLowerCaseNameButNeverEmptyOrDefaultOnes) {
    Workspace* work = addWorkspace(context, QStringLiteral(" Work"), false, 1);
    addWorkspace(context, QStringLiteral("work\n"), false, 2);
    // Unicode default lower-casing, whatever the locale: "ÄRGER" and "ärger" are one name.
    Workspace* umlaut = addWorkspace(context, QStringLiteral("ärger"), false, 3);
    addWorkspace(context, QStringLiteral("ÄRGER"), false, 4);
    // Trimmed, these three names are all the empty string. If an empty name counted as a name they
    // would form one group and two of them would be lost.
    addWorkspace(context, QStringLiteral("  "), false, 5);
    addWorkspace(context, QString(), false, 6);
    addWorkspace(context, QStringLiteral("\t"), false, 7);
    Workspace* home = addWorkspace(context, QStringLiteral("Default Workspace"), true, 8);
    Workspace* named = addWorkspace(context, QStringLiteral("default workspace"), false, 9);
    Workspace* alike = addWorkspace(context, QStringLiteral("Default Workspace"), false, 10);
    ASSERT_FALSE(context->save());

    // The ids are copied now because the merge deletes some of these rows and reopen() replaces
    // the rest.
    const QUuid workId = work->id(), umlautId = umlaut->id(), homeId = home->id(), namedId = named->id(),
                alikeId = alike->id();
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{3, 0, 0}));
    reopen();
    EXPECT_EQ(context->count<Workspace>(), 7);
    ASSERT_TRUE(byId<Workspace>(context, workId));
    // Trimming and lower-casing serve the comparison only. The kept row still has its own
    // spelling, leading space included.
    EXPECT_EQ(byId<Workspace>(context, workId)->name(), QStringLiteral(" Work"));
    EXPECT_TRUE(byId<Workspace>(context, umlautId));
    EXPECT_TRUE(byId<Workspace>(context, homeId));
    // The two non-default ones of the default's name merge with each other, not with it.
    EXPECT_TRUE(byId<Workspace>(context, namedId));
    EXPECT_FALSE(byId<Workspace>(context, alikeId));
}

// The first part runs a table over folder, colour and icon, each row in a store of its own; the
// second part checks the order and the union of the to-many lists.
TEST_F(Merge, TheKeptWorkspaceFillsOnlyWhatItLacksAndUnitesTagsAndCredentials) {
    struct Case {
        const char* what;
        QString keptRoot, keptColor, keptSymbol;
        // Optional, so that a workspace with no image can be told from one with image data, both
        // in the setup and in the expected result.
        std::optional<QByteArray> keptImage;
        QString wantRoot, wantColor, wantSymbol;
        std::optional<QByteArray> wantImage;
    };
    const QByteArray png("\x89PNG dup", 8);
    const QByteArray own("\x89PNG own", 8);
    const QList<Case> cases = {
        {"all empty: filled", {}, {}, {}, {}, "/srv/dup", "#112233", "folder", png},
        {"own symbol, no image: icon kept", {}, {}, "star", {}, "/srv/dup", "#112233", "star", {}},
        {"own image, no symbol: icon kept", {}, {}, {}, own, "/srv/dup", "#112233", {}, own},
        {"all set: kept", "/srv/own", "#AABBCC", "bolt", own, "/srv/own", "#AABBCC", "bolt", own},
    };
    // Symbol and image are judged together as one icon. In the second row the kept workspace has
    // the symbol star and no image: the duplicate's image is not taken over, because that would
    // mix two icons into one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store per row keeps the previous row's Team workspace from joining this row's
        // group, which would change the count of 1.
        auto fresh = open();
        ModelContext* ctx = fresh->mainContext();
        Workspace* kept = addWorkspace(ctx, QStringLiteral("Team"), false, 1);
        if (!c.keptRoot.isEmpty())
            kept->setRootFolderPath(c.keptRoot);
        else
            kept->setRootFolderPath(QString());  // present but empty counts as missing
        kept->setColorHex(c.keptColor);
        kept->setIconSymbol(c.keptSymbol);
        kept->setIconImageData(c.keptImage);
        Workspace* dup = addWorkspace(ctx, QStringLiteral("team"), false, 2);
        dup->setRootFolderPath(QStringLiteral("/srv/dup"));
        dup->setNotesFolderPath(QStringLiteral("/srv/dup/notes"));
        dup->setColorHex(QStringLiteral("#112233"));
        dup->setIconSymbol(QStringLiteral("folder"));
        dup->setIconImageData(png);
        ASSERT_FALSE(ctx->save());
        EXPECT_EQ(LibraryMerge::deduplicate(ctx), (Counts{1, 0, 0}));
        EXPECT_EQ(kept->rootFolderPath().value_or(QString()), c.wantRoot);
        // No table row gives the kept workspace a notes folder, so this value is taken from the
        // duplicate each time, even in the row where everything else is kept. Each field is filled
        // independently of the others.
        EXPECT_EQ(kept->notesFolderPath().value_or(QString()), QStringLiteral("/srv/dup/notes"));
        EXPECT_EQ(kept->colorHex(), c.wantColor);
        EXPECT_EQ(kept->iconSymbol(), c.wantSymbol);
        EXPECT_EQ(kept->iconImageData(), c.wantImage);
        EXPECT_EQ(kept->name(), QStringLiteral("Team"));
    }

    // Tags and credentials: united by id, the kept workspace's own first.
    auto* shared = new Tag(QStringLiteral("shared"), 0);
    auto* mine = new Tag(QStringLiteral("mine"), 0);
    auto* theirs = new Tag(QStringLiteral("theirs"), 0);
    auto* login = new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("u"), {}, 0);
    auto* token = new Credential(QStringLiteral("token"), CredentialType::apiToken, QStringLiteral("t"), {}, 0);
    for (PersistentModel* m : std::initializer_list<PersistentModel*>{shared, mine, theirs, login, token})
        context->insert(m);
    Workspace* kept = addWorkspace(context, QStringLiteral("Ops"), false, 1);
    Workspace* dup = addWorkspace(context, QStringLiteral("OPS "), false, 2);
    // The lists overlap in one tag: [mine, shared] joined with [theirs, shared] must give [mine,
    // shared, theirs], with shared listed once. The credentials work the same way: [login] with
    // [token, login] gives [login, token].
    kept->setTags({mine, shared});
    dup->setTags({theirs, shared});
    kept->setCredentials({login});
    dup->setCredentials({token, login});
    ASSERT_FALSE(context->save());
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{1, 0, 0}));
    ASSERT_EQ(kept->tags().size(), 3);
    EXPECT_EQ(kept->tags()[0], mine);
    EXPECT_EQ(kept->tags()[1], shared);
    EXPECT_EQ(kept->tags()[2], theirs);
    EXPECT_EQ(kept->credentials(), (QList<Credential*>{login, token}));
    const QUuid keptId = kept->id();
    reopen();
    Workspace* again = byId<Workspace>(context, keptId);
    ASSERT_TRUE(again);
    EXPECT_EQ(context->count<Workspace>(), 1);
    // After reopening, only membership is compared; the order was checked above on the live
    // objects.
    EXPECT_EQ(idsOf(again->tags()).size(), 3);
    EXPECT_EQ(idsOf(again->credentials()).size(), 2);
    // Only the links were united. The tag and credential rows are neither copied nor removed by
    // merging the workspaces that use them.
    EXPECT_EQ(context->count<Tag>(), 3);
    EXPECT_EQ(context->count<Credential>(), 2);
}

// Each case starts from two connections that would merge, changes something through vary, and
// states whether they still do. All but the first three expect them to stay apart, so a wrong
// merge is the main thing guarded against here.
TEST_F(Merge, ConnectionsWithOneIdentityKeyMergeAndOthersStay) {
    struct Case {
        const char* what;
        // Called after both rows exist and before the save. It gets the context too, because
        // tunnels and credentials have to be inserted before a connection can point to them in the
        // store.
        std::function<void(ModelContext*, Connection* older, Connection* younger)> vary;
        bool merged;
    };
    // Each call inserts a new row, even for equal arguments. To have two connections share a jump
    // host, a case must call this once and use the result twice.
    auto tunnel = [](ModelContext* ctx, const QString& host, const QString& user) {
        auto* t = new SSHTunnel(QStringLiteral("jump"), host, 22, user, SSHTunnelAuth::password, 0);
        ctx->insert(t);
        return t;
    };
    auto credential = [](ModelContext* ctx, CredentialType type, const QString& identity) {
        auto* c = new Credential(QStringLiteral("login"), type, identity, {}, 0);
        ctx->insert(c);
        return c;
    };
    // Holds host, port and user fixed, so that the sign-in method or the pinned key is the only
    // difference between two tunnels.
    auto tunnelOf = [](ModelContext* ctx, SSHTunnelAuth auth, const QString& pin) {
        auto* t = new SSHTunnel(QStringLiteral("jump"), QStringLiteral("bastion"), 22, QStringLiteral("ops"), auth, 0);
        t->setPinnedHostKeySHA256(pin);
        ctx->insert(t);
        return t;
    };
    // Everything the person stored must be the same; each case below changes one thing of it.
    const QList<Case> cases = {
        {"identical", [](auto*, auto*, auto*) {}, true},
        {"one jump host shared",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             // Both connections point to one and the same row, which leaves them identical.
             SSHTunnel* t = tunnel(ctx, QStringLiteral("bastion"), QStringLiteral("ops"));
             a->setTunnel(t);
             b->setTunnel(t);
         },
         true},
        {"one credential shared",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             Credential* login = credential(ctx, CredentialType::usernamePassword, QStringLiteral("app"));
             a->setCredential(login);
             b->setCredential(login);
         },
         true},
        {"name case and spaces",
         [](auto*, Connection* a, Connection* b) {
             // Stricter than for workspaces, where these two names would be the same after
             // trimming and lower-casing. Connection names must match exactly.
             a->setName(QStringLiteral("Prod DB"));
             b->setName(QStringLiteral("  prod db\n"));
         },
         false},
        {"jump-host host case",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             a->setTunnel(tunnel(ctx, QStringLiteral("Bastion.Example"), QStringLiteral("ops")));
             b->setTunnel(tunnel(ctx, QStringLiteral("bastion.example"), QStringLiteral("ops")));
         },
         false},
        {"settings key order and spacing",
         [](auto*, Connection*, Connection* b) {
             // The settings mean the same as the other connection's but are written differently.
             // The stored text is what counts, so the pair stays.
             b->setFieldsJSON(QStringLiteral("{ \"port\": 5432, \"host\": \"db.example\" }"));
         },
         false},
        {"a stored key this build does not know",
         [](auto*, Connection* a, Connection* b) {
             // Such a key would be invisible to a comparison of the parsed settings, and one of
             // the two values would be lost with the removed row.
             a->setFieldsJSON(QStringLiteral("{\"host\":\"db.example\",\"port\":5432,\"laterKey\":\"a\"}"));
             b->setFieldsJSON(QStringLiteral("{\"host\":\"db.example\",\"port\":5432,\"laterKey\":\"b\"}"));
         },
         false},
        // Both read as no settings at all: only the stored text tells them apart.
        {"wrongly typed settings",
         [](auto*, Connection* a, Connection* b) {
             a->setFieldsJSON(QStringLiteral("{\"host\":\"db1\",\"port\":\"5432\"}"));
             b->setFieldsJSON(QStringLiteral("{\"host\":\"db2\",\"port\":\"5432\"}"));
         },
         false},
        {"unreadable settings",
         [](auto*, Connection* a, Connection* b) {
             // Both texts lack the closing brace, so neither parses as JSON.
             a->setFieldsJSON(QStringLiteral("{\"host\":\"db1\""));
             b->setFieldsJSON(QStringLiteral("{\"host\":\"db2\""));
         },
         false},
        {"two credential rows of one type and identity",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             // The two logins look the same but are separate rows. Compare the shared-credential
             // case above, where a single row is used and the pair merges.
             a->setCredential(credential(ctx, CredentialType::usernamePassword, QStringLiteral("app")));
             b->setCredential(credential(ctx, CredentialType::usernamePassword, QStringLiteral("app")));
         },
         false},
        {"jump hosts differing in sign-in method",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             a->setTunnel(tunnelOf(ctx, SSHTunnelAuth::password, QString()));
             b->setTunnel(tunnelOf(ctx, SSHTunnelAuth::privateKey, QString()));
         },
         false},
        {"jump hosts differing in pinned host key",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             a->setTunnel(tunnelOf(ctx, SSHTunnelAuth::password, QStringLiteral("SHA256:aaaa")));
             b->setTunnel(tunnelOf(ctx, SSHTunnelAuth::password, QStringLiteral("SHA256:bbbb")));
         },
         false},
        {"detail", [](auto*, auto*, Connection* b) { b->setDetail(QStringLiteral("the reporting replica")); }, false},
        {"icon symbol", [](auto*, auto*, Connection* b) { b->setIconSymbol(QStringLiteral("bolt")); }, false},
        {"icon image absent and empty", [](auto*, auto*, Connection* b) { b->setIconImageData(QByteArray()); }, false},
        {"access mode", [](auto*, auto*, Connection* b) { b->setAccessMode(ConnectionAccessMode::readOnly); }, false},
        {"jump-host user case",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             a->setTunnel(tunnel(ctx, QStringLiteral("bastion"), QStringLiteral("ops")));
             b->setTunnel(tunnel(ctx, QStringLiteral("bastion"), QStringLiteral("Ops")));
         },
         false},
        {"credential type",
         [&](ModelContext* ctx, Connection* a, Connection* b) {
             a->setCredential(credential(ctx, CredentialType::usernamePassword, QStringLiteral("app")));
             b->setCredential(credential(ctx, CredentialType::apiToken, QStringLiteral("app")));
         },
         false},
        {"a credential and none",
         [&](ModelContext* ctx, Connection* a, Connection*) {
             // The credential's identity is empty, yet having an empty credential must still
             // differ from having none.
             a->setCredential(credential(ctx, CredentialType::usernamePassword, QString()));
         },
         false},
        {"kind", [](auto*, auto*, Connection* b) { b->setKindRaw(QStringLiteral("mysql")); }, false},
        {"a setting",
         [](auto*, auto*, Connection* b) { b->setFieldsJSON(QStringLiteral("{\"host\":\"db.example\"}")); }, false},
        {"a NUL inside the name",
         [](auto*, Connection* a, Connection* b) {
             // A comparison that stopped at the NUL would read both names as db and merge two
             // different connections.
             a->setName(QStringLiteral("db") + QChar(0) + QStringLiteral("x"));
             b->setName(QStringLiteral("db"));
         },
         false},
        // A name holding a separator character must not line up with the next component.
        {"separator in the name",
         [](auto*, Connection* a, Connection* b) {
             // If the parts were simply joined as kind, separator, name, both would read postgres,
             // 0x1F, x, 0x1F, y: the first from kind postgres and name x-0x1F-y, the second from
             // kind postgres-0x1F-x and name y. The key must keep the boundaries between its
             // parts.
             a->setName(QStringLiteral("x\x1Fy"));
             b->setName(QStringLiteral("y"));
             b->setKindRaw(QStringLiteral("postgres\x1Fx"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fresh = open();
        ModelContext* ctx = fresh->mainContext();
        Workspace* w = addWorkspace(ctx, QStringLiteral("W"), false, 0);
        Connection* older = addConnection(ctx, QStringLiteral("prod"), w, 1);
        Connection* younger = addConnection(ctx, QStringLiteral("prod"), w, 2);
        const QUuid olderId = older->id();
        c.vary(ctx, older, younger);
        ASSERT_FALSE(ctx->save());
        EXPECT_EQ(LibraryMerge::deduplicate(ctx), (Counts{0, c.merged ? 1 : 0, 0}));
        EXPECT_EQ(ctx->count<Connection>(), c.merged ? 1 : 2);
        // Holds for both outcomes: when the pair merges it is the older row that stays, and when
        // it does not, both do.
        EXPECT_TRUE(byId<Connection>(ctx, olderId));
    }
}

// What the merge removes is first written to a backup in the export file's form; importing it
// brings the removed records back under their own ids. The person hears of it once.
TEST_F(Merge, WhatTheMergeRemovesIsInABackupTheImportRestores) {
    // The backup folder is shared between tests, so it is emptied first; the check below that it
    // holds no files would otherwise see backups from earlier merges.
    QDir(LibraryMerge::backupFolder()).removeRecursively();
    QList<LibraryMerge::Report> reports;
    // The handler writes to a local list, so it is unregistered right after the merge that is
    // meant to report.
    LibraryMerge::registerReportHandler([&](const LibraryMerge::Report& r) { reports.append(r); });
    Workspace* w = addWorkspace(context, QStringLiteral("W"), false, 0);
    addConnection(context, QStringLiteral("db"), w, 1);
    Connection* dup = addConnection(context, QStringLiteral("db"), w, 2);
    // Only the duplicate is a favourite. Finding the flag again after the import proves that the
    // backup recorded this row's own values and not those of the kept one.
    dup->setIsFavorite(true);
    addNote(context, QStringLiteral("n"), QStringLiteral("b"), w, 3);
    const QUuid noteDup = addNote(context, QStringLiteral("n"), QStringLiteral("b"), w, 4)->id();
    ASSERT_FALSE(context->save());
    const QUuid dupId = dup->id();

    // Nothing to merge: no backup, no report.
    {
        auto fresh = open();
        addConnection(fresh->mainContext(), QStringLiteral("only"), nullptr, 1);
        ASSERT_FALSE(fresh->mainContext()->save());
        EXPECT_TRUE(LibraryMerge::deduplicate(fresh->mainContext()).isEmpty());
        EXPECT_TRUE(QDir(LibraryMerge::backupFolder()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(reports.isEmpty());
    }

    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{0, 1, 1}));
    LibraryMerge::registerReportHandler({});
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].counts, (Counts{0, 1, 1}));
    const QString backup = reports[0].backupPath;
    EXPECT_EQ(QFileInfo(backup).absolutePath(), QDir(LibraryMerge::backupFolder()).absolutePath());
    EXPECT_TRUE(QFileInfo(backup).fileName().startsWith(QStringLiteral("Library before merge ") +
                                                        QDate::currentDate().toString(Qt::ISODate)))
        << backup.toStdString();
    // Masks out the three permission bits that must be off: reading by group, reading by others
    // and writing by others. The backup holds the person's library.
    EXPECT_EQ(QFileInfo(backup).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    const QString text = LibraryMerge::reportText(reports[0]);
    EXPECT_TRUE(text.contains(QStringLiteral("1 connection and 1 note"))) << text.toStdString();
    EXPECT_TRUE(text.contains(backup)) << text.toStdString();
    ASSERT_FALSE(byId<Connection>(context, dupId));

    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // decode and importArchive return variants, so the type held is checked before std::get, which
    // would throw on the other alternative.
    const auto decoded = LibraryArchive::decode(file.readAll());
    ASSERT_TRUE(std::holds_alternative<LibraryArchive>(decoded));
    const auto imported = LibraryImporter::importArchive(std::get<LibraryArchive>(decoded), context);
    ASSERT_TRUE(std::holds_alternative<LibraryImporter::ImportCounts>(imported));
    // Just the removed connection and note count as imported. Records that survived the merge are
    // not added a second time.
    EXPECT_EQ(std::get<LibraryImporter::ImportCounts>(imported).connections, 1);
    EXPECT_EQ(std::get<LibraryImporter::ImportCounts>(imported).notes, 1);
    // reopen() insists on a clean context, so this also shows that the import saved what it
    // brought back.
    reopen();
    ASSERT_TRUE(byId<Connection>(context, dupId));
    EXPECT_TRUE(byId<Connection>(context, dupId)->isFavorite());
    EXPECT_TRUE(byId<WorkspaceNote>(context, noteDup));
}

// Without its backup the merge removes nothing: a file in the backup folder's place, or a link
// there to a folder elsewhere (never written through).
TEST_F(Merge, NoBackupNoMerge) {
    const QString folder = LibraryMerge::backupFolder();
    const QString elsewhere = QFileInfo(path).absolutePath() + QStringLiteral("/elsewhere");
    struct Case {
        const char* what;
        // Puts the obstacle in place and returns whether that worked, so a setup that failed is
        // not mistaken for a merge that refused.
        std::function<bool()> block;
    };
    const Case cases[] = {
        {"a file in its place",
         [&] {
             QFile blocker(folder);
             return blocker.open(QIODevice::WriteOnly);
         }},
        {"a link to a folder elsewhere", [&] { return QDir().mkpath(elsewhere) && QFile::link(elsewhere, folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fresh = open();
        ModelContext* ctx = fresh->mainContext();
        Workspace* w = addWorkspace(ctx, QStringLiteral("W"), false, 0);
        addConnection(ctx, QStringLiteral("db"), w, 1);
        addConnection(ctx, QStringLiteral("db"), w, 2);
        ASSERT_FALSE(ctx->save());
        // Clears whatever is at the path before the obstacle goes in: a real folder with its
        // contents first, then a plain file or link. The parent folder must exist for either
        // obstacle to be created.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ASSERT_TRUE(c.block());
        EXPECT_TRUE(LibraryMerge::deduplicate(ctx).isEmpty());
        EXPECT_FALSE(ctx->hasChanges());
        EXPECT_EQ(ctx->count<Connection>(), 2);
        // For the link case this shows that nothing was written into the folder it points to. In
        // the first case that folder does not exist yet and the list is empty anyway.
        EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
        // Removes the file or the link itself. The same store then merges normally, which proves
        // that the obstacle was the only thing holding it back.
        QFile::remove(folder);
        EXPECT_EQ(LibraryMerge::deduplicate(ctx), (Counts{0, 1, 0}));
    }
}

// The connections and notes become duplicates only once their workspaces are one, so workspaces
// have to be merged before the rest is compared. In the reverse order the result would be {1, 0,
// 0} and the pairs would wait for another run.
TEST_F(Merge, ConnectionsOfMergedWorkspacesMergeInTheSameRun) {
    Workspace* a = addWorkspace(context, QStringLiteral("Staging"), false, 1);
    Workspace* b = addWorkspace(context, QStringLiteral("staging"), false, 2);
    const QUuid keptWorkspace = a->id();
    const QUuid younger = addConnection(context, QStringLiteral("api"), a, 5)->id();
    addConnection(context, QStringLiteral("api"), b, 3);  // older, yet in the younger workspace
    addNote(context, QStringLiteral("runbook"), QStringLiteral("restart"), a, 9);
    addNote(context, QStringLiteral("runbook"), QStringLiteral("restart"), b, 8);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{1, 1, 1}));
    reopen();
    EXPECT_EQ(context->count<Workspace>(), 1);
    ASSERT_EQ(context->count<Connection>(), 1);
    // The older connection survives whichever workspace it came from.
    EXPECT_NE(context->fetch<Connection>().first()->id(), younger);
    // Survival is decided per kind of row: the connection came from the younger workspace (created
    // at 3, against 5), yet it now belongs to the older one. The note kept is likewise the one
    // from second 8, not 9.
    EXPECT_EQ(context->fetch<Connection>().first()->workspace()->id(), keptWorkspace);
    ASSERT_EQ(context->count<WorkspaceNote>(), 1);
    EXPECT_EQ(context->fetch<WorkspaceNote>().first()->createdAt(), at(8));
}

// Two duplicates go into one kept connection. Tags and the favourite flag are merged in the store;
// the exec permission and the history lie outside it and follow once the deletion is saved, since
// they could not be rolled back with it.
TEST_F(Merge, TheKeptConnectionTakesTagsFavouriteExecPermissionAndHistoryOnlyAfterTheSave) {
    Workspace* w = addWorkspace(context, QStringLiteral("W"), false, 0);
    Connection* kept = addConnection(context, QStringLiteral("db"), w, 1);
    Connection* dup = addConnection(context, QStringLiteral("db"), w, 2);
    Connection* third = addConnection(context, QStringLiteral("db"), w, 3);
    auto* red = new Tag(QStringLiteral("red"), 0);
    auto* blue = new Tag(QStringLiteral("blue"), 0);
    context->insert(red);
    context->insert(blue);
    kept->setTags({red});
    dup->setTags({blue, red});
    dup->setIsFavorite(true);
    third->setIsFavorite(false);
    ASSERT_FALSE(context->save());
    const QUuid keptId = kept->id(), dupId = dup->id(), thirdId = third->id();
    const QSet<QUuid> tagIds{red->id(), blue->id()};
    // Only the duplicate has the permission, so its presence on the kept connection later can only
    // come from the merge.
    ASSERT_TRUE(setAutomationExecAllowed(true, dupId));

    QList<LibraryMerge::Handover> handed;
    LibraryMerge::registerHistoryHandover([&](const QUuid& from, const QUuid& into) {
        // By now the deletion is stored.
        EXPECT_FALSE(context->hasChanges());
        handed.append({from, into});
    });
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{0, 2, 0}));
    // One call for each removed connection, older duplicate first, both naming the same survivor.
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed[0].from, dupId);
    EXPECT_EQ(handed[0].into, keptId);
    EXPECT_EQ(handed[1].from, thirdId);
    EXPECT_EQ(handed[1].into, keptId);
    // An exact comparison: the duplicate's id must be gone and the kept one's listed once. A
    // leftover id would be a permission for a connection that no longer exists.
    EXPECT_EQ(AutomationExec::execConnections(), QStringList{uuidText(keptId)});
    reopen();
    Connection* again = byId<Connection>(context, keptId);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isFavorite());
    EXPECT_EQ(idsOf(again->tags()), tagIds);

    // A favourite kept connection with the permission keeps both when the duplicate has neither.
    addConnection(context, QStringLiteral("db"), again->workspace(), 9);
    ASSERT_FALSE(context->save());
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{0, 1, 0}));
    EXPECT_TRUE(again->isFavorite());
    EXPECT_EQ(AutomationExec::execConnections(), QStringList{uuidText(keptId)});
}

// The exec list cannot be written (a read-only mount over the suite's file): the duplicate's
// permission stays on the list rather than being taken off with nothing put in its place.
TEST_F(Merge, AnUnwritableExecListKeepsThePermissionWhereItWas) {
    Workspace* w = addWorkspace(context, QStringLiteral("W"), false, 0);
    Connection* kept = addConnection(context, QStringLiteral("db"), w, 1);
    Connection* dup = addConnection(context, QStringLiteral("db"), w, 2);
    ASSERT_FALSE(context->save());
    const QUuid keptId = kept->id(), dupId = dup->id();
    ASSERT_TRUE(setAutomationExecAllowed(true, dupId));
    {
        orveltest::ReadOnlyMount mount(appGroupDefaults().filePath());
        // Where the mount cannot be made the test is skipped, since the write failure it depends
        // on cannot be produced.
        if (!mount.isMounted()) GTEST_SKIP() << "no read-only mount here: " << mount.error().toStdString();
        // A trial write has to fail first. Otherwise the merge might update the list normally and
        // the test would not be exercising the failure.
        ASSERT_FALSE(setAutomationExecAllowed(true, QUuid::createUuid())) << "the suite is still writable";
        // The merge itself still counts: the list lies outside the store, and failing to update it
        // does not bring the removed connection back.
        EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{0, 1, 0}));
    }
    EXPECT_EQ(AutomationExec::execConnections(), QStringList{uuidText(dupId)});
    EXPECT_FALSE(AutomationExec::execConnections().contains(uuidText(keptId)));
}

// One store goes through three runs, each with a different answer to which connection is open. The
// favourite flag sits only on dup, so the kept row's flag tells whether dup has been merged yet.
TEST_F(Merge, AnOpenConnectionKeepsItsPairUntouched) {
    Workspace* w = addWorkspace(context, QStringLiteral("W"), false, 0);
    Connection* kept = addConnection(context, QStringLiteral("db"), w, 1);
    Connection* dup = addConnection(context, QStringLiteral("db"), w, 2);
    Connection* other = addConnection(context, QStringLiteral("db"), w, 3);
    dup->setIsFavorite(true);
    ASSERT_FALSE(context->save());
    const QUuid keptId = kept->id(), dupId = dup->id(), otherId = other->id();
    QStringList asked;
    // The kept one open: no duplicate of its group is touched.
    EXPECT_TRUE(LibraryMerge::deduplicate(context, [&](const QUuid& id) { return id == keptId; }).isEmpty());
    EXPECT_EQ(context->count<Connection>(), 3);
    EXPECT_FALSE(kept->isFavorite());
    EXPECT_FALSE(context->hasChanges());
    // Only a duplicate open: that pair stays, the other duplicate merges.
    EXPECT_EQ(LibraryMerge::deduplicate(context, [&](const QUuid& id) { return id == dupId; }), (Counts{0, 1, 0}));
    EXPECT_TRUE(byId<Connection>(context, dupId));
    EXPECT_FALSE(byId<Connection>(context, otherId));
    // The other duplicate was not a favourite, and nothing may be taken from dup while it stays.
    EXPECT_FALSE(kept->isFavorite());
    // Without the test (the next start-up) it merges.
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{0, 1, 0}));
    EXPECT_TRUE(kept->isFavorite());
}

// Ten notes go in and three leave: two of the three identical deploy notes in A and one of the two
// orphans. Having no workspace counts as having the same one. The near matches all stay, which
// makes seven.
TEST_F(Merge, OnlyNotesEqualInWorkspaceTitleAndBodyMerge) {
    Workspace* a = addWorkspace(context, QStringLiteral("A"), false, 0);
    Workspace* b = addWorkspace(context, QStringLiteral("B"), false, 0);
    WorkspaceNote* oldest = addNote(context, QStringLiteral("deploy"), QStringLiteral("run make"), a, 5);
    addNote(context, QStringLiteral("deploy"), QStringLiteral("run make"), a, 6);
    addNote(context, QStringLiteral("deploy"), QStringLiteral("run make"), a, 7);
    addNote(context, QStringLiteral("deploy"), QStringLiteral("run make "), a, 8);  // trailing space
    addNote(context, QStringLiteral("Deploy"), QStringLiteral("run make"), a, 8);   // title case
    addNote(context, QStringLiteral("deploy"), QStringLiteral("run make"), b, 9);   // other workspace
    // One text's separator must not make it equal to another split elsewhere.
    addNote(context,
            QStringLiteral("a\x1F"
                           "b"),
            QStringLiteral("c"), a, 10);
    // Joined with a plain separator, this note and the one before it would both read a, 0x1F, b,
    // 0x1F, c. The literals are split because b and c are hex digits and would otherwise be read
    // as part of the escape.
    addNote(context, QStringLiteral("a"),
            QStringLiteral("b\x1F"
                           "c"),
            a, 11);
    addNote(context, QStringLiteral("orphan"), QString(), nullptr, 12);
    addNote(context, QStringLiteral("orphan"), QString(), nullptr, 13);
    const QUuid oldestId = oldest->id();
    ASSERT_FALSE(context->save());
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{0, 0, 3}));
    reopen();
    EXPECT_EQ(context->count<WorkspaceNote>(), 7);
    EXPECT_TRUE(byId<WorkspaceNote>(context, oldestId));
}

TEST_F(Merge, OneLogLineOnlyWhenSomethingWasMerged) {
    orveltest::JournalSink sink;
    // Both the general debug switch and the sync category's own switch are turned on, so that the
    // merge's line reaches the sink.
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::sync), true));
    addWorkspace(context, QStringLiteral("Default Workspace"), true, 1);
    addNote(context, QStringLiteral("n"), QString(), nullptr, 1);
    ASSERT_FALSE(context->save());
    // Discards whatever was logged while the data was set up, so the checks below see only the
    // merge's output.
    sink.drain();

    SaveCount saves(context);
    EXPECT_TRUE(LibraryMerge::deduplicate(context).isEmpty());
    EXPECT_EQ(saves.saves, 0);
    EXPECT_TRUE(sink.messages().isEmpty());

    addWorkspace(context, QStringLiteral("Default Workspace"), true, 2);
    ASSERT_FALSE(context->save());
    // The save just above was the test's own; from here only the merge's is counted. It must be
    // exactly one, so that the whole merge is stored or none of it.
    saves.saves = 0;
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{1, 0, 0}));
    EXPECT_EQ(saves.saves, 1);
    const auto lines = sink.drain();
    ASSERT_EQ(lines.size(), 1);
    // The log line always gives all three numbers in the plural, unlike reportText, which words
    // its counts for the person.
    EXPECT_EQ(lines[0].first, QStringLiteral("library merge: 1 workspaces, 0 connections, 0 notes"));
    EXPECT_EQ(lines[0].second, QStringLiteral("sync"));
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), false));
}

// Another process holds the write lock for the inner block. The first merge there fails at its own
// save, the second already at saving a pending edit; after the lock is released, the same merge
// succeeds.
TEST_F(Merge, AFailedSaveLeavesStoreContextExecListAndHistoryAsTheyWere) {
    orveltest::JournalSink sink;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::sync), true));

    Workspace* home = addWorkspace(context, QStringLiteral("Default Workspace"), true, 1);
    Workspace* second = addWorkspace(context, QStringLiteral("Default Workspace"), true, 2);
    addConnection(context, QStringLiteral("db"), home, 1);
    Connection* dup = addConnection(context, QStringLiteral("db"), second, 2);
    addNote(context, QStringLiteral("n"), QStringLiteral("b"), second, 3);
    ASSERT_FALSE(context->save());
    const QUuid dupId = dup->id();
    ASSERT_TRUE(setAutomationExecAllowed(true, dupId));
    // A snapshot of the stored content as text, compared after the failure to show that no row was
    // changed, moved or removed.
    const QString before = dump(context);
    int handed = 0;
    LibraryMerge::registerHistoryHandover([&](const QUuid&, const QUuid&) { ++handed; });
    sink.drain();
    {
        // BEGIN IMMEDIATE takes SQLite's write lock while others can still read. The merge can
        // therefore find its duplicates and prepare the changes, and fails only when it tries to
        // write.
        orveltest::LockingCli lock(path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(lock.held);
        EXPECT_TRUE(LibraryMerge::deduplicate(context).isEmpty());
        // The prepared changes must be undone in the context as well. If they stayed pending, the
        // next save made for any other reason would carry out the merge unnoticed.
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(dump(context), before);
        EXPECT_EQ(AutomationExec::execConnections(), QStringList{uuidText(dupId)});
        EXPECT_EQ(handed, 0);
        const QStringList lines = sink.messages();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("library merge: the save failed: "))) << lines[0].toStdString();
        // Longer than the fixed prefix, so a reason follows it.
        EXPECT_GT(lines[0].size(), QStringLiteral("library merge: the save failed: ").size());

        // A person's unsaved edit is saved first; when that fails the merge does not start and
        // the edit stays pending for its own save.
        home->setColorHex(QStringLiteral("#123456"));
        EXPECT_TRUE(LibraryMerge::deduplicate(context).isEmpty());
        EXPECT_TRUE(context->hasChanges());
        EXPECT_EQ(home->colorHex(), QStringLiteral("#123456"));
        EXPECT_EQ(context->count<Workspace>(), 2);
        // Still the one line from the first attempt: the second run stopped before its own save
        // and logged nothing more.
        EXPECT_EQ(sink.messages().size(), 1);
    }
    // A later unrelated save stores the edit and none of the merge.
    ASSERT_FALSE(context->save());
    reopen();
    EXPECT_EQ(context->count<Workspace>(), 2);
    EXPECT_EQ(context->count<Connection>(), 2);

    // Once the store is free, the merge goes through.
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{1, 1, 0}));
    EXPECT_EQ(handed, 1);
    EXPECT_FALSE(AutomationExec::execConnections().contains(uuidText(dupId)));
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), false));
}

// The merge works on rows that may have edits not yet stored. These are saved first, so they are
// part of what is moved to the kept workspace.
TEST_F(Merge, APendingEditOfADuplicateIsSavedAndMovedNotLost) {
    Workspace* home = addWorkspace(context, QStringLiteral("Default Workspace"), true, 1);
    Workspace* second = addWorkspace(context, QStringLiteral("Default Workspace"), true, 2);
    ASSERT_FALSE(context->save());
    // Unsaved: a note typed into the duplicate and a rename of one of its connections.
    WorkspaceNote* typed = addNote(context, QStringLiteral("typed"), QStringLiteral("just now"), second, 5);
    Connection* c = addConnection(context, QStringLiteral("draft"), second, 6);
    c->setName(QStringLiteral("renamed"));
    const QUuid noteId = typed->id();
    EXPECT_EQ(LibraryMerge::deduplicate(context), (Counts{1, 0, 0}));
    const QUuid homeId = home->id();
    reopen();
    WorkspaceNote* note = byId<WorkspaceNote>(context, noteId);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->workspace()->id(), homeId);
    // The unsaved connection was in the workspace that was removed. It must exist once, with its
    // new name, after the file has been read again.
    ASSERT_EQ(context->count<Connection>(), 1);
    EXPECT_EQ(context->fetch<Connection>().first()->name(), QStringLiteral("renamed"));
}

// Two default workspaces and a connection without one. Merging first leaves a single default for
// the orphan to go to, and the older of the two is the one it must end up in.
TEST_F(Merge, EnsureDefaultWorkspaceMergesFirstThenAdoptsOrphans) {
    Workspace* older = addWorkspace(context, QStringLiteral("Default Workspace"), true, 1);
    addWorkspace(context, QStringLiteral("Default Workspace"), true, 2);
    const QUuid olderId = older->id();
    const QUuid orphan = addConnection(context, QStringLiteral("orphan"), nullptr, 3)->id();
    ASSERT_FALSE(context->save());
    ASSERT_FALSE(OrvelStore::ensureDefaultWorkspace(context));
    reopen();
    ASSERT_EQ(context->count<Workspace>(), 1);
    EXPECT_EQ(context->fetch<Workspace>().first()->id(), olderId);
    ASSERT_TRUE(byId<Connection>(context, orphan));
    EXPECT_EQ(byId<Connection>(context, orphan)->workspace()->id(), olderId);
}

}  // namespace merge_test
