// The list column's model without a screen: kind groups and their headers, the header's
// subtitle, search field and prompts, the credential and secret filters, the workspace panes and
// their picker, the empty-state choice, and deleting a connection from a real store.

#include "sidebar_support.h"

#include "common/text/UuidText.h"
#include "library/archive/SampleLibrary.h"
#include "support/StoreLocks.h"

#include <gtest/gtest.h>

#include <QMimeData>
#include <QSignalSpy>

namespace list_model_test {

using namespace sidebartest;

namespace {

// Collects the header texts from top to bottom, so one comparison checks which groups are there
// and in what order. An empty list means that the rows stand without headers.
QStringList headers(const ConnectionListModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.rowKind(row) == ConnectionListModel::RowKind::header) out.append(model.headerAt(row));
    return out;
}

QStringList labels(const QList<PaneSegment>& segments) {
    QStringList out;
    for (const PaneSegment& s : segments) out.append(s.label);
    return out;
}

QStringList secretNames(const QList<WorkspaceSecret*>& secrets) {
    QStringList out;
    for (const WorkspaceSecret* s : secrets) out.append(s->name());
    return out;
}

QStringList credentialLabels(const QList<Workspace::CredentialUse>& uses) {
    QStringList out;
    for (const auto& u : uses) out.append(u.credential->label());
    return out;
}

// The model is fed by hand: it works on the inputs from the last refresh(), so a change to the
// library, the selection or the search text needs a refresh() before it is checked. Choosing a
// pane with setPane() takes effect without one.
class ListModel : public ::testing::Test {
protected:
    // The number of files in the notes folder is passed in as a plain value, so a test can set any
    // count without creating files.
    void refresh(int notesFolderFiles = 0) { model.setInputs(inputsFor(ui, library, notesFolderFiles)); }

    Library library;
    UIState ui;
    ConnectionListModel model;
};

}  // namespace

TEST_F(ListModel, ConnectionsAreGroupedByKindInTheGroupsOrder) {
    // Made in reverse kind order, so the groups' order is not the order of making.
    QList<ConnectionKind> kinds = allCases<ConnectionKind>();
    std::reverse(kinds.begin(), kinds.end());
    // The stored form serves as both name and kind, which lets the expected names below be read as
    // kinds.
    for (const ConnectionKind kind : kinds) library.connection(storedForm(kind), storedForm(kind));
    library.connection(QStringLiteral("From the future"), QStringLiteral("cassandra"));
    library.save();
    refresh();

    EXPECT_EQ(headers(model),
              (QStringList{"DATABASES", "SERVERS & TERMINALS", "FILE SERVERS", "CLOUD STORAGE", "SOURCE CONTROL"}));
    const auto groups = model.connectionGroups();
    ASSERT_EQ(groups.size(), 5);
    QStringList databases;
    for (const Connection* c : groups.at(0).second) databases.append(c->name());
    // The query's order (oldest first), the unknown kind and DynamoDB among the databases.
    EXPECT_EQ(databases, (QStringList{"dynamodb", "duckdb", "athena", "clickhouse", "oracle", "sqlite", "sqlServer",
                                      "mysql", "postgres", "From the future"}));
    // With the ten databases above, the groups hold 10 + 1 + 5 + 2 + 2 = 20 connections, the same
    // number that the walk over the rows has to count.
    EXPECT_EQ(groups.at(1).second.size(), 1);
    EXPECT_EQ(groups.at(2).second.size(), 5);
    EXPECT_EQ(groups.at(3).second.size(), 2);
    EXPECT_EQ(groups.at(4).second.size(), 2);
    // Every connection once, tagged with its id; headers carry none and cannot be selected.
    int connectionRows = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        if (model.rowKind(row) == ConnectionListModel::RowKind::header) {
            EXPECT_FALSE(model.flags(index) & Qt::ItemIsSelectable);
            // An invalid QVariant, not a null id: code that reads a row's id can tell a header
            // from a connection by isValid().
            EXPECT_FALSE(index.data(ConnectionListModel::ObjectIDRole).isValid());
            continue;
        }
        ++connectionRows;
        EXPECT_TRUE(model.flags(index) & Qt::ItemIsSelectable);
        EXPECT_EQ(index.data(ConnectionListModel::ObjectIDRole).toUuid(), model.connectionAt(row)->id());
    }
    EXPECT_EQ(connectionRows, 20);

    // A group without connections has no header.
    ui.setSelection(SidebarItem::library(LibraryFilter::servers));
    refresh();
    EXPECT_EQ(headers(model), QStringList{"SERVERS & TERMINALS"});
    // Among the names made above, "sql" occurs in sqlite, sqlServer and mysql, which are all
    // databases. Clearing the selection lets the search run over the whole library, so the other
    // groups are empty because of the search alone.
    ui.setSearchText(QStringLiteral("sql"));
    ui.setSelection(std::nullopt);
    refresh();
    EXPECT_EQ(headers(model), QStringList{"DATABASES"});
}

