// The window's state: change signals, what a selection lists, opening and refusing
// connections, closing tabs with their models, and the session it saves and restores.

#include "uistate_support.h"

#include "common/DebugLog.h"
#include "common/HomePaths.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"
#include "library/records/ConnectionKind.h"
#include "security/OnceTrustedKeys.h"
#include "shell/UIState.h"
#include "telemetry/analytics/AnalyticsService.h"
#include "support/HttpStub.h"
#include "support/JournalSink.h"
#include "support/TestEnv.h"
#include "support/WithoutDuckDB.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>

#include "../library/store_support.h"
#include "library/store/ModelContext.h"
#include "library/store/ModelContainer.h"

namespace uistate_test {

using namespace uistatetest;

namespace {

// Gives each test a state with recording models, recorders in the process-wide seams and no stored
// session. A test that leaves something in other shared places, such as preferences or trusted
// keys, has to remove it itself.
class UIStateTest : public ::testing::Test {
protected:
    // This build's core has the DuckDB driver; these tests run as a build without it.
    static void SetUpTestSuite() { withoutDuckDB = orveltest::driversWithoutDuckDB(); }
    // Set once for the suite and asserted before each test. The cases about DuckDB count on the
    // kind being unavailable and would open a tab otherwise.
    static inline bool withoutDuckDB = false;

    void SetUp() override {
        ASSERT_TRUE(withoutDuckDB);
        AnalyticsSeam::install(analytics);
        FileRevealer::install(revealer);
        // The defaults suite outlives a test, so what an earlier one stored under either key would
        // otherwise be found by the next.
        appGroupDefaults().remove(QString::fromLatin1(SessionState::preferenceKey));
        forgetStoredSession();
    }
    void TearDown() override {
        // Base class instances take the place of the recorders, so tests of other suites in the
        // same process don't write into them.
        AnalyticsSeam::install(std::make_shared<AnalyticsSeam>());
        FileRevealer::install(std::make_shared<FileRevealer>());
        forgetStoredSession();
    }

    // Empties the recorder as it reads. Calling it twice in a row gives an empty second list, so a
    // later check covers only what was sent in between.
    QStringList eventNames() {
        QStringList names;
        for (const auto& e : analytics->take()) names.append(e.name);
        return names;
    }

    LibraryObjects library;
    ShutdownLog shutdowns = std::make_shared<QStringList>();
    // Shared with the seam, which is handed the same object in SetUp, so the test can read what
    // the state sends through it.
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    // Made after the library objects, so it goes first.
    UIState state{recordingFactories(shutdowns)};
};

// One property: a setter given the value it holds and one given a new value.
struct PropertyCase {
    const char* name;
    // All the signals in the table take no arguments, so one member pointer type fits them and a
    // spy can be attached in a loop.
    void (UIState::*signal)();
    std::function<void(UIState&)> setSame;
    std::function<void(UIState&)> setNew;
};

}  // namespace

TEST_F(UIStateTest, EachPropertySignalsOnlyWhenItsValueChanges) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    const QUuid id = QUuid::createUuid();
    // The last field is isEphemeral, which the table's new value flips while the rest stays equal.
    // A comparison that left that field out would miss the change.
    const OrvelStore::StoreRecovery recovery{std::nullopt, QStringLiteral("damaged"), true};
    const UIState::EditorDemoRequest demo{QUrl::fromLocalFile("/tmp"), {"a.txt"}, {}, std::nullopt};
    // Each case starts from a state holding its first value.
    state.setSelection(SidebarItem::library(LibraryFilter::databases));
    // The new value later is "X". The visible list ignores case, but the setter has to compare the
    // exact text.
    state.setSearchText("x");
    state.setChosenDatabaseKind(ConnectionKind::mysql);
    state.setStoreRecovery(recovery);
    state.setEditingConnection(a);
    state.setSelectedConnectionID(id);
    state.setOpenConnections({a, b});
    state.setActiveConnectionID(id);
    state.setPendingNotesWorkspaceID(id);
    state.setUnsupportedConnectKind(ConnectionKind::duckdb);
    state.setPendingKind(ConnectionKind::ssh);
    state.setPendingWorkspaceID(id);

