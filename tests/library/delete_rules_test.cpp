// Relationships: both sides kept in step, delete rules on the side that declares them, and
// what a save writes and a rollback puts back.

#include "store_support.h"

#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SSHTunnel.h"
#include "library/records/Tag.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceNote.h"
#include "library/records/WorkspaceSecret.h"

#include <gtest/gtest.h>

namespace delete_rules_test {

using namespace storetest;

namespace {

// container is the sole owning member; the others are plain pointers that the struct never
// deletes. The delete test finds objects again by the names given here, such as "W" and "jump", so
// a name changed here has to change there too.
struct Library {
    std::unique_ptr<ModelContainer> container;
    ModelContext* context = nullptr;
    Workspace* workspace = nullptr;
    Connection* a = nullptr;
    Connection* b = nullptr;
    Credential* credential = nullptr;
    SSHTunnel* tunnel = nullptr;
    Tag* tag = nullptr;
    WorkspaceNote* note = nullptr;
    WorkspaceSecret* secret = nullptr;

    Library() = default;

    // A workspace with two connections sharing a credential, a jump host and a tag, the tag
    // also on the workspace, the credential added to it, one note and one secret; saved.
    explicit Library(const QString& path) {
        container = open(path);
        context = container->mainContext();
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
        // The workspace is the one object inserted by hand. The connections join the context
        // through the workspace passed to their constructor, and the credential, tunnel, tag, note
        // and secret follow through their links.
        context->insert(workspace);
        credential = new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QString(), QString(), 0);
        tunnel = new SSHTunnel(QStringLiteral("jump"), QStringLiteral("h"), 22, QString(), SSHTunnelAuth::password, 0);
        tag = new Tag(QStringLiteral("t"), 0);
        a = new Connection(QUuid::createUuid(), QStringLiteral("a"), QString(), ConnectionKind::postgres, false,
                           QString(), workspace, credential);
        b = new Connection(QUuid::createUuid(), QStringLiteral("b"), QString(), ConnectionKind::mysql, false, QString(),
                           workspace, credential);
        a->setTunnel(tunnel);
        b->setTunnel(tunnel);
        a->addToTags(tag);
        b->addToTags(tag);
        workspace->addToTags(tag);
        workspace->addToCredentials(credential);
        note = new WorkspaceNote(QStringLiteral("n"), QString(), workspace);
        secret = new WorkspaceSecret(QStringLiteral("s"), QString(), QString(), workspace);
        // The result of save() tests false on success. EXPECT is used because GoogleTest's ASSERT
        // macros return from the function, which does not work in a constructor.
        EXPECT_FALSE(context->save());
    }
};

}  // namespace

TEST(Relationships, EitherSideKeepsTheOtherInStep) {
    // The braces matter: Library lib(QString()); would declare a function, not an object.
    Library lib{QString()};
    // To-one set from the to-one side and from the list side.
    EXPECT_EQ(lib.workspace->connections(), QList<Connection*>({lib.a, lib.b}));
    // Nothing was added to this list directly; the credential argument of the connection
    // constructors filled it, in the order the connections were made.
    EXPECT_EQ(lib.credential->connections(), QList<Connection*>({lib.a, lib.b}));
    auto* other = new Workspace(QUuid::createUuid(), QStringLiteral("X"), false, 1);
    // A connection has one workspace, so adding b to the new list must also take it out of the old
    // one; otherwise two lists would claim it.
    other->addToConnections(lib.b);
    EXPECT_EQ(lib.b->workspace(), other);
    EXPECT_EQ(lib.workspace->connections(), QList<Connection*>({lib.a}));
    EXPECT_EQ(other->modelContext(), lib.context);  // joined through the link
    lib.b->setWorkspace(nullptr);
    EXPECT_TRUE(other->connections().isEmpty());
    // Many to many, from both sides.
    auto* tag2 = new Tag(QStringLiteral("t2"), 1);
    tag2->addToConnections(lib.a);
    EXPECT_TRUE(lib.a->tags().contains(tag2));
    lib.a->removeFromTags(tag2);
    EXPECT_FALSE(tag2->connections().contains(lib.a));
    // setTags replaces the whole list and keeps the given order: tag2 comes first although lib.tag
    // was linked earlier. The tags' own lists must follow for additions and removals alike.
    lib.a->setTags({tag2, lib.tag});
    EXPECT_EQ(lib.a->tags(), QList<Tag*>({tag2, lib.tag}));
    EXPECT_TRUE(tag2->connections().contains(lib.a));
    lib.a->setTags({});
    EXPECT_FALSE(lib.tag->connections().contains(lib.a));
    EXPECT_TRUE(lib.tag->connections().contains(lib.b));
    // An unsaved link does not touch the stored rows until the save.
    EXPECT_TRUE(lib.context->hasChanges());
}