TEST_F(ListModel, SubtitleCountsConnectionsAndActiveOnes) {
    // The expected texts have English words and a comma between thousands, so the locale is fixed
    // for the test instead of being taken from the machine.
    EnglishLocale english;
    // These connections are never put into a store, so this parent deletes them at the end of the
    // test.
    QObject owner;
    const auto connections = [&owner](int n, int connected) {
        QList<Connection*> list;
        for (int i = 0; i < n; ++i) {
            auto* c = new Connection(QUuid::createUuid(), QString::number(i), QString(), ConnectionKind::postgres,
                                     false, QString(), nullptr, nullptr);
            c->setParent(&owner);
            if (i < connected) c->setStatusRaw(QStringLiteral("connected"));
            list.append(c);
        }
        return list;
    };
    // The total is written with a thousands separator and the active count without one, so 1500 of
    // 1500 gives "1,500 connections · 1500 active". No connections give an empty text, and the
    // active part is dropped when its count is zero.
    const struct {
        int n, connected;
        const char* expected;
    } cases[] = {
        {0, 0, ""},
        {1, 0, "1 connection"},
        {2, 1, "2 connections \u00B7 1 active"},
        {12, 3, "12 connections \u00B7 3 active"},
        {1204, 0, "1,204 connections"},
        {1500, 1500, "1,500 connections \u00B7 1500 active"},
    };
    for (const auto& k : cases) {
        ConnectionListModel::Inputs in;
        in.connections = connections(k.n, k.connected);
        in.visibleConnections = in.connections;
        model.setInputs(in);
        EXPECT_EQ(model.listSubtitle(), QString::fromUtf8(k.expected)) << k.n;
    }
    // "paused" names no status: not active.
    ConnectionListModel::Inputs in;
    // Only visibleConnections is set here and the subtitle still says "1 connection", so the count
    // comes from the visible ones and not from in.connections.
    in.visibleConnections = connections(1, 0);
    in.visibleConnections.first()->setStatusRaw(QStringLiteral("paused"));
    model.setInputs(in);
    EXPECT_EQ(model.listSubtitle(), QStringLiteral("1 connection"));
}

