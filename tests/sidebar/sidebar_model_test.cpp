// The sidebar without widgets over a real library store file: the sections and their order,
// the count badges worked out from the store's objects, expansion kept in the defaults suite,
// echo marks and watched ids, removing a favourite (also while another process holds the
// store's write lock), the rows' menus and the favourite row's looks.

#include "sidebar_support.h"

#include "automation/approvals/TrustRequestCenter.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/SSHTunnel.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/ui/menus/FavoriteRowMenu.h"
#include "sidebar/ui/SidebarDelegate.h"
#include "sidebar/ui/menus/WorkspaceRowMenu.h"
#include "support/StoreLocks.h"
#include "widgets/ui/UiStyle.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPalette>

namespace sidebar_model_test {

using namespace sidebartest;

namespace {

// Takes a snapshot: the object lists are fetched when this is called, so a test that adds or
// removes objects has to call it again and pass the result to setInputs(). The pending count is
// handed over as a function instead and can be asked at any time. The library must outlive a model
// using these inputs, as the objects belong to it.
SidebarModel::Inputs inputsOf(const Library& library, std::function<int()> pending = {}) {
    SidebarModel::Inputs in;
    in.workspaces = library.all<Workspace>();
    in.allConnections = library.context->fetch<Connection>(FetchDescriptor<Connection>{});
    in.credentials = library.all<Credential>();
    in.tunnels = library.context->fetch<SSHTunnel>(FetchDescriptor<SSHTunnel>{});
    in.secrets = library.all<WorkspaceSecret>();
    in.tags = library.all<Tag>();
    in.pendingRequests = std::move(pending);
    return in;
}

// The validity check matters because an invalid index yields empty data, and toInt() turns that
// into 0. A missing row would otherwise pass for a row with a zero badge.
int badgeOf(const SidebarModel& model, const SidebarItem& item) {
    const QModelIndex index = model.indexOf(item);
    EXPECT_TRUE(index.isValid()) << qPrintable(SidebarItem::caseName(item.itemCase()));
    return index.data(SidebarModel::BadgeRole).toInt();
}

// Without a parent this gives the section titles; with a section's index it gives that section's
// rows, buttons included.
QStringList titlesOf(const SidebarModel& model, const QModelIndex& parent = {}) {
    QStringList out;
    for (int r = 0; r < model.rowCount(parent); ++r) out.append(model.index(r, 0, parent).data().toString());
    return out;
}

// The visible items of a menu: their texts, "-" for a divider.
QStringList menuItems(const QMenu* menu) {
    // A hidden entry and an absent one look the same here. Code that picks an action by its index
    // still has to count the hidden ones.
    QStringList out;
    for (const QAction* a : menu->actions())
        if (a->isVisible()) out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Removes the stored values and does not write true, so that a model falls back on its own
// default. That default is what the expansion test checks first.
void resetExpansion() {
    for (SidebarModel::Section s : SidebarModel::allSections())
        appGroupDefaults().remove(SidebarModel::expansionKey(s));
}

// Expansion is stored outside the library and survives a test, so a new store file alone would not
// give a clean start.
class SidebarModelTest : public ::testing::Test {
protected:
    void SetUp() override { resetExpansion(); }
    Library library{storeFile()};
};

}  // namespace

// Four connections are stored, three in W and one in Other. Each expected number can be traced to
// the lines that insert the objects.
TEST_F(SidebarModelTest, BadgesCountTheStoredLibrary) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Workspace* other = library.workspace(QStringLiteral("Other"));
    library.connection(QStringLiteral("a"), QStringLiteral("postgres"), w);
    library.connection(QStringLiteral("b"), QStringLiteral("ssh"), w);
    Connection* unknown = library.connection(QStringLiteral("c"), QStringLiteral("no-such-kind"), w);
    Connection* recent = library.connection(QStringLiteral("d"), QStringLiteral("gitRepository"), other);
    recent->setLastUsed(QStringLiteral("x"));
    // A null text counts as not used, so of the two connections touched here just d appears under
    // Recent.
    unknown->setLastUsed(QString());
    Tag* onWorkspace = library.tag(QStringLiteral("prod"));
    // Put on the workspace and on none of its connections, so the tag's badge of 3 can come from
    // nothing but W's connections.
    w->addToTags(onWorkspace);
    library.tag(QStringLiteral("unused"));
    library.credential(QStringLiteral("cred"));
    library.credential(QStringLiteral("cred2"));
    library.secret(QStringLiteral("s"), QStringLiteral("S"), QStringLiteral("svc"), w);
    library.context->insert(new SSHTunnel(QStringLiteral("jump"), QStringLiteral("h"), 22, QStringLiteral("u"),
                                          SSHTunnelAuth::password, 0));
    library.save();
    // Counted from what the file holds, not from the objects made here.
    Library reopened(library.path);
    TrustRequestCenter trust;
    TrustRequestCenter::Request request;
    request.id = QUuid::createUuid();
    // One trust request on top of the two automation requests below makes the expected badge of 3.
    trust.append(request);
    const int automationPending = 2;
    SidebarModel model;
    // The function holds a reference to trust and adds up the sum on each call, so trust has to
    // outlive the model's use of it.
    model.setInputs(inputsOf(reopened, [&] { return automationPending + int(trust.pending().size()); }));
    // The reopened library has tag objects of its own, so the tag is found by name. Ids are stored
    // with the objects, which is why w and other from the first library can still name their rows
    // in the table.
    const Tag* reopenedTag = nullptr;
    for (Tag* t : reopened.all<Tag>())
        if (t->name() == QStringLiteral("prod")) reopenedTag = t;
    ASSERT_TRUE(reopenedTag);