    // Builds both setters from the getter, so the case holds whatever the flag's default is: the
    // first writes back the value just read, the second writes its opposite. With a flag at false
    // that means false, no signal, then true, one signal.
    const auto flag = [](void (UIState::*set)(bool), bool (UIState::*get)() const) {
        return std::pair<std::function<void(UIState&)>, std::function<void(UIState&)>>{
            [=](UIState& s) { (s.*set)((s.*get)()); }, [=](UIState& s) { (s.*set)(!(s.*get)()); }};
    };
    const auto sidebar = flag(&UIState::setIsSidebarVisible, &UIState::isSidebarVisible);
    const auto addSheet = flag(&UIState::setIsShowingAddSheet, &UIState::isShowingAddSheet);
    const auto chooser = flag(&UIState::setIsShowingDatabaseChooser, &UIState::isShowingDatabaseChooser);
    const auto cloud = flag(&UIState::setIsCloudBacked, &UIState::isCloudBacked);
    const auto ending = flag(&UIState::setIsEndingWindowSession, &UIState::isEndingWindowSession);
    const auto window = flag(&UIState::setIsMainWindowOpen, &UIState::isMainWindowOpen);
    const auto creating = flag(&UIState::setIsCreatingWorkspace, &UIState::isCreatingWorkspace);
    const QUuid other = QUuid::createUuid();
    const PropertyCase cases[] = {
        {"selection", &UIState::selectionChanged,
         [](UIState& s) { s.setSelection(SidebarItem::library(LibraryFilter::databases)); },
         [](UIState& s) { s.setSelection(SidebarItem::library(LibraryFilter::servers)); }},
        {"searchText", &UIState::searchTextChanged, [](UIState& s) { s.setSearchText("x"); },
         [](UIState& s) { s.setSearchText("X"); }},
        {"isSidebarVisible", &UIState::isSidebarVisibleChanged, sidebar.first, sidebar.second},
        {"isShowingAddSheet", &UIState::isShowingAddSheetChanged, addSheet.first, addSheet.second},
        {"isShowingDatabaseChooser", &UIState::isShowingDatabaseChooserChanged, chooser.first, chooser.second},
        {"chosenDatabaseKind", &UIState::chosenDatabaseKindChanged,
         [](UIState& s) { s.setChosenDatabaseKind(ConnectionKind::mysql); },
         [](UIState& s) { s.setChosenDatabaseKind(std::nullopt); }},
        {"isCloudBacked", &UIState::isCloudBackedChanged, cloud.first, cloud.second},
        {"storeRecovery", &UIState::storeRecoveryChanged, [=](UIState& s) { s.setStoreRecovery(recovery); },
         [=](UIState& s) {
             // A copy that differs in one field, to show that the whole record is compared.
             auto changed = recovery;
             changed.isEphemeral = false;
             s.setStoreRecovery(changed);
         }},
        {"editingConnection", &UIState::editingConnectionChanged, [=](UIState& s) { s.setEditingConnection(a); },
         [=](UIState& s) { s.setEditingConnection(b); }},
        {"selectedConnectionID", &UIState::selectedConnectionIDChanged,
         [=](UIState& s) { s.setSelectedConnectionID(id); }, [=](UIState& s) { s.setSelectedConnectionID(other); }},
        {"openConnections", &UIState::openConnectionsChanged,
         [=](UIState& s) {
             // A new list with equal content counts as the same value.
             s.setOpenConnections({a, b});
         },
         [=](UIState& s) {
             // The same two connections in another order are a change, since the order is that of
             // the tabs.
             s.setOpenConnections({b, a});
         }},
        {"activeConnectionID", &UIState::activeConnectionIDChanged, [=](UIState& s) { s.setActiveConnectionID(id); },
         [=](UIState& s) { s.setActiveConnectionID(std::nullopt); }},
        {"pendingNotesWorkspaceID", &UIState::pendingNotesWorkspaceIDChanged,
         [=](UIState& s) { s.setPendingNotesWorkspaceID(id); },
         [=](UIState& s) { s.setPendingNotesWorkspaceID(other); }},
        {"isEndingWindowSession", &UIState::isEndingWindowSessionChanged, ending.first, ending.second},
        {"isMainWindowOpen", &UIState::isMainWindowOpenChanged, window.first, window.second},
        {"isCreatingWorkspace", &UIState::isCreatingWorkspaceChanged, creating.first, creating.second},
        {"unsupportedConnectKind", &UIState::unsupportedConnectKindChanged,
         [](UIState& s) { s.setUnsupportedConnectKind(ConnectionKind::duckdb); },
         [](UIState& s) { s.setUnsupportedConnectKind(ConnectionKind::svnWorkingCopy); }},
        {"pendingKind", &UIState::pendingKindChanged, [](UIState& s) { s.setPendingKind(ConnectionKind::ssh); },
         [](UIState& s) { s.setPendingKind(ConnectionKind::sftp); }},
        {"pendingWorkspaceID", &UIState::pendingWorkspaceIDChanged, [=](UIState& s) { s.setPendingWorkspaceID(id); },
         [=](UIState& s) { s.setPendingWorkspaceID(std::nullopt); }},
    };
    // The cases share one state and leave their new value behind. That works because each starts
    // from its own property's value set above, and the spy is made afresh, so its count starts at
    // 0.
    for (const PropertyCase& c : cases) {
        QSignalSpy spy(&state, c.signal);
        c.setSame(state);
        EXPECT_EQ(spy.count(), 0) << c.name << " with the value it holds";
        c.setNew(state);
        EXPECT_EQ(spy.count(), 1) << c.name << " with a new value";
    }

    // Every assignment of these two signals, and toggling always does.
    const QList<EditorDraftSummary> drafts{{DocumentIdentity{DocumentProvider::local, {}, {}, {}, "/x"}, {}, 3}};
    state.setPendingDrafts(drafts);
    state.setPendingEditorDemo(demo);
    // These spies start after the first assignment, so the single signal counted below comes from
    // assigning an equal value again.
    QSignalSpy draftsSpy(&state, &UIState::pendingDraftsChanged);
    QSignalSpy demoSpy(&state, &UIState::pendingEditorDemoChanged);
    QSignalSpy sidebarSpy(&state, &UIState::isSidebarVisibleChanged);
    state.setPendingDrafts(drafts);
    state.setPendingEditorDemo(demo);
    // Toggled twice, the sidebar is back where it began, yet two signals are expected: one for
    // each change on the way.
    state.toggleSidebar();
    state.toggleSidebar();
    EXPECT_EQ(draftsSpy.count(), 1);
    EXPECT_EQ(demoSpy.count(), 1);
    EXPECT_EQ(sidebarSpy.count(), 2);

    // A tab list is never given a connection twice.
    state.setOpenConnections({a, b, a});
    // Of a, b, a the first a stays and the repeat is dropped.
    EXPECT_EQ(state.openConnections(), (QList<Connection*>{a, b}));

    // requestNewConnection: the preset kind, then the sheet.
    QSignalSpy kindSpy(&state, &UIState::pendingKindChanged);
    QSignalSpy sheetSpy(&state, &UIState::isShowingAddSheetChanged);
    // The table left the flag flipped, so it is brought to false first. The spy is then cleared,
    // as this reset may have signalled itself, and only the request is counted.
    state.setIsShowingAddSheet(false);
    sheetSpy.clear();
    state.requestNewConnection(ConnectionKind::oracle);
    EXPECT_EQ(state.pendingKind(), ConnectionKind::oracle);
    EXPECT_TRUE(state.isShowingAddSheet());
    EXPECT_EQ(kindSpy.count(), 1);
    EXPECT_EQ(sheetSpy.count(), 1);
}

// The accessors make a model on the first call and keep it under the connection's or workspace's
// id. The map's signal belongs to the creation, not to the lookup.
TEST_F(UIStateTest, ModelAccessorsMakeOneModelPerKeyAndSignalItsMap) {
    Connection* c = library.openable("C");
    Workspace* w = library.workspace("W");
    struct MapCase {
        const char* name;
        void (UIState::*signal)();
        // The models have different types, so the table reaches them through their common QObject
        // base and compares addresses.
        std::function<QObject*()> get;
    };
    const MapCase cases[] = {
        {"databaseModels", &UIState::databaseModelsChanged, [&] { return state.databaseModel(*c); }},
        {"terminalModels", &UIState::terminalModelsChanged, [&] { return state.terminalModel(*c); }},
        {"gitModels", &UIState::gitModelsChanged, [&] { return state.gitModel(*c); }},
        {"svnModels", &UIState::svnModelsChanged, [&] { return state.svnModel(*c); }},
        {"dynamoModels", &UIState::dynamoModelsChanged, [&] { return state.dynamoModel(*c); }},
        {"fileBrowserModels", &UIState::fileBrowserModelsChanged, [&] { return state.fileBrowserModel(*c); }},
        {"editorSessions", &UIState::editorSessionsChanged, [&] { return state.editorSession(*c); }},
        {"workspaceNotesModels", &UIState::workspaceNotesModelsChanged,
         [&] { return state.workspaceNotesModel(w->id()); }},
        {"projectFilesModels", &UIState::projectFilesModelsChanged, [&] { return state.projectFilesModel(w->id()); }},
    };
    // This accessor looks without creating. If it made a model here, the notes case below would
    // count no signal.
    EXPECT_EQ(state.existingWorkspaceNotesModel(w->id()), nullptr);
    for (const MapCase& m : cases) {
        QSignalSpy spy(&state, m.signal);
        QObject* first = m.get();
        // The second call must find the first one's model: same address, and the spy stays at 1.
        QObject* second = m.get();
        EXPECT_NE(first, nullptr) << m.name;
        EXPECT_EQ(first, second) << m.name;
        EXPECT_EQ(spy.count(), 1) << m.name;
    }
    EXPECT_EQ(state.existingWorkspaceNotesModel(w->id()), state.workspaceNotesModel(w->id()));
    EXPECT_TRUE(shutdowns->isEmpty());
}