TEST_F(ListModel, SearchFieldShowsWhileSomethingIsListedOrSearched) {
    Workspace* empty = library.workspace(QStringLiteral("Empty"));
    Workspace* full = library.workspace(QStringLiteral("Full"));
    library.connection(QStringLiteral("db"), QStringLiteral("postgres"), full);
    Workspace* secretsOnly = library.workspace(QStringLiteral("Secrets only"));
    library.secret(QStringLiteral("Token"), QStringLiteral("TOKEN"), QString(), secretsOnly);
    library.save();

    ui.setSelection(SidebarItem::workspace(empty->id()));
    refresh();
    EXPECT_EQ(model.listSubtitle(), QString());
    EXPECT_FALSE(model.showsSearchField());
    // A search set elsewhere keeps the field, though nothing matches.
    ui.setSearchText(QStringLiteral("nothing"));
    refresh();
    EXPECT_TRUE(model.showsSearchField());

    ui.setSearchText(QString());
    ui.setSelection(SidebarItem::workspace(full->id()));
    refresh();
    EXPECT_TRUE(model.showsSearchField());
    ui.setSelection(SidebarItem::workspace(secretsOnly->id()));
    refresh();
    // This workspace has a secret but no connection. The field is shown although the subtitle is
    // empty, so one can't be derived from the other.
    EXPECT_TRUE(model.showsSearchField());
    EXPECT_EQ(model.listSubtitle(), QString());
}

TEST_F(ListModel, PromptFollowsThePaneInEffect) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* credential = library.credential(QStringLiteral("admin"));
    // The workspace needs a credential and a secret here. Without them those two panes would fall
    // back to connections and the loop would see the wrong prompt.
    w->addToCredentials(credential);
    library.secret(QStringLiteral("Token"), QStringLiteral("TOKEN"), QString(), w);
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    refresh();
    const struct {
        WorkspacePane pane;
        const char* prompt;
    } cases[] = {
        {WorkspacePane::all, "Search workspace"},
        {WorkspacePane::connections, "Search connections"},
        {WorkspacePane::credentials, "Search credentials"},
        {WorkspacePane::secrets, "Search secrets"},
        {WorkspacePane::notes, "Search notes"},
        {WorkspacePane::files, "Search files"},
    };
    for (const auto& k : cases) {
        model.setPane(k.pane);
        EXPECT_EQ(model.effectivePane(), k.pane);
        EXPECT_EQ(model.searchPrompt(), QString::fromUtf8(k.prompt));
    }
    // Without a workspace the pane in effect is connections, whatever was chosen.
    ui.setSelection(SidebarItem::library(LibraryFilter::databases));
    refresh();
    // The model accepts the choice, but effectivePane() decides what is shown. Code that draws the
    // list or its prompt has to ask for that one and not for pane().
    model.setPane(WorkspacePane::files);
    EXPECT_EQ(model.effectivePane(), WorkspacePane::connections);
    EXPECT_EQ(model.searchPrompt(), QStringLiteral("Search connections"));
    EXPECT_TRUE(model.paneSegments().isEmpty());
}