    // The kinds split the four connections as 2 databases, 1 server and 1 repository. Recent cuts
    // across that split and counts d a second time.
    const struct {
        SidebarItem item;
        int badge;
    } cases[] = {
        {SidebarItem::library(LibraryFilter::all), 4},
        // postgres and the kind nobody knows, which reads as postgres
        {SidebarItem::library(LibraryFilter::databases), 2},
        {SidebarItem::library(LibraryFilter::servers), 1},
        {SidebarItem::library(LibraryFilter::sourceControl), 1},
        {SidebarItem::library(LibraryFilter::fileServers), 0},
        {SidebarItem::library(LibraryFilter::cloudStorage), 0},
        // only the connection with a lastUsed text
        {SidebarItem::library(LibraryFilter::recent), 1},
        {SidebarItem::accounts(), 2},
        {SidebarItem::secrets(), 1},
        {SidebarItem::tunnels(), 1},
        {SidebarItem::automationLog(), 0},
        {SidebarItem::automationRequests(), 3},
        // the workspace's three connections carry no tag of their own
        {SidebarItem::tag(reopenedTag->id()), 3},
        {SidebarItem::workspace(w->id()), 3},
        {SidebarItem::workspace(other->id()), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(badgeOf(model, c.item), c.badge) << qPrintable(QString::fromUtf8(c.item.toJsonText()));

    // Counts follow the queried objects at once, with no new inputs.
    trust.removeRequest(request.id);
    // The single trust request is gone, leaving 2 + 0, though setInputs() was not called again.
    EXPECT_EQ(badgeOf(model, SidebarItem::automationRequests()), 2);
}

// With nothing stored there is no Favorites section, and Workspaces and Tags hold just their
// button. The other three sections have fixed rows that do not depend on stored objects.
TEST_F(SidebarModelTest, EmptyLibraryShowsEveryFixedRowWithoutBadge) {
    SidebarModel model;
    model.setInputs(inputsOf(library, [] { return 0; }));
    EXPECT_EQ(titlesOf(model), (QStringList{"Workspaces", "Library", "Access", "Automation", "Tags"}));
    EXPECT_EQ(titlesOf(model, model.indexOf(SidebarModel::Section::library)),
              (QStringList{"All Connections", "Databases", "Servers & Terminals", "File Servers", "Cloud Storage",
                           "Source Control", "Recent"}));
    EXPECT_EQ(titlesOf(model, model.indexOf(SidebarModel::Section::access)),
              (QStringList{"Credentials", "Secrets", "SSH Tunnels"}));
    EXPECT_EQ(titlesOf(model, model.indexOf(SidebarModel::Section::automation)),
              (QStringList{"Automation Log", "Automation Requests"}));
    EXPECT_EQ(titlesOf(model, model.indexOf(SidebarModel::Section::workspaces)), QStringList{"New Workspace\u2026"});
    EXPECT_EQ(titlesOf(model, model.indexOf(SidebarModel::Section::tags)), QStringList{"New Tag\u2026"});
    for (SidebarModel::Section s :
         {SidebarModel::Section::library, SidebarModel::Section::access, SidebarModel::Section::automation}) {
        const QModelIndex section = model.indexOf(s);
        // Covers the seven library rows, three access rows and two automation rows. A row that
        // supplies no badge data also reads as 0.
        for (int r = 0; r < model.rowCount(section); ++r)
            EXPECT_EQ(model.index(r, 0, section).data(SidebarModel::BadgeRole).toInt(), 0);
    }
    // The buttons are rows that cannot be selected.
    EXPECT_FALSE(model.flags(model.indexOf(SidebarModel::RowKind::newWorkspace)) & Qt::ItemIsSelectable);
    // No item stands behind a button row, so it offers nothing that could become the selection.
    EXPECT_FALSE(model.itemAt(model.indexOf(SidebarModel::RowKind::newTag)));
}

// Walks one model through successive inputs: no favourites, three favourites, an added tag, then
// three different selections.
TEST_F(SidebarModelTest, FavoritesSectionByNameAndDragsTheIdText) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Connection* zed = library.connection(QStringLiteral("zed"), QStringLiteral("postgres"), w);
    Connection* alpha = library.connection(QStringLiteral("Alpha"), QStringLiteral("ssh"));
    Connection* beta = library.connection(QStringLiteral("beta"), QStringLiteral("ssh"));
    library.save();
    SidebarModel model;
    model.setInputs(inputsOf(library));
    // The Favorites section is left out altogether while it would be empty, which puts Workspaces
    // first.
    EXPECT_EQ(model.sections().first(), SidebarModel::Section::workspaces);

    for (Connection* c : {zed, alpha, beta}) c->setIsFavorite(true);
    library.save();
    model.setInputs(inputsOf(library));
    EXPECT_EQ(model.sections().first(), SidebarModel::Section::favorites);
    // They were created as zed, Alpha, beta, so the expected order comes from sorting by name and
    // not from the order of creation.
    EXPECT_EQ(titlesOf(model, model.indexOf(SidebarModel::Section::favorites)), (QStringList{"Alpha", "beta", "zed"}));
    // Watched: workspaces, then tags, then favourites in query order.
    Tag* t = library.tag(QStringLiteral("t"));
    library.save();
    // Kept in a variable so that the expected ids are read from the very list the model received.
    // The same inputs are then reused with different selections.
    SidebarModel::Inputs in = inputsOf(library);
    model.setInputs(in);
    QList<QUuid> expected{w->id(), t->id()};
    // Holds for the whole list because all three connections are favourites; one that was not
    // would have to be skipped here.
    for (Connection* c : in.allConnections) expected.append(c->id());
    EXPECT_EQ(model.watchedIDs(), expected);

    // The echo: the workspace of the selected favourite, only while a favourite is selected.
    in.selection = SidebarItem::favorite(zed->id());
    model.setInputs(in);
    // Zed lies in W, so W is echoed. Alpha is a favourite without a workspace and echoes nothing,
    // and neither does selecting W itself.
    EXPECT_EQ(model.echoedWorkspaceID(), std::optional<QUuid>(w->id()));
    EXPECT_TRUE(model.indexOf(SidebarItem::workspace(w->id())).data(SidebarModel::IsEchoedRole).toBool());
    in.selection = SidebarItem::favorite(alpha->id());
    model.setInputs(in);
    EXPECT_EQ(model.echoedWorkspaceID(), std::nullopt);
    in.selection = SidebarItem::workspace(w->id());
    model.setInputs(in);
    EXPECT_EQ(model.echoedWorkspaceID(), std::nullopt);

    // mimeData() hands ownership to the caller, hence the smart pointer.
    std::unique_ptr<QMimeData> drag(model.mimeData({model.indexOf(SidebarItem::favorite(zed->id()))}));
    ASSERT_TRUE(drag);
    // Qt writes ids in lower case, so the upper-case form without braces is a format of its own
    // that a drop target has to expect.
    EXPECT_EQ(drag->text(), zed->id().toString(QUuid::WithoutBraces).toUpper());
}

// Starts with nothing stored, where every section is open, then collapses Tags and reads the
// result back through the defaults and through new models.
TEST_F(SidebarModelTest, ExpansionIsKeptOnThisDevice) {
    SidebarModel model;
    for (SidebarModel::Section s : SidebarModel::allSections()) EXPECT_TRUE(model.isExpanded(s));
    EXPECT_EQ(OrvelPreferences::readMode(QStringLiteral("sidebar.expanded.tags")), PreferenceRead::local);
    model.setExpanded(SidebarModel::Section::tags, false);
    // Asks whether a value exists before reading it, which tells a stored false from no value at
    // all.
    EXPECT_TRUE(appGroupDefaults().hasStoredValue(QStringLiteral("sidebar.expanded.tags")));
    EXPECT_FALSE(appGroupDefaults().boolValue(QStringLiteral("sidebar.expanded.tags")));
    // A model made on the spot shares no memory with the first one, so it can know of the collapse
    // just through the defaults. Favorites stays open, as each section has its own key.
    EXPECT_FALSE(SidebarModel().isExpanded(SidebarModel::Section::tags));
    EXPECT_TRUE(SidebarModel().isExpanded(SidebarModel::Section::favorites));
}

// removeFromFavorites() returns an error when the save fails and nothing when it succeeds, so a
// true result is the failure here and a false one the success.
TEST_F(SidebarModelTest, RemovingAFavoriteRollsBackAFailedSave) {
    Connection* c = library.connection(QStringLiteral("fav"));
    c->setIsFavorite(true);
    library.save();
    {
        // The lock lasts for the inner block. The first attempt runs inside it and has to fail;
        // the second runs after it and has to succeed.
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(cli.held);
        const auto error = SidebarModel::removeFromFavorites(c, library.context);
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->message.isEmpty());
    }
    // The flag was cleared for the attempt and has to be back, with no change left pending for
    // some later save to write.
    EXPECT_TRUE(c->isFavorite());
    EXPECT_FALSE(library.context->hasChanges());
    EXPECT_FALSE(SidebarModel::removeFromFavorites(c, library.context));
    EXPECT_FALSE(c->isFavorite());
    // Read from the file once more, since the object in memory would look the same without a
    // successful save.
    Library reopened(library.path);
    EXPECT_FALSE(reopened.all<Connection>().first()->isFavorite());
}

// Two things shape the menu: which workspace it is for, and whether deletions are confirmed. Plain
// appears twice, so that nothing but the preference differs between its two rows.
TEST_F(SidebarModelTest, WorkspaceMenuFollowsTheWorkspaceAndThePreference) {
    // Has a random id and not the fixed default one, and its menu still ends without a divider or
    // a delete entry.
    auto* defaults = new Workspace(QUuid::createUuid(), QStringLiteral("Default Workspace"), true, 3);
    library.context->insert(defaults);
    Workspace* plain = library.workspace(QStringLiteral("Plain"));
    Workspace* noted = library.workspace(QStringLiteral("Noted"));
    // Three notes turn the entry into "Notes (3)…"; the workspaces without notes get no number,
    // not a zero.
    for (int i = 0; i < 3; ++i) library.note(QStringLiteral("n%1").arg(i), noted);
    library.save();
    const QString key = QStringLiteral("confirmBeforeDeleting");
    const struct {
        Workspace* workspace;
        bool confirms;
        QStringList items;
    } cases[] = {
        {defaults, true, {"New Connection Here\u2026", "Edit Workspace\u2026", "Manage Secrets\u2026", "Notes\u2026"}},
        {plain,
         true,
         {"New Connection Here\u2026", "Edit Workspace\u2026", "Manage Secrets\u2026", "Notes\u2026", "-",
          "Delete Workspace\u2026"}},
        {plain,
         false,
         {"New Connection Here\u2026", "Edit Workspace\u2026", "Manage Secrets\u2026", "Notes\u2026", "-",
          "Delete Workspace"}},
        {noted,
         true,
         {"New Connection Here\u2026", "Edit Workspace\u2026", "Manage Secrets\u2026", "Notes (3)\u2026", "-",
          "Delete Workspace\u2026"}},
    };
    for (const auto& c : cases) {
        // Written before the menu is made, as the delete entry's ellipsis is settled by then:
        // present when a question will follow, absent when it will not.
        ASSERT_TRUE(OrvelPreferences::shared().setBool(c.confirms, key));
        Workspace* called = nullptr;
        auto menu = std::make_unique<WorkspaceRowMenu>(c.workspace, false, nullptr);
        QObject::connect(menu.get(), &WorkspaceRowMenu::notesRequested, [&](Workspace* w) { called = w; });
        EXPECT_EQ(menuItems(menu.get()), c.items) << qPrintable(c.workspace->name());
        // Index 3 is Notes, after the new connection, edit and secrets entries. Going by position
        // works for "Notes…" and "Notes (3)…" alike, but an action added ahead of it shifts the
        // number.
        menu->actions().at(3)->trigger();
        EXPECT_EQ(called, c.workspace);
    }
    // Clears the stored choice, as the last row may have left confirmation on or off for tests
    // that run later in the same process.
    OrvelPreferences::shared().defaults().remove(key);
}

// Checks that every entry sends its own signal and that none sends another's.
TEST_F(SidebarModelTest, FavoriteMenuItems) {
    Connection* c = library.connection(QStringLiteral("fav"));
    QStringList ran;
    auto menu = std::make_unique<FavoriteRowMenu>(c, nullptr);
    QObject::connect(menu.get(), &FavoriteRowMenu::connectRequested, [&](Connection*) { ran << "connect"; });
    QObject::connect(menu.get(), &FavoriteRowMenu::editRequested, [&](Connection*) { ran << "edit"; });
    QObject::connect(menu.get(), &FavoriteRowMenu::removeFromFavoritesRequested, [&](Connection*) { ran << "remove"; });
    EXPECT_EQ(menuItems(menu.get()), (QStringList{"Connect", "Edit\u2026", "-", "Remove from Favorites"}));
    // The divider is an action too and is triggered with the rest. It adds nothing to the list, so
    // three records come from four actions.
    for (QAction* a : menu->actions()) a->trigger();
    EXPECT_EQ(ran, (QStringList{"connect", "edit", "remove"}));
}

// Needs no store: the colours are static functions of a few flags. The table holds all eight
// combinations of current, selected and active.
TEST(SidebarRowLooks, StarAndEchoFollowCurrentSelectedAndActive) {
    const QPalette palette;
    const QColor gold = QColor::fromRgbF(0.94f, 0.70f, 0.16f);
    const QColor dimGold = QColor::fromRgbF(0.81f, 0.66f, 0.29f);
    // The star of a row that is not current: the secondary colour at half strength, whether or not
    // the window is active.
    const QColor dimmed = UiStyle::withOpacity(UiStyle::secondary(palette), 0.5);
    const QColor grey16 = UiStyle::withOpacity(SidebarDelegate::systemGray(), 0.16);
    const QColor grey12 = UiStyle::withOpacity(SidebarDelegate::systemGray(), 0.12);
    const QColor clear = Qt::transparent;
    // The star ignores selected, while the echo appears just for a row that is current and not
    // selected. Active then picks the stronger variant: gold and 0.16 against the duller gold and
    // 0.12.
    const struct {
        bool current, selected, active;
        QColor star, echo;
    } cases[] = {
        {false, false, true, dimmed, clear}, {false, false, false, dimmed, clear},
        {false, true, true, dimmed, clear},  {false, true, false, dimmed, clear},
        {true, false, true, gold, grey16},   {true, false, false, dimGold, grey12},
        {true, true, true, gold, clear},     {true, true, false, dimGold, clear},
    };
    for (const auto& c : cases) {
        // Message writes booleans as words, so a failure in the first row is traced as
        // "falsefalsetrue".
        SCOPED_TRACE(testing::Message() << c.current << c.selected << c.active);
        EXPECT_EQ(SidebarDelegate::starColor(c.current, c.active, palette), c.star);
        // Compared as packed 8-bit values, because QColor's own equality also looks at how a
        // colour is held inside, which need not match for two transparent ones.
        EXPECT_EQ(SidebarDelegate::favoriteEchoFill(c.current, c.selected, c.active).rgba(), c.echo.rgba());
    }
    // The first argument says whether the workspace is echoed, the second whether the window is
    // active. Without an echo just the alpha is checked, as a fully transparent fill shows nothing
    // whatever its other channels hold.
    EXPECT_EQ(SidebarDelegate::workspaceEchoFill(true, true), grey16);
    EXPECT_EQ(SidebarDelegate::workspaceEchoFill(true, false), grey12);
    EXPECT_EQ(SidebarDelegate::workspaceEchoFill(false, true).alpha(), 0);
}

}  // namespace sidebar_model_test