// The start folder is taken from the workspace when the browser is made. A root that is missing,
// is a file, cannot be read or is not set leaves the folder empty.
TEST_F(UIStateTest, NewFileBrowserStartsInAnExistingReadableWorkspaceRoot) {
    const QString home = QString::fromStdString(orveltest::testHome());
    QDir(home).mkpath("root-ok");
    QFile file(home + "/root-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QDir(home).mkpath("root-locked");
    // With write permission alone, an ordinary user cannot list the folder although it exists.
    QFile::setPermissions(home + "/root-locked", QFileDevice::WriteOwner);
    // Asked of the system instead of assumed, so the expected value fits the user the tests run
    // as.
    const bool canReadLocked = QFileInfo(home + "/root-locked").isReadable();  // root reads anything

    const struct {
        std::optional<QString> root;
        QString expected;
    } cases[] = {
        {home + "/root-ok", home + "/root-ok"},
        {home + "/missing", ""},
        {home + "/root-file", ""},
        {home + "/root-locked", canReadLocked ? QString(home + "/root-locked") : QString()},
        {QString(), ""},
        {std::nullopt, ""},
    };
    // Each case has its own connection. The browser is kept per connection id, so reusing one
    // would return the first case's browser with its old folder.
    for (const auto& c : cases) {
        Workspace* w = library.workspace("W");
        w->setRootFolderPath(c.root);
        Connection* conn = library.connection("Files on box", "sftp", w);
        // A static cast is enough, since the fixture's factories make this type for the browser.
        auto* browser = static_cast<RecordingFileBrowser*>(state.fileBrowserModel(*conn));
        EXPECT_EQ(browser->label, "Files on box");
        EXPECT_EQ(browser->folder, c.expected) << c.root.value_or("(none)").toStdString();
    }
    // "~" is the real home folder.
    Workspace* w = library.workspace("Home");
    w->setRootFolderPath(QStringLiteral("~"));
    Connection* conn = library.connection("At home", "ftp", w);
    EXPECT_EQ(static_cast<RecordingFileBrowser*>(state.fileBrowserModel(*conn))->folder, realHomeFolder());
    // The permissions are given back so that whatever cleans up the test's home can enter the
    // folder.
    QFile::setPermissions(home + "/root-locked",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(UIStateTest, QuitCountsTakeDirtyNotesAndQueuedTransfers) {
    Connection* a = library.openable("A");
    Connection* b = library.connection("B", "sftp");
    Workspace* w = library.workspace("W");
    auto* session = static_cast<RecordingEditorSession*>(state.editorSession(*a));
    // Two of these three are dirty. With the note below, the count comes to 2 + 1 = 3; "two" is
    // saved and adds nothing.
    session->documents = {{"one", true}, {"two", false}, {"three", true}};
    // A dirty note counts without any connection tab open.
    auto* notes = static_cast<RecordingNotes*>(state.workspaceNotesModel(w->id()));
    notes->recordingSession().documents = {{"note", true}};
    EXPECT_EQ(state.unsavedDocumentCount(), 3);

    auto* browser = static_cast<RecordingFileBrowser*>(state.fileBrowserModel(*b));
    // Queued and running transfers count, finished and failed ones don't: queued, running and
    // queued again make 3 of the 5.
    browser->jobs = {TransferJobState::queued, TransferJobState::running, TransferJobState::done,
                     TransferJobState::failed, TransferJobState::queued};
    EXPECT_EQ(state.runningTransferCount(), 3);
}

// What a selection lists and the list's title, on one library.
TEST_F(UIStateTest, VisibleConnectionsAndTitleFollowTheSelection) {
    Workspace* backend = library.workspace("Backend");
    Workspace* clients = library.workspace("Clients");
    Tag* prod = library.tag("prod");
    Tag* own = library.tag("own");
    // Only the workspace carries this tag. Alpha and beta have none of their own, so a search by
    // their own tags alone would find nothing.
    backend->setTags({prod});
    Connection* alpha = library.connection("Alpha db", "postgres", backend);
    // Any text here makes a connection recent; alpha is the one that has it.
    alpha->setLastUsed("yesterday");
    alpha->setIsFavorite(true);
    Connection* beta = library.connection("beta shell", "ssh", backend);
    // This detail and the repository's hold the word "host", which neither name does, so the
    // search for it matches by detail alone.
    beta->setDetail("host one");
    Connection* gamma = library.connection("Gamma", "sftp", clients);
    // The raw kind is unknown, so it falls back to a group. It has no workspace, tag or last use,
    // and so shows up under Databases and in the full lists only.
    Connection* future = library.connection("future", "futureKind");
    Connection* solo = library.connection("Solo", "s3");
    solo->setIsFavorite(true);
    solo->setTags({own});
    Connection* repo = library.connection("Repo", "gitRepository", clients);
    repo->setDetail("git@host: repo");
    Connection* dyn = library.connection("Dyn", "dynamodb");
    Connection* folder = library.connection("Folder", "localFolder");
    // The expected lists follow this order, because the filter keeps the order it is given and
    // doesn't sort.
    const QList<Connection*> all{alpha, beta, gamma, future, solo, repo, dyn, folder};
    const QList<Workspace*> workspaces{backend, clients};
    const QList<Tag*> tags{prod, own};
    const QUuid unknown = QUuid::createUuid();

    using L = QList<Connection*>;
    const struct {
        std::optional<SidebarItem> selection;
        QString search;
        L expected;
        QString title;
    } cases[] = {
        {std::nullopt, "", all, "Connections"},
        {SidebarItem::workspace(backend->id()), "", {alpha, beta}, "Backend"},
        {SidebarItem::workspace(unknown), "", {}, "Connections"},
        {SidebarItem::library(LibraryFilter::all), "", all, "All Connections"},
        // A kind from a newer version is listed under Databases, with DynamoDB.
        {SidebarItem::library(LibraryFilter::databases), "", {alpha, future, dyn}, "Databases"},
        {SidebarItem::library(LibraryFilter::servers), "", {beta}, "Servers & Terminals"},
        {SidebarItem::library(LibraryFilter::fileServers), "", {gamma, folder}, "File Servers"},
        {SidebarItem::library(LibraryFilter::cloudStorage), "", {solo}, "Cloud Storage"},
        {SidebarItem::library(LibraryFilter::sourceControl), "", {repo}, "Source Control"},
        {SidebarItem::library(LibraryFilter::recent), "", {alpha}, "Recent"},
        // A favourite lists its workspace; without one, itself.
        {SidebarItem::favorite(alpha->id()), "", {alpha, beta}, "Backend"},
        {SidebarItem::favorite(solo->id()), "", {solo}, "Solo"},
        {SidebarItem::favorite(unknown), "", {}, "Favorites"},
        // A tag reaches connections through their own tags and their workspace's.
        {SidebarItem::tag(prod->id()), "", {alpha, beta}, "#prod"},
        {SidebarItem::tag(own->id()), "", {solo}, "#own"},
        {SidebarItem::tag(unknown), "", {}, "Tag"},
        {SidebarItem::accounts(), "", {}, "Accounts & Credentials"},
        {SidebarItem::tunnels(), "", {}, "SSH Tunnels"},
        {SidebarItem::secrets(), "", {}, "Secrets"},
        {SidebarItem::automationLog(), "", {}, "Automation Log"},
        {SidebarItem::automationRequests(), "", {}, "Automation Requests"},
        // The search is a plain lower-cased substring of name or detail: not trimmed, not split.
        {std::nullopt, " ", {alpha, beta, repo}, "Connections"},
        {std::nullopt, "ALPHA", {alpha}, "Connections"},
        {std::nullopt, "host", {beta, repo}, "Connections"},
        {std::nullopt, "alpha beta", {}, "Connections"},
        {SidebarItem::workspace(clients->id()), "REPO", {repo}, "Clients"},
    };
    // Both the selection and the search are set anew in each round, so no case inherits a filter
    // from the one before. A search narrows what the selection lists: "REPO" within Clients leaves
    // the repository and drops Gamma.
    for (const auto& c : cases) {
        state.setSelection(c.selection);
        state.setSearchText(c.search);
        const QString label = (c.selection ? QString::fromUtf8(c.selection->toJsonText()) : QStringLiteral("none")) +
                              QStringLiteral(" search '") + c.search + QLatin1Char('\'');
        // Names are compared instead of pointers, so a failure prints something readable.
        QStringList got, want;
        for (const Connection* x : state.visibleConnections(all)) got.append(x->name());
        for (const Connection* x : c.expected) want.append(x->name());
        EXPECT_EQ(got, want) << label.toStdString();
        EXPECT_EQ(state.selectionTitle(workspaces, all, tags), c.title) << label.toStdString();
    }

    // The selected workspace: a favourite's counts, a tag's does not.
    state.setSelection(SidebarItem::favorite(alpha->id()));
    // The favourite leads to the workspace its connection lies in.
    EXPECT_EQ(state.selectedWorkspace(workspaces, all), backend);
    state.setSelection(SidebarItem::favorite(solo->id()));
    // This favourite has no workspace, and none is made up for it.
    EXPECT_EQ(state.selectedWorkspace(workspaces, all), nullptr);
    state.setSelection(SidebarItem::workspace(clients->id()));
    EXPECT_EQ(state.selectedWorkspace(workspaces, all), clients);
    state.setSelection(SidebarItem::tag(prod->id()));
    // A tag can reach connections of several workspaces, so it names none, even though here both
    // lie in Backend.
    EXPECT_EQ(state.selectedWorkspace(workspaces, all), nullptr);
}

// Goes through the ways an open can end: refused with a warning on the connection, or a tab in
// front with the session saved and one event sent. A refusal leaves no tab, no saved session and
// no event.
TEST_F(UIStateTest, OpeningRefusesWhatCannotSignInAndOpensTheRest) {
    orveltest::JournalSink journal;
    DefaultsSuite& suite = OrvelPreferences::shared().defaults();
    // The journal stays empty unless both the general switch and the one for this category are on.
    ASSERT_TRUE(suite.setBool(QStringLiteral("debugLogging"), true));
    ASSERT_TRUE(suite.setBool(LogCategories::switchKey(LogCategory::connections), true));

    // A kind from a newer version: marked, no tab, and the credential is never looked at.
    Connection* future = library.connection("Next", "futureKind");
    state.openConnection(*future);
    EXPECT_EQ(future->statusRaw(), "warning");
    EXPECT_EQ(future->statusDetail(),
              QString::fromUtf8(
                  "Made with a newer version of Orvel (kind \u201CfutureKind\u201D). Update Orvel to open it."));
    EXPECT_TRUE(state.openConnections().isEmpty());
    // The first line says postgres because the record was built with that kind and only its raw
    // text was replaced. The refusal names the raw text. Later checks list only newer lines, so
    // reading the journal also empties it.
    EXPECT_EQ(journal.messages(),
              (QStringList{"connect postgres \"Next\"", "refusing to open Next: unknown kind futureKind"}));

    // PostgreSQL without a credential.
    Connection* pg = library.connection("Main DB");
    // The same kind with a credential or a login prompt opens further down, so it is the missing
    // credential that is refused here, not the kind.
    state.openConnection(*pg);
    EXPECT_EQ(pg->statusRaw(), "warning");
    EXPECT_EQ(pg->statusDetail(),
              "Main DB has no credential attached, and a PostgreSQL connection needs one to sign in. "
              "Edit the connection and attach or create a credential.");
    EXPECT_TRUE(state.openConnections().isEmpty());
    EXPECT_FALSE(storedSession().has_value());
    EXPECT_EQ(journal.messages(),
              (QStringList{"connect postgres \"Main DB\"", "refusing to open Main DB: no credential attached"}));
    EXPECT_TRUE(eventNames().isEmpty());

    // The same asking for a login each time opens, in front, saved, and counted.
    ConnectionFields fields;
    // A login asked for at each connect stands in for a stored credential, so the check that
    // refused the previous connection lets this one through.
    fields.asksForLogin = true;
    Connection* asks = library.connection("Asks");
    asks->setFields(fields);
    state.openConnection(*asks);
    EXPECT_EQ(state.openConnections(), QList<Connection*>{asks});
    EXPECT_EQ(state.activeConnectionID(), asks->id());
    EXPECT_EQ(storedSession()->openConnectionIDs, QList<QUuid>{asks->id()});
    // Taken whole, not through eventNames(), because the parameters are checked too.
    const auto events = analytics->take();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].name, "ConnectionTabOpened");
    EXPECT_EQ(events[0].parameters, (AnalyticsParameters{{"ConnectionType", "postgres"}, {"Sample", "false"}}));
    // Opening the tab leaves the status alone. The warning is set for refusals only.
    EXPECT_EQ(asks->statusRaw(), "idle");
    EXPECT_EQ(journal.messages(), QStringList{"connect postgres \"Asks\""});

    // A credential attached opens as well.
    Connection* signedIn = library.connection("Signed");
    signedIn->setCredential(library.credential("cred"));
    state.openConnection(*signedIn);
    EXPECT_EQ(state.activeConnectionID(), signedIn->id());

    suite.remove(QStringLiteral("debugLogging"));
}

TEST_F(UIStateTest, AKindThisBuildLacksRaisesTheAlertOnce) {
    Connection* duck = library.connection("Ducks", "duckdb");
    // Opening twice sets the same kind twice, and the setter signals only a changed value. The
    // alert comes up again once the kind has been reset in between.
    QSignalSpy spy(&state, &UIState::unsupportedConnectKindChanged);
    state.openConnection(*duck);
    EXPECT_EQ(state.unsupportedConnectKind(), ConnectionKind::duckdb);
    state.openConnection(*duck);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(state.openConnections().isEmpty());
    // The connection is not marked here, as the alert already tells the user. openTab, which
    // raises no alert, sets a warning instead.
    EXPECT_EQ(duck->statusRaw(), "idle");
    EXPECT_FALSE(storedSession().has_value());

    // DynamoDB is never asked about.
    Connection* dynamo = library.connection("Items", "dynamodb");
    state.openConnection(*dynamo);
    EXPECT_EQ(state.openConnections(), QList<Connection*>{dynamo});
}

TEST_F(UIStateTest, ALocalFolderIsRevealedNotOpened) {
    // A leading "~" is replaced by the real home folder, while an absolute path goes through
    // unchanged. An empty path and none at all both reveal nothing, and neither counts as a failed
    // reveal.
    const struct {
        std::optional<QString> path;
        QStringList revealed;
    } cases[] = {
        {QStringLiteral("~/x"), {realHomeFolder() + "/x"}},
        {QStringLiteral("/srv/data"), {"/srv/data"}},
        {QString(), {}},
        {std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // The recorder only ever appends, so it is emptied for each case.
        revealer->folders.clear();
        Connection* folder = library.connection("Folder", "localFolder");
        ConnectionFields fields;
        fields.path = c.path;
        folder->setFields(fields);
        state.openConnection(*folder);
        EXPECT_EQ(revealer->folders, c.revealed);
        EXPECT_TRUE(state.openConnections().isEmpty());
        EXPECT_EQ(state.unrevealedFolder(), nullptr);
    }
    EXPECT_TRUE(eventNames().isEmpty());

    // Nothing could show it: the state names the folder for the window to offer its file browser.
    revealer->fails = true;
    Connection* folder = library.connection("Folder", "localFolder");
    ConnectionFields fields;
    fields.path = QStringLiteral("/srv/data");
    folder->setFields(fields);
    QSignalSpy changed(&state, &UIState::unrevealedFolderChanged);
    state.openConnection(*folder);
    EXPECT_EQ(state.unrevealedFolder(), folder);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(state.openConnections().isEmpty());
    state.setUnrevealedFolder(nullptr);
    revealer->fails = false;
}

// Opening a connection of any kind (a tab, a terminal, a folder revealed) sets its last-used
// time and saves it, so it shows under Recent, also after the library is opened again; a
// connection never opened stays out of Recent.
TEST_F(UIStateTest, OpeningAConnectionMakesItRecentAndSavesThat) {
    // A store on disk is needed here, since the objects of LibraryObjects have no store and could
    // not show that anything was saved.
    const QString path = storetest::tempStorePath(QStringLiteral("uistate-recent"));
    auto container = storetest::open(path);
    ASSERT_TRUE(container);
    ModelContext* context = container->mainContext();
    auto* login =
        new Credential(QStringLiteral("login"), CredentialType::usernamePassword, QStringLiteral("me"), QString(), 0);
    context->insert(login);
    // Each connection gets the login, so none of them is refused for lacking a credential.
    auto make = [&](const QString& name, ConnectionKind kind) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), kind, false, QString(), nullptr, login);
        context->insert(c);
        return c;
    };
    Connection* sqlite = make(QStringLiteral("file db"), ConnectionKind::sqlite);
    Connection* ssh = make(QStringLiteral("shell"), ConnectionKind::ssh);
    Connection* folder = make(QStringLiteral("folder"), ConnectionKind::localFolder);
    ConnectionFields fields;
    fields.path = QStringLiteral("/srv");
    folder->setFields(fields);
    Connection* never = make(QStringLiteral("never"), ConnectionKind::sqlite);
    // save() gives something that tests true when it fails, so false means it went well. Saved
    // before the loop, the context starts without changes and the check in the loop measures what
    // openConnection did.
    ASSERT_FALSE(context->save());
    for (Connection* c : {sqlite, ssh, folder}) {
        SCOPED_TRACE(c->name().toStdString());
        EXPECT_FALSE(matches(LibraryFilter::recent, c->kindRaw(), c->lastUsed()));
        state.openConnection(*c);
        EXPECT_FALSE(c->lastUsed().isEmpty());
        EXPECT_TRUE(matches(LibraryFilter::recent, c->kindRaw(), c->lastUsed()));
        // Nothing is left unsaved, so openConnection itself wrote the new time; the test doesn't
        // call save() again.
        EXPECT_FALSE(context->hasChanges());
    }
    // The folder is recent without having a tab, because it was revealed instead.
    EXPECT_EQ(state.openConnections(), (QList<Connection*>{sqlite, ssh}));
    EXPECT_TRUE(never->lastUsed().isEmpty());

    // A second container on the same path reads what is on disk, not the objects the first one
    // holds in memory.
    auto reopened = storetest::open(path);
    ASSERT_TRUE(reopened);
    QStringList recent;
    for (Connection* c : reopened->mainContext()->fetch<Connection>())
        if (matches(LibraryFilter::recent, c->kindRaw(), c->lastUsed())) recent.append(c->name());
    // The order of a fetch is not part of what is tested, so the names are sorted before
    // comparing.
    recent.sort();
    EXPECT_EQ(recent, (QStringList{"file db", "folder", "shell"}));
}