TEST_F(ListModel, CredentialAndSecretFiltersSearchTheirFieldsInOrder) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* admin = library.credential(QStringLiteral("admin"), QStringLiteral("root"));
    Credential* reader = library.credential(QStringLiteral("reader"), QStringLiteral("ro"));
    Credential* added = library.credential(QStringLiteral("Added"), QStringLiteral("someone"));
    w->addToCredentials(added);
    // admin and reader belong to the workspace's list only because its connections use them, while
    // Added is attached directly. filteredCredentialUses() has to bring both sorts together.
    library.connection(QStringLiteral("Billing DB"), QStringLiteral("postgres"), w)->setCredential(admin);
    library.connection(QStringLiteral("Reports"), QStringLiteral("postgres"), w)->setCredential(reader);
    library.secret(QStringLiteral("Deploy key"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"), w);
    library.secret(QStringLiteral("Api"), QStringLiteral("API_KEY"), QStringLiteral("internal"), w);
    library.secret(QStringLiteral("Chat hook"), QStringLiteral("HOOK"), QStringLiteral("GitHub app"), w);
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    refresh();
    // Neither list is in the order of making: Added was made last and stands first, and the
    // secrets, made as Deploy key, Api, Chat hook, come back sorted by name.
    EXPECT_EQ(credentialLabels(model.filteredCredentialUses()), (QStringList{"Added", "admin", "reader"}));
    EXPECT_EQ(secretNames(model.filteredSecrets()), (QStringList{"Api", "Chat hook", "Deploy key"}));

    // A connection's name finds the credential it uses, though label and identity do not match.
    ui.setSearchText(QStringLiteral("BILLING"));
    refresh();
    EXPECT_EQ(credentialLabels(model.filteredCredentialUses()), QStringList{"admin"});
    ui.setSearchText(QStringLiteral("ro"));
    refresh();
    // "ro" is in no label. It finds admin through its identity "root" and reader through its
    // identity "ro", while "someone" doesn't contain it.
    EXPECT_EQ(credentialLabels(model.filteredCredentialUses()), (QStringList{"admin", "reader"}));
    // A secret matches on its variable name, and on its service; the order by name is kept.
    ui.setSearchText(QStringLiteral("github_tok"));
    refresh();
    EXPECT_EQ(secretNames(model.filteredSecrets()), QStringList{"Deploy key"});
    ui.setSearchText(QStringLiteral("github"));
    refresh();
    // Chat hook matches by its service "GitHub app", Deploy key by its service and its variable
    // name. Api has "internal" and API_KEY and drops out. Upper and lower case make no difference.
    EXPECT_EQ(secretNames(model.filteredSecrets()), (QStringList{"Chat hook", "Deploy key"}));
    // The list holds them under their headers in the all pane, bare in their own pane.
    EXPECT_EQ(headers(model), QStringList{"SECRETS"});
    model.setPane(WorkspacePane::secrets);
    EXPECT_EQ(headers(model), QStringList());
    EXPECT_EQ(model.rowCount(), 2);
    // Without headers the rows and the filtered secrets run in step, so row 0 is the first secret.
    // In the all pane, row 0 would be the header.
    EXPECT_EQ(model.idAt(0), model.filteredSecrets().first()->id());
}

TEST_F(ListModel, FavouriteImpliesItsWorkspaceButIsNoDirectSelection) {
    Workspace* w = library.workspace(QStringLiteral("Prod"));
    Connection* favourite = library.connection(QStringLiteral("db"), QStringLiteral("postgres"), w);
    favourite->setIsFavorite(true);
    library.secret(QStringLiteral("Token"), QStringLiteral("TOKEN"), QString(), w);
    library.save();

    ui.setSelection(SidebarItem::favorite(favourite->id()));
    refresh();
    EXPECT_EQ(model.impliedWorkspace(), w);
    EXPECT_EQ(model.directlySelectedWorkspace(), nullptr);
    // The picker appears for an implied workspace too. There is no Credentials segment because the
    // workspace has none, and Notes stands without a number because nothing is counted.
    EXPECT_EQ(labels(model.paneSegments()), (QStringList{"All", "Connections (1)", "Secrets (1)", "Notes", "Files"}));
    EXPECT_EQ(secretNames(model.filteredSecrets()), QStringList{"Token"});
    ui.setSelection(SidebarItem::workspace(w->id()));
    refresh();
    EXPECT_EQ(model.directlySelectedWorkspace(), w);
}

TEST_F(ListModel, PanePickerCountsTheWholeWorkspaceAndFallsBackWithoutForgetting) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    library.connection(QStringLiteral("a"), QStringLiteral("postgres"), w);
    library.connection(QStringLiteral("b"), QStringLiteral("ssh"), w);
    // Belongs to no workspace, so the picker must say 2 connections and not 3.
    library.connection(QStringLiteral("elsewhere"));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    refresh();
    // No credential uses and no secrets: four segments.
    EXPECT_EQ(labels(model.paneSegments()), (QStringList{"All", "Connections (2)", "Notes", "Files"}));

    Credential* credential = library.credential(QStringLiteral("admin"));
    w->addToCredentials(credential);
    library.save();
    refresh();
    model.setPane(WorkspacePane::credentials);
    EXPECT_EQ(model.effectivePane(), WorkspacePane::credentials);
    EXPECT_EQ(model.content(), ListContent::list);
    // Counts ignore the search.
    ui.setSearchText(QStringLiteral("zzz"));
    refresh();
    EXPECT_EQ(labels(model.paneSegments()),
              (QStringList{"All", "Connections (2)", "Credentials (1)", "Notes", "Files"}));
    // The segments still count one credential while the list is empty, since "zzz" matches
    // nothing. The empty list is put down to the search, and the pane is not abandoned for it.
    EXPECT_EQ(model.content(), ListContent::searchWithoutResults);
    ui.setSearchText(QString());

    // The last credential goes: connections show, the choice is remembered and returns.
    w->setCredentials({});
    library.save();
    refresh();
    // The pane in effect is worked out from the stored choice and what the workspace holds now.
    // Writing the fallback into the stored choice would lose it, and the credentials pane couldn't
    // return below.
    EXPECT_EQ(model.effectivePane(), WorkspacePane::connections);
    EXPECT_EQ(model.pane(), WorkspacePane::credentials);
    EXPECT_EQ(labels(model.paneSegments()), (QStringList{"All", "Connections (2)", "Notes", "Files"}));
    w->addToCredentials(credential);
    library.save();
    refresh();
    EXPECT_EQ(model.effectivePane(), WorkspacePane::credentials);
}