TEST(Relationships, DeleteRulesStandOnTheSideThatDeclaresThem) {
    // A row picks the object to delete and checks what is left. Both functions take the Library as
    // an argument because the table is built before any library exists. The same check runs after
    // remove, after save and, for four of the six rows, on the library read back from the file.
    struct Case {
        const char* deleted;
        std::function<PersistentModel*(Library&)> pick;
        // A check must not follow the pointer to the deleted object, which is null in the library
        // read back. The secret member is never filled there either, so secrets are counted
        // through the context or the workspace.
        std::function<void(Library&)> check;
    };
    const Case cases[] = {
        {"workspace", [](Library& l) -> PersistentModel* { return l.workspace; },
         [](Library& l) {
             // Notes and secrets go with their workspace. Connections, tags and credentials stay
             // and merely lose the link: the tag drops the workspace yet still lists both
             // connections.
             EXPECT_EQ(l.context->count<WorkspaceNote>(), 0);
             EXPECT_EQ(l.context->count<WorkspaceSecret>(), 0);
             EXPECT_EQ(l.context->count<Connection>(), 2);
             EXPECT_EQ(l.a->workspace(), nullptr);
             EXPECT_EQ(l.b->workspace(), nullptr);
             EXPECT_EQ(l.context->count<Tag>(), 1);
             EXPECT_TRUE(l.tag->workspaces().isEmpty());
             EXPECT_EQ(l.tag->connections().size(), 2);
             EXPECT_EQ(l.context->count<Credential>(), 1);
             EXPECT_TRUE(l.credential->workspaces().isEmpty());
             EXPECT_EQ(l.credential->connections().size(), 2);
         }},
        {"credential", [](Library& l) -> PersistentModel* { return l.credential; },
         [](Library& l) {
             EXPECT_EQ(l.context->count<Connection>(), 2);
             // Both connections share the credential, so both links must be cleared; one left over
             // would point at a deleted object.
             EXPECT_EQ(l.a->credential(), nullptr);
             EXPECT_EQ(l.b->credential(), nullptr);
             EXPECT_TRUE(l.workspace->credentials().isEmpty());
             EXPECT_EQ(l.context->count<Workspace>(), 1);
         }},
        {"jump host", [](Library& l) -> PersistentModel* { return l.tunnel; },
         [](Library& l) {
             EXPECT_EQ(l.context->count<Connection>(), 2);
             EXPECT_EQ(l.a->tunnel(), nullptr);
             EXPECT_EQ(l.b->tunnel(), nullptr);
         }},
        {"tag", [](Library& l) -> PersistentModel* { return l.tag; },
         [](Library& l) {
             EXPECT_EQ(l.context->count<Connection>(), 2);
             EXPECT_TRUE(l.a->tags().isEmpty());
             EXPECT_TRUE(l.b->tags().isEmpty());
             EXPECT_TRUE(l.workspace->tags().isEmpty());
             EXPECT_EQ(l.context->count<Workspace>(), 1);
         }},
        {"connection", [](Library& l) -> PersistentModel* { return l.a; },
         [](Library& l) {
             EXPECT_EQ(l.workspace->connections(), QList<Connection*>({l.b}));
             EXPECT_EQ(l.credential->connections(), QList<Connection*>({l.b}));
             EXPECT_EQ(l.tunnel->connections(), QList<Connection*>({l.b}));
             EXPECT_EQ(l.tag->connections(), QList<Connection*>({l.b}));
             EXPECT_EQ(l.tunnel->usageCount(), 1);
             // One workspace, one credential, one tunnel and one tag make 4: deleting a connection
             // does not reach the objects it refers to.
             EXPECT_EQ(l.context->count<Workspace>() + l.context->count<Credential>() + l.context->count<SSHTunnel>() +
                           l.context->count<Tag>(),
                       4);
         }},
        {"note", [](Library& l) -> PersistentModel* { return l.note; },
         [](Library& l) {
             // The cascade runs from workspace to note and not back, so the workspace and its
             // secret stay.
             EXPECT_TRUE(l.workspace->notes().isEmpty());
             EXPECT_EQ(l.context->count<Workspace>(), 1);
             EXPECT_EQ(l.workspace->secrets().size(), 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deleted);
        const QString path = tempStorePath(QStringLiteral("rules.store"));
        {
            // The inner block ends lib, container included, before the path is opened again, so
            // what is read below comes from the file and not from objects still in memory.
            Library lib(path);
            lib.context->remove(c.pick(lib));
            c.check(lib);  // in memory at once
            ASSERT_FALSE(lib.context->save());
            c.check(lib);
        }
        // And in the file: a fresh library read back holds the same.
        auto container = open(path);
        ModelContext* context = container->mainContext();
        Library reread;
        reread.context = context;
        // The sample pointer is never followed; its type alone tells which model to fetch, so null
        // will do. For static_cast<Tag*>(nullptr), T becomes Tag. The result is null when no
        // object has the name, which is how a deleted one shows up below.
        auto find = [&](const auto* sample, const QString& name) {
            using T = std::remove_cv_t<std::remove_pointer_t<decltype(sample)>>;
            const auto all = context->fetch<T>({[&](const T* m) { return m->name() == name; }});
            return all.isEmpty() ? nullptr : all.first();
        };
        reread.workspace = find(static_cast<Workspace*>(nullptr), QStringLiteral("W"));
        reread.a = find(static_cast<Connection*>(nullptr), QStringLiteral("a"));
        reread.b = find(static_cast<Connection*>(nullptr), QStringLiteral("b"));
        reread.tunnel = find(static_cast<SSHTunnel*>(nullptr), QStringLiteral("jump"));
        reread.tag = find(static_cast<Tag*>(nullptr), QStringLiteral("t"));
        // The fixture makes a single credential, so the first one found is the right one and an
        // empty result means it was deleted. The note below works the same way.
        const auto credentials = context->fetch<Credential>();
        reread.credential = credentials.isEmpty() ? nullptr : credentials.first();
        const auto notes = context->fetch<WorkspaceNote>();
        reread.note = notes.isEmpty() ? nullptr : notes.first();
        const QString deleted = QString::fromLatin1(c.deleted);
        // The deleted object is gone from the file; the checks then hold for what is left.
        if (deleted == "workspace") {
            EXPECT_EQ(reread.workspace, nullptr);
        } else {
            // Stops the test here rather than letting the checks below follow a null workspace.
            ASSERT_TRUE(reread.workspace);
        }
        if (deleted == "credential") {
            EXPECT_EQ(reread.credential, nullptr);
        }
        if (deleted == "jump host") {
            EXPECT_EQ(reread.tunnel, nullptr);
        }
        if (deleted == "tag") {
            EXPECT_EQ(reread.tag, nullptr);
        }
        if (deleted == "note") {
            EXPECT_EQ(reread.note, nullptr);
        }
        if (deleted == "connection") {
            EXPECT_EQ(reread.a, nullptr);
            EXPECT_EQ(reread.workspace->connections(), QList<Connection*>({reread.b}));
            EXPECT_EQ(reread.credential->connections(), QList<Connection*>({reread.b}));
            EXPECT_EQ(reread.tunnel->connections(), QList<Connection*>({reread.b}));
            EXPECT_EQ(reread.tag->connections(), QList<Connection*>({reread.b}));
        } else if (deleted == "note") {
            EXPECT_TRUE(reread.workspace->notes().isEmpty());
        } else {
            c.check(reread);
        }
    }
}

TEST(Relationships, RollbackBringsBackADeletedWorkspaceWithItsCascade) {
    Library lib{QString()};
    QStringList changed;
    // Each signal overwrites the list, so after rollback() it holds the names from the last signal
    // alone, not a running total.
    QObject::connect(lib.context, &ModelContext::didChange, [&](const QStringList& e) { changed = e; });
    lib.context->remove(lib.workspace);
    // A removed object is marked and stays readable, so the pointers held by lib still serve after
    // the rollback.
    EXPECT_TRUE(lib.note->isDeleted());
    EXPECT_TRUE(lib.secret->isDeleted());
    lib.context->rollback();
    EXPECT_FALSE(lib.workspace->isDeleted());
    EXPECT_FALSE(lib.note->isDeleted());
    EXPECT_EQ(lib.workspace->notes(), QList<WorkspaceNote*>({lib.note}));
    EXPECT_EQ(lib.workspace->secrets(), QList<WorkspaceSecret*>({lib.secret}));
    EXPECT_EQ(lib.note->workspace(), lib.workspace);
    // This connection was never deleted, but removing the workspace cleared its link. Rollback
    // must restore such links on the survivors as well as the deleted objects themselves.
    EXPECT_EQ(lib.a->workspace(), lib.workspace);
    EXPECT_TRUE(lib.tag->workspaces().contains(lib.workspace));
    EXPECT_TRUE(lib.credential->workspaces().contains(lib.workspace));
    EXPECT_EQ(lib.context->count<WorkspaceNote>(), 1);
    EXPECT_TRUE(changed.contains(QStringLiteral("Workspace")));
    EXPECT_TRUE(changed.contains(QStringLiteral("WorkspaceNote")));
    EXPECT_FALSE(lib.context->hasChanges());
}

TEST(Relationships, DeletingAnUnsavedInsertLeavesNoTrace) {
    Library lib{QString()};
    // The constructor links this connection to a saved workspace and credential at once, so
    // removing it has to undo links on objects that stay.
    auto* fresh = new Connection(QUuid::createUuid(), QStringLiteral("c"), QString(), ConnectionKind::ssh, false,
                                 QString(), lib.workspace, lib.credential);
    fresh->addToTags(lib.tag);
    lib.context->remove(fresh);
    EXPECT_EQ(lib.workspace->connections().size(), 2);
    EXPECT_FALSE(lib.tag->connections().contains(fresh));
    // The count is taken after a save, so a leftover insert would show up as a third connection.
    ASSERT_FALSE(lib.context->save());
    EXPECT_EQ(lib.context->count<Connection>(), 2);
}

}  // namespace delete_rules_test