TEST_F(UIStateTest, OpeningAnOpenTabBringsItToTheFrontWithoutAnEvent) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    Connection* c = library.openable("C");
    for (Connection* x : {a, b, c}) state.openConnection(*x);
    // This also empties the recorder, so the check at the end sees only what opening b again has
    // sent.
    EXPECT_EQ(eventNames(), (QStringList{"ConnectionTabOpened", "ConnectionTabOpened", "ConnectionTabOpened"}));
    // The record is removed so that one found afterwards must have been written by the second open
    // of b.
    forgetStoredSession();
    state.openConnection(*b);
    // The tab comes to the front by becoming the active one. Its place in the row stays the same:
    // a, b, c.
    EXPECT_EQ(state.openConnections(), (QList<Connection*>{a, b, c}));
    EXPECT_EQ(state.activeConnectionID(), b->id());
    ASSERT_TRUE(storedSession().has_value());
    EXPECT_EQ(storedSession()->activeConnectionID, b->id());
    EXPECT_TRUE(eventNames().isEmpty());
}

// The application's analytics in place of the recorder: the tab's event reaches the endpoint
// inside a batch, in the shape the layer gives it, after one session start.
TEST_F(UIStateTest, AConnectionTabEventReachesTheAnalyticsEndpoint) {
    const orveltest::TestCertificates certificates =
        orveltest::makeTestCertificates(QString::fromStdString(orveltest::testHome()) + "/tls-uistate");
    ASSERT_TRUE(certificates.ok);
    orveltest::HttpStub stub(certificates.server);
    stub.setDefault(orveltest::HttpStub::reply(200));
    AnalyticsService::Settings settings;
    settings.appId = "app";
    settings.endpoint = stub.origin() + "/api/";
    settings.processWideClient = false;
    // The stub's certificate is signed by an authority made for the test, which the system doesn't
    // know, so the client has to be told to accept it or the connection would fail.
    settings.client.endpointSettings.addedCaCertificates = {certificates.authority};
    const auto service = std::make_shared<AnalyticsService>(settings);
    service->startAppAnalytics();
    ASSERT_TRUE(service->appStarted());
    // Takes the place of the recorder SetUp installed, which therefore sees nothing in this test.
    // It has to happen before the tab is opened, or the event would go to the recorder.
    AnalyticsSeam::install(service);

    Connection* orders = library.connection("Orders", "sqlServer");
    // Without a credential the tab would be refused and no event sent.
    orders->setCredential(library.credential("sa"));
    state.openTab(*orders);
    ASSERT_EQ(state.openConnections(), QList<Connection*>{orders});
    // Turns the completion callback into something to wait for. The callback holds a reference to
    // this local, so the test must not go on before it has run.
    std::promise<bool> flushed;
    service->appClient()->flushEventsWithCompletion([&](bool ok, auto) { flushed.set_value(ok); });
    ASSERT_TRUE(flushed.get_future().get());

    const auto requests = stub.requests();
    // Exactly two requests: the session start, then one batch. The stub's requests are read only
    // after the flush reported success, so the batch has arrived.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/StartSession");
    EXPECT_EQ(requests[1].target, "/api/ReceiveAnalytics");
    EXPECT_TRUE(requests[1].body.contains(R"("eventName":"ConnectionTabOpened")")) << requests[1].body.toStdString();
    const auto events = nlohmann::ordered_json::parse(requests[1].body.toStdString())["events"];
    ASSERT_EQ(events.size(), 1u);
    // The event spells the type in its own way: the raw kind "sqlServer" is sent as "sql-server".
    EXPECT_EQ(events[0]["eventParameters"]["ConnectionType"], "sql-server");
    // The state passes only the type and the sample flag. The channel is added by the analytics
    // service on the way out.
    EXPECT_EQ(events[0]["eventParameters"]["Channel"], "website");
    EXPECT_EQ(events[0]["eventParameters"]["Sample"], "false");
}