TEST_F(ListModel, NotesLabelCountsStoredNotesAndTheFolderWhenThereIsOne) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    library.save();
    ui.setSelection(SidebarItem::workspace(w->id()));
    // Neither: plain; a listing without a notes folder does not count.
    refresh(5);
    // Index 2 is Notes only because this workspace has neither credentials nor secrets: the
    // segments are All, Connections, Notes, Files. Either of the two would move it along.
    EXPECT_EQ(model.paneSegments().at(2).label, QStringLiteral("Notes"));
    w->setNotesFolderPath(QStringLiteral("/tmp/notes"));
    library.save();
    refresh(5);
    EXPECT_EQ(model.paneSegments().at(2).label, QStringLiteral("Notes (5)"));
    w->setNotesFolderPath(std::nullopt);
    library.note(QStringLiteral("one"), w);
    library.note(QStringLiteral("two"), w);
    library.save();
    refresh(5);
    // The folder is gone, so the 5 that is still passed in doesn't count: the label shows the two
    // stored notes and not 7.
    EXPECT_EQ(model.paneSegments().at(2).label, QStringLiteral("Notes (2)"));
}

TEST_F(ListModel, SelectionChangeReturnsToAllAndNotesRequestsWaitForTheirWorkspace) {
    Workspace* a = library.workspace(QStringLiteral("A"));
    Workspace* b = library.workspace(QStringLiteral("B"));
    library.save();
    // The first inputs are the first appearance: the pane stays as it is.
    model.setPane(WorkspacePane::files);
    ui.setSelection(SidebarItem::workspace(a->id()));
    refresh();
    EXPECT_EQ(model.pane(), WorkspacePane::files);
    // Created after the first inputs, so it counts only the change that follows. One move from
    // files to all must give one signal.
    QSignalSpy paneChanges(&model, &ConnectionListModel::paneChanged);
    ui.setSelection(SidebarItem::workspace(b->id()));
    refresh();
    EXPECT_EQ(model.pane(), WorkspacePane::all);
    EXPECT_EQ(paneChanges.size(), 1);
    // Same selection again: nothing moves.
    model.setPane(WorkspacePane::files);
    refresh();
    EXPECT_EQ(model.pane(), WorkspacePane::files);

    // A request for a workspace not shown stays; for the shown one it is taken at once.
    EXPECT_FALSE(model.openPendingNotes(a->id()));
    EXPECT_EQ(model.pane(), WorkspacePane::files);
    // No request at all gives the same answer as one for another workspace: false, with the pane
    // left alone.
    EXPECT_FALSE(model.openPendingNotes(std::nullopt));
    ui.setSelection(SidebarItem::workspace(a->id()));
    refresh();
    // The refused request is not kept in the model. Showing workspace A brings the all pane, and
    // the notes open only when the caller asks again after the refresh.
    EXPECT_EQ(model.pane(), WorkspacePane::all);
    EXPECT_TRUE(model.openPendingNotes(a->id()));
    EXPECT_EQ(model.pane(), WorkspacePane::notes);
    EXPECT_EQ(model.content(), ListContent::notes);
}

TEST_F(ListModel, EmptyStateChoice) {
    const QUuid sampleID = QUuid::createUuid();
    SampleLibrary::Server server;
    server.connectionID = sampleID;
    server.name = QStringLiteral("Sample Postgres");
    server.host = QStringLiteral("samples.example");
    server.port = 5432;
    // The list of servers is static and not part of the fixture, so it is emptied again at the end
    // of the test. The server and the connection below share sampleID, which ties the two
    // together.
    SampleLibrary::useServers({server});

    Workspace* w = library.workspace(QStringLiteral("Empty"));
    Tag* tag = library.tag(QStringLiteral("unused"));
    library.save();

    // No connections at all counts as an empty store; no Samples workspace, nothing to show.
    ui.setSelection(SidebarItem::workspace(w->id()));
    refresh();
    EXPECT_EQ(model.content(), ListContent::emptyState);
    ListEmptyState state = model.emptyState();
    EXPECT_EQ(state.kind, ListEmptyState::Kind::workspace);
    EXPECT_EQ(state.workspace, w);
    // This flag speaks of the whole store, while the kind speaks of the selection. An empty
    // workspace in a store with connections of the person's own has the same kind and a false
    // flag, as shown further down.
    EXPECT_TRUE(state.isStoreEmpty);
    EXPECT_FALSE(state.showsSamples);

    // Only the untouched sample, in the Samples workspace.
    auto* samples = new Workspace(SampleLibrary::workspaceID(), SampleLibrary::workspaceName(), false, 0);
    // Built by hand and inserted because it needs SampleLibrary's own id, and the
    // library.workspace() helper is given just a name.
    library.context->insert(samples);
    auto* sample =
        new Connection(sampleID, server.name, QString(), ConnectionKind::postgres, false, QString(), samples, nullptr);
    ConnectionFields fields;
    fields.host = server.host;
    fields.port = server.port;
    // Host and port are those of the server above. This match is what keeps the sample untouched:
    // changing the host alone is enough to end it below.
    sample->setFields(fields);
    library.context->insert(sample);
    library.save();
    refresh();
    state = model.emptyState();
    EXPECT_TRUE(state.isStoreEmpty);
    EXPECT_TRUE(state.showsSamples);
    // Editing the sample's host makes it the person's own.
    fields.host = QStringLiteral("mine.example");
    sample->setFields(fields);
    library.save();
    refresh();
    EXPECT_FALSE(model.emptyState().isStoreEmpty);

    // A search wins.
    ui.setSearchText(QStringLiteral("x"));
    refresh();
    state = model.emptyState();
    EXPECT_EQ(state.kind, ListEmptyState::Kind::search);
    EXPECT_EQ(state.searchText, QStringLiteral("x"));
    EXPECT_EQ(state.hint, QStringLiteral("Try a different name, host, or path."));
    ui.setSearchText(QString());

    ui.setSelection(SidebarItem::library(LibraryFilter::cloudStorage));
    refresh();
    // The store's one connection is a Postgres sample, so the cloud storage filter has nothing to
    // list.
    EXPECT_EQ(model.content(), ListContent::emptyState);
    state = model.emptyState();
    EXPECT_EQ(state.kind, ListEmptyState::Kind::library);
    EXPECT_EQ(state.filter, LibraryFilter::cloudStorage);

    // An empty tag shows nothing; one whose connections the search hides shows the search view.
    ui.setSelection(SidebarItem::tag(tag->id()));
    refresh();
    EXPECT_EQ(model.content(), ListContent::emptyState);
    // The content is still emptyState, so code that draws it has to handle a kind with nothing to
    // draw.
    EXPECT_EQ(model.emptyState().kind, ListEmptyState::Kind::none);
    sample->addToTags(tag);
    library.save();
    ui.setSearchText(QStringLiteral("nomatch"));
    refresh();
    EXPECT_EQ(model.emptyState().kind, ListEmptyState::Kind::search);
    // Takes the sample server out again, so that later tests in the same process don't find it.
    SampleLibrary::useServers({});
}