// Tabs opened directly (automation, drafts) and restored tabs get the same refusals.
TEST_F(UIStateTest, OpenTabAndRestoreRefuseWhatOpenConnectionRefuses) {
    Connection* future = library.connection("Next", "futureKind");
    Connection* noCredential = library.connection("Main DB");
    Connection* duck = library.connection("Ducks", "duckdb");
    Connection* fine = library.openable("Fine");

    // openTab tells its caller by the return value that no tab was opened, and leaves the reason
    // on the connection.
    EXPECT_FALSE(state.openTab(*future));
    EXPECT_EQ(future->statusRaw(), "warning");
    EXPECT_TRUE(future->statusDetail().startsWith("Made with a newer version of Orvel"));
    EXPECT_FALSE(state.openTab(*noCredential));
    EXPECT_TRUE(noCredential->statusDetail().startsWith("Main DB has no credential attached"));
    EXPECT_FALSE(state.openTab(*duck));
    EXPECT_EQ(duck->statusRaw(), "warning");
    // The text comes from the same availability check the app uses, so the test doesn't repeat its
    // wording.
    EXPECT_EQ(duck->statusDetail(), availability(ConnectionKind::duckdb).reason.value_or("?"));
    EXPECT_TRUE(state.openConnections().isEmpty());
    EXPECT_FALSE(storedSession().has_value());
    EXPECT_TRUE(eventNames().isEmpty());
    EXPECT_TRUE(state.openTab(*fine));

    // A second state without tabs, so what it shows after the restore comes from the record alone.
    UIState restored{recordingFactories(shutdowns)};
    // Set back to idle, so the warnings checked at the end must come from the restore and not from
    // the calls above.
    for (Connection* c : {future, noCredential, duck}) c->setStatusRaw("idle");
    // Four tabs are recorded and the one in front is among the refused. Only Fine is left, and it
    // is not moved to the front in its place: no tab is active.
    const SessionState record{std::nullopt, {future->id(), noCredential->id(), fine->id(), duck->id()}, future->id()};
    restored.restoreSession(record, {future, noCredential, duck, fine});
    EXPECT_EQ(restored.openConnections(), QList<Connection*>{fine});
    EXPECT_EQ(restored.activeConnectionID(), std::nullopt);
    for (Connection* c : {future, noCredential, duck}) EXPECT_EQ(c->statusRaw(), "warning") << c->name().toStdString();
}

TEST_F(UIStateTest, RestoreKeepsTheTabsThatStillExist) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    Connection* c = library.openable("C");
    Connection* twin = library.openable("Twin of A");
    // Two connections now share one id. The lookup has to settle on the first in the list, a, and
    // must not open a tab for each.
    twin->setId(a->id());
    // B was deleted and was in front.
    state.restoreSession({std::nullopt, {a->id(), b->id(), c->id(), a->id()}, b->id()}, {a, twin, c});
    EXPECT_EQ(state.openConnections(), (QList<Connection*>{a, c}));
    EXPECT_EQ(state.activeConnectionID(), std::nullopt);
    // Restoring saves nothing and makes no model.
    EXPECT_FALSE(storedSession().has_value());
    EXPECT_TRUE(state.databaseModels().isEmpty());

    UIState front{recordingFactories(shutdowns)};
    // With the recorded front tab still there, it becomes the active one. b exists as well but was
    // not recorded, so it gets no tab.
    front.restoreSession({std::nullopt, {a->id(), c->id()}, c->id()}, {a, b, c});
    EXPECT_EQ(front.activeConnectionID(), c->id());
}

TEST_F(UIStateTest, RepairReplacesOnlyASelectionThatNamesNothing) {
    Workspace* fallback = library.workspace("Default Workspace", true);
    // The default workspace is older than the other two, at 1000 against 2000 and 3000. Going by
    // age alone would pick it, so the cases show that an ordinary workspace is preferred.
    fallback->setCreatedAt(QDateTime::fromSecsSinceEpoch(1000));
    Workspace* clients = library.workspace("Clients");
    clients->setCreatedAt(QDateTime::fromSecsSinceEpoch(2000));
    Workspace* newer = library.workspace("Newer");
    newer->setCreatedAt(QDateTime::fromSecsSinceEpoch(3000));
    Connection* favourite = library.openable("Fav");
    favourite->setIsFavorite(true);
    Connection* plain = library.openable("Plain");
    Tag* tag = library.tag("t");
    const QUuid gone = QUuid::createUuid();

    using Sel = std::optional<SidebarItem>;
    // The replacement is found in steps: the oldest workspace that is not a default, then a
    // default one, then the full library. In the first case newer (3000) stands first in the list,
    // but clients (2000) is older and wins over fallback, which is flagged default.
    const struct {
        const char* name;
        Sel before;
        QList<Workspace*> workspaces;
        Sel after;
    } cases[] = {
        {"none", std::nullopt, {newer, clients, fallback}, SidebarItem::workspace(clients->id())},
        {"only the default", std::nullopt, {fallback}, SidebarItem::workspace(fallback->id())},
        {"no workspace", std::nullopt, {}, SidebarItem::library(LibraryFilter::all)},
        {"library kept",
         SidebarItem::library(LibraryFilter::databases),
         {},
         SidebarItem::library(LibraryFilter::databases)},
        {"accounts kept", SidebarItem::accounts(), {}, SidebarItem::accounts()},
        {"automation log kept", SidebarItem::automationLog(), {}, SidebarItem::automationLog()},
        {"workspace kept", SidebarItem::workspace(newer->id()), {newer, clients}, SidebarItem::workspace(newer->id())},
        {"workspace gone", SidebarItem::workspace(gone), {fallback, clients}, SidebarItem::workspace(clients->id())},
        {"favourite kept", SidebarItem::favorite(favourite->id()), {fallback}, SidebarItem::favorite(favourite->id())},
        {"no longer a favourite",
         SidebarItem::favorite(plain->id()),
         {fallback, clients},
         SidebarItem::workspace(clients->id())},
        {"tag kept", SidebarItem::tag(tag->id()), {}, SidebarItem::tag(tag->id())},
        {"tag gone", SidebarItem::tag(gone), {}, SidebarItem::library(LibraryFilter::all)},
    };
    for (const auto& c : cases) {
        state.setSelection(c.before);
        // The plain connection exists but is no favourite, so a selection naming it as one counts
        // as naming nothing.
        state.repairSelection(c.workspaces, {favourite, plain}, {tag});
        EXPECT_EQ(state.selection(), c.after) << c.name;
    }
    // Every workspace flagged default: the oldest.
    Workspace* second = library.workspace("Also default", true);
    // At 500 this is older than fallback at 1000. It is second in the list, so taking the first
    // default would fail the check.
    second->setCreatedAt(QDateTime::fromSecsSinceEpoch(500));
    state.setSelection(std::nullopt);
    state.repairSelection({fallback, second}, {}, {});
    EXPECT_EQ(state.selection(), SidebarItem::workspace(second->id()));
}