TEST_F(ListModel, DraggedTextIsTheConnectionsId) {
    Connection* c = library.connection(QStringLiteral("db"));
    library.save();
    refresh();
    const int row = model.rowOf(c->id());
    ASSERT_GE(row, 0);
    // mimeData() hands over a new object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(row)}));
    ASSERT_TRUE(data);
    // The text is the id in upper case without braces, and uuidFromText() must turn it back into
    // the same id, because whoever receives the drop has nothing else to go by.
    EXPECT_EQ(data->text(), c->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(uuidFromText(data->text()), c->id());
    EXPECT_EQ(model.mimeData({model.index(0)}), nullptr);  // the header
}

TEST(ListModelStore, DeleteClosesTheTabFirstAndARefusedSaveBringsTheConnectionBack) {
    Library library(storeFile());
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* credential = library.credential(QStringLiteral("admin"));
    Connection* keep = library.connection(QStringLiteral("keep"), QStringLiteral("postgres"), w);
    Connection* doomed = library.connection(QStringLiteral("doomed"), QStringLiteral("postgres"), w);
    doomed->setCredential(credential);
    library.save();
    const QUuid id = doomed->id();

    // Another process holds the write lock: the save fails, the connection is back as it was.
    {
        // The lock lasts to the end of this block. The second deletion further down needs it gone,
        // or its save would be refused as well.
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        QStringList closed;
        const auto error = ConnectionListModel::deleteConnection(
            doomed, library.context, [&](const QUuid& tab) { closed.append(tab.toString()); });
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->description().isEmpty());
        // The tab is closed even though the save then fails. The rollback restores the connection
        // but doesn't open its tab again.
        EXPECT_EQ(closed, QStringList{id.toString()});
        EXPECT_FALSE(library.context->hasChanges());
        // The same two objects in the same order, so pointers held elsewhere stay valid after the
        // refused deletion. Its workspace and credential are checked next because the rollback has
        // to restore those links too.
        EXPECT_EQ(library.all<Connection>(), (QList<Connection*>{keep, doomed}));
        EXPECT_EQ(doomed->workspace(), w);
        EXPECT_EQ(doomed->credential(), credential);
    }

    // The tab closes while the connection still exists; then it is deleted and saved.
    bool existedWhenClosed = false;
    const auto error = ConnectionListModel::deleteConnection(doomed, library.context, [&](const QUuid& tab) {
        // Looks at the library from inside the callback, at the moment the tab closes. The flag
        // starts as false, so it also stays false if the callback is never called or gets another
        // id.
        existedWhenClosed = tab == id && library.all<Connection>().contains(doomed);
    });
    EXPECT_FALSE(error.has_value());
    EXPECT_TRUE(existedWhenClosed);
    EXPECT_EQ(library.all<Connection>(), QList<Connection*>{keep});
    // Its credential stays in the library.
    EXPECT_EQ(library.all<Credential>(), QList<Credential*>{credential});
    // Saved: a second store on the same file sees it gone.
    Library reopened(library.path);
    EXPECT_EQ(reopened.all<Connection>().size(), 1);
}

}  // namespace list_model_test