TEST_F(UIStateTest, ClosingTheWindowKeepsTheRecordAndTheModels) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    Connection* c = library.openable("C");
    state.setSelection(SidebarItem::library(LibraryFilter::recent));
    state.openTab(*a);
    state.openTab(*b);
    // Made before the window closes, to be compared by address afterwards: the tabs go, but their
    // models are kept for when they are opened again.
    TabModel* model = state.databaseModel(*a);
    const auto before = storedSession();
    ASSERT_TRUE(before.has_value());

    // persistSession while the window session ends writes nothing.
    int persistedWhileEnding = 0;
    // Runs inside endWindowSession, as the signal is delivered directly. It fires when the flag
    // goes up and again when it comes down, and the early return skips the second.
    QObject::connect(&state, &UIState::isEndingWindowSessionChanged, &state, [&] {
        if (!state.isEndingWindowSession()) return;
        // With the record gone, anything found after persistSession() must have been written by
        // it.
        forgetStoredSession();
        state.persistSession();
        persistedWhileEnding += storedSession().has_value() ? 1 : 0;
        // The earlier record is put back, since the test still has to show that the rest of the
        // closing doesn't touch it.
        appGroupDefaults().setData(QString::fromLatin1(SessionState::storageKey), before->toJsonText());
    });
    state.endWindowSession();
    EXPECT_EQ(persistedWhileEnding, 0);
    EXPECT_FALSE(state.isEndingWindowSession());
    EXPECT_TRUE(state.openConnections().isEmpty());
    EXPECT_EQ(state.activeConnectionID(), std::nullopt);
    // The tab list is empty now, yet the record still names a and b. Saving at this point would
    // lose the tabs for the next launch.
    EXPECT_EQ(storedSession(), before);
    // No model was shut down, unlike when a tab is closed.
    EXPECT_TRUE(shutdowns->isEmpty());
    EXPECT_EQ(state.databaseModel(*a), model);

    state.openTab(*c);
    // Saving works again once the window session has ended, and the new record holds the one tab
    // opened since, c, with the selection unchanged.
    const SessionState after{SidebarItem::library(LibraryFilter::recent), {c->id()}, c->id()};
    EXPECT_EQ(storedSession(), after);
}

TEST_F(UIStateTest, ClosingPicksTheNextFrontTab) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    Connection* c = library.openable("C");
    for (Connection* x : {a, b, c}) state.openTab(*x);
    state.setActiveConnectionID(b->id());
    // b is in the middle of a, b, c, so the tab that moves into its place, c, comes to the front.
    // c is then the last one, and closing it falls back to a.
    state.closeTab(b->id());
    EXPECT_EQ(state.activeConnectionID(), c->id());
    state.closeTab(c->id());
    EXPECT_EQ(state.activeConnectionID(), a->id());
    state.closeTab(a->id());
    EXPECT_EQ(state.activeConnectionID(), std::nullopt);
    EXPECT_TRUE(state.openConnections().isEmpty());
    // Closing the last tab writes a record with an empty list. It doesn't remove the record.
    EXPECT_EQ(storedSession(), (SessionState{std::nullopt, {}, std::nullopt}));

    // Another tab in front stays there, and the close is saved.
    state.openTab(*a);
    state.openTab(*b);
    state.setActiveConnectionID(a->id());
    // Cleared so that the record checked below is the one closeTab writes.
    forgetStoredSession();
    state.closeTab(b->id());
    EXPECT_EQ(state.activeConnectionID(), a->id());
    EXPECT_EQ(storedSession(), (SessionState{std::nullopt, {a->id()}, a->id()}));

    // An id that is not a tab: nothing torn down, nothing saved, even with models for it.
    state.databaseModel(*c);
    QSignalSpy tabs(&state, &UIState::openConnectionsChanged);
    QSignalSpy maps(&state, &UIState::databaseModelsChanged);
    forgetStoredSession();
    state.closeTab(c->id());
    EXPECT_EQ(tabs.count(), 0);
    EXPECT_EQ(maps.count(), 0);
    EXPECT_FALSE(storedSession().has_value());
    EXPECT_TRUE(state.databaseModels().contains(c->id()));
    EXPECT_TRUE(shutdowns->isEmpty());
}

TEST_F(UIStateTest, ClosingShutsDownEveryModelOfTheTabOnce) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    Workspace* w = library.workspace("W");
    state.openTab(*a);
    state.openTab(*b);
    state.databaseModel(*a);
    state.dynamoModel(*a);
    state.gitModel(*a);
    state.svnModel(*a);
    state.terminalModel(*a);
    state.fileBrowserModel(*a);
    state.editorSession(*a);
    state.workspaceNotesModel(w->id());
    state.projectFilesModel(w->id());
    // The model of the tab that stays open, to be compared at the end: closing a must leave it
    // alone.
    TabModel* otherTab = state.databaseModel(*b);
    // The pins are shared by the whole process and filed under the connection's id. One is set for
    // each tab, to show that only the closed tab's is dropped.
    OnceTrustedKeys::shared().setPin(QStringLiteral("SHA256:abc"), a->id());
    OnceTrustedKeys::shared().setPin(QStringLiteral("SHA256:def"), b->id());

    // A spy can be neither copied nor moved, so the vector holds pointers to them.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (auto signal : {&UIState::databaseModelsChanged, &UIState::dynamoModelsChanged, &UIState::gitModelsChanged,
                        &UIState::svnModelsChanged, &UIState::terminalModelsChanged, &UIState::fileBrowserModelsChanged,
                        &UIState::editorSessionsChanged})
        spies.push_back(std::make_unique<QSignalSpy>(&state, signal));
    // Notes belong to a workspace and not to a tab, so this map must stay as it is.
    QSignalSpy notesSpy(&state, &UIState::workspaceNotesModelsChanged);

    state.closeTab(a->id());
    // Compared as a list, so the order counts as well as each model appearing once. The
    // workspace's notes and project files were made too and must not show up here.
    EXPECT_EQ(*shutdowns, (QStringList{"database", "dynamo", "git", "svn", "terminal", "files", "editor"}));
    for (const auto& spy : spies) EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(notesSpy.count(), 0);
    EXPECT_FALSE(OnceTrustedKeys::shared().pin(a->id()).has_value());
    EXPECT_EQ(OnceTrustedKeys::shared().pin(b->id()), QStringLiteral("SHA256:def"));
    // These five maps have the same type and fit one loop. The file browser and editor maps hold
    // other types and are checked on their own.
    for (const auto* map : {&state.databaseModels(), &state.dynamoModels(), &state.gitModels(), &state.svnModels(),
                            &state.terminalModels()})
        EXPECT_FALSE(map->contains(a->id()));
    EXPECT_FALSE(state.fileBrowserModels().contains(a->id()));
    EXPECT_FALSE(state.editorSessions().contains(a->id()));
    EXPECT_EQ(state.workspaceNotesModels().size(), 1);
    EXPECT_EQ(state.projectFilesModels().size(), 1);
    EXPECT_EQ(state.databaseModel(*b), otherTab);

    // The models go once the loop runs; reopening makes a fresh one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Still seven entries: deleting the models must not shut them down a second time.
    EXPECT_EQ(shutdowns->size(), 7);
    state.openTab(*a);
    QSignalSpy fresh(&state, &UIState::databaseModelsChanged);
    state.databaseModel(*a);
    // One signal means a new model was made. A leftover entry for a would have been returned
    // without one.
    EXPECT_EQ(fresh.count(), 1);
    // The fixture doesn't clear the pins, so the one for b is removed here.
    OnceTrustedKeys::shared().removePin(b->id());
}

TEST_F(UIStateTest, ACloseRequestLetsTheEditorAskAboutUnsavedDocuments) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    Connection* c = library.openable("C");
    // c was opened last and is in front, so a being active after the request shows that the
    // request brought it there.
    for (Connection* x : {a, b, c}) state.openTab(*x);
    auto* session = static_cast<RecordingEditorSession*>(state.editorSession(*a));
    session->documents = {{"saved.txt", false}, {"draft.sql", true}};
    // The opens above saved a session. It is cleared to show that asking saves nothing.
    forgetStoredSession();

    state.requestCloseTab(a->id());
    EXPECT_EQ(state.openConnections().size(), 3);
    EXPECT_EQ(state.activeConnectionID(), a->id());
    EXPECT_TRUE(session->closes);
    ASSERT_TRUE(session->pending.has_value());
    // The saved document is left out, as there is nothing to ask about it.
    EXPECT_EQ(session->pending->documents, (QList<EditorDocumentState>{{"draft.sql", true}}));
    EXPECT_FALSE(session->pending->id.isNull());
    EXPECT_FALSE(storedSession().has_value());
    EXPECT_TRUE(shutdowns->isEmpty());
    const QUuid firstRequest = session->pending->id;
    state.requestCloseTab(a->id());
    // Each request gets an id of its own, so asking again about the same documents is still a
    // different prompt.
    EXPECT_NE(session->pending->id, firstRequest);

    // All saved, or no editor at all: closed at once.
    static_cast<RecordingEditorSession*>(state.editorSession(*b))->documents = {{"x", false}};
    state.requestCloseTab(b->id());
    state.requestCloseTab(c->id());
    EXPECT_EQ(state.openConnections(), QList<Connection*>{a});
}

TEST_F(UIStateTest, AConnectionDeletedWhileOpenTakesItsTabAlong) {
    Connection* a = library.openable("A");
    Connection* b = library.openable("B");
    state.openTab(*a);
    state.openTab(*b);
    state.databaseModel(*b);
    // Copied first, since b cannot be asked for its id after it is deleted.
    const QUuid bID = b->id();
    // Deleted directly, as if the record were gone from the library. The state has to notice by
    // itself, because nothing here tells it to close the tab, and a pointer left in its list would
    // dangle.
    delete b;
    EXPECT_EQ(state.openConnections(), QList<Connection*>{a});
    EXPECT_EQ(state.activeConnectionID(), a->id());
    // The model is shut down as in an ordinary close, once, although its connection is already
    // being destroyed.
    EXPECT_EQ(*shutdowns, QStringList{"database"});
    // b was in front, so a takes over, and the saved record no longer names the deleted
    // connection.
    EXPECT_EQ(storedSession(), (SessionState{std::nullopt, {a->id()}, a->id()}));
    EXPECT_FALSE(state.databaseModels().contains(bID));
}

}  // namespace uistate_test
