// The workspace editor over a real store file: its rules as a table on the editor's state, the
// sheet offscreen for creating with and without a root folder (and the scan that comes between),
// a save that fails while another process holds the write lock, and the folder choices through
// a panel stand-in over a real grant store, or one that refuses.

#include "sidebar_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "security/FolderAccess.h"
#include "security/GrantedFoldersStore.h"
#include "sidebar/WorkspaceEditorModel.h"
#include "sidebar/ui/SidebarSheets.h"
#include "sidebar/ui/WorkspaceEditorSheet.h"
#include "support/StoreLocks.h"
#include "widgets/ui/pickers/ColorSwatch.h"
#include "widgets/ui/pickers/IconPickerPopover.h"
#include "widgets/ui/pickers/TagChip.h"
#include "widgets/ui/pickers/TagPicker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace workspace_editor_test {

using namespace sidebartest;

namespace {

// Sets APP_SANDBOX_CONTAINER_ID for the scope: the app then counts as sandboxed.
struct InSandbox {
    // The variable belongs to the whole process, so every sandbox check made while the guard lives
    // is affected, not just those in its block. The destructor unsets it instead of restoring an
    // earlier value, so guards must not be nested: the inner one would end the outer one's effect.
    InSandbox() { qputenv("APP_SANDBOX_CONTAINER_ID", "orvel-test"); }
    ~InSandbox() { qunsetenv("APP_SANDBOX_CONTAINER_ID"); }
};

// The folder panel: answers from a list and records what it was asked.
struct PanelStandIn {
    explicit PanelStandIn(QList<std::optional<QString>> a) : answers(std::move(a)) {}
    QList<std::optional<QString>> answers;
    QList<FolderPanelRequest> asked;
    WorkspaceEditorModel::FolderPanel panel() {
        return [this](const FolderPanelRequest& r) {
            asked << r;
            // takeFirst needs a non-empty list. Once the answers have run out, each further panel
            // counts as cancelled.
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        };
    }
};

// The random parent directory keeps folders of the same name apart between calls and tests, so a
// grant recorded for one cannot match another. The last path component stays the readable name.
QString editorTestFolder(const QString& name) {
    const QString path = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/folders/") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

// Grants under which no folder counts as granted and no new grant can be made. Code that still
// reports access with these has not relied on a grant.
FolderGrants refusingGrants() {
    FolderGrants grants;
    grants.isGranted = [](const QString&) { return false; };
    grants.addFolder = [](const QString&) -> std::optional<GrantedFolder> { return std::nullopt; };
    return grants;
}

// Each test starts with a library holding one saved workspace, the default one, so the workspace
// counts below are one higher than what a test adds itself.
class WorkspaceEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The registered sheets are shared by all tests, so each starts with none. A test that
        // wants a scan registers its own double afterwards.
        SidebarSheets::registerSheets({});
        defaults = new Workspace(defaultWorkspaceID(), QStringLiteral("Default Workspace"), true, 3);
        library.context->insert(defaults);
        library.save();
    }
    // A double's callbacks capture locals of the test body by reference, so it must not stay
    // registered once that test is over.
    void TearDown() override { SidebarSheets::registerSheets({}); }

    // Null for editing means a new workspace. The created signal is connected before the sheet is
    // shown, and only if a callback is given, since an empty std::function would throw when
    // called.
    std::unique_ptr<WorkspaceEditorSheet> sheet(Workspace* editing, std::function<void(Workspace*)> onCreate = {}) {
        auto s = std::make_unique<WorkspaceEditorSheet>(library.context, editing);
        if (onCreate) QObject::connect(s.get(), &WorkspaceEditorSheet::created, std::move(onCreate));
        s->show();
        // ASSERT_TRUE returns without a value and so cannot be used in a function that returns the
        // sheet. A failed wait is recorded and the test runs on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(s.get()));
        return s;
    }
    // Opens the editor, lets change run on its state and saves.
    WorkspaceEditorModel::SaveOutcome edit(Workspace* editing,
                                           const std::function<void(WorkspaceEditorModel&)>& change) {
        // The model ends with this call, so anything to be checked on its state has to be checked
        // inside change.
        WorkspaceEditorModel model(library.context, editing);
        // Loading comes first, since it fills the state from the workspace being edited and change
        // is meant to act on top of that.
        model.load();
        change(model);
        const auto outcome = model.save();
        // Read this only after checking the outcome, because it comes from the most recent edit()
        // whether that succeeded or not.
        last = model.saved();
        return outcome;
    }

    Library library{storeFile()};
    Workspace* defaults = nullptr;
    Workspace* last = nullptr;
};

}  // namespace

// The parts of this test share one library and build on each other: the workspaces made first are
// counted by the later duplicate check, and the coloured one is used again for the tags.
TEST_F(WorkspaceEditorTest, NamesColoursSymbolsAndTags) {
    // A new workspace takes the next palette colour: 12 workspaces start it on index 2.
    for (int i = 0; i < 11; ++i) library.workspace(QStringLiteral("w%1").arg(i));
    library.save();
    {
        // This model is dropped without a save, so reading the defaults for a new workspace adds
        // none to the library.
        WorkspaceEditorModel model(library.context);
        model.load();
        EXPECT_EQ(model.colorIndex(), 2);
        EXPECT_EQ(model.title(), QStringLiteral("New Workspace"));
        EXPECT_EQ(model.confirmTitle(), QStringLiteral("Create"));
    }

    // Each row gives the text typed, whether it may be confirmed, and the name stored. The stored
    // column is not read for rows that do not confirm.
    const struct {
        QString typed;
        bool confirms;
        QString stored;
    } names[] = {
        {QStringLiteral("  Api\t"), true, QStringLiteral("Api")},
        {QStringLiteral(" \t "), false, {}},
        {QString(), false, {}},
        {QStringLiteral("w0"), true, QStringLiteral("w0")},  // a name already taken is fine
        // Bidirectional controls, line breaks and NUL go; a name is cut at 200 characters.
        {QStringLiteral("a\nb "), true, QStringLiteral("ab")},
        {QStringLiteral("abc\u202Egnp.exe"), true, QStringLiteral("abcgnp.exe")},
        {QStringLiteral("\u2066x\u2069\r\n") + QChar(0) + QStringLiteral("y\u2029"), true, QStringLiteral("xy")},
        {QStringLiteral("\u202E\n"), false, {}},
        {QString(10000, QLatin1Char('w')), true, QString(200, QLatin1Char('w'))},
    };
    for (const auto& n : names) {
        const auto outcome = edit(nullptr, [&](WorkspaceEditorModel& m) {
            m.setName(n.typed);
            EXPECT_EQ(m.canConfirm(), n.confirms) << qPrintable(n.typed);
        });
        if (!n.confirms) {
            // save() has to refuse by itself as well, because it can be called without going
            // through the disabled button.
            EXPECT_EQ(outcome, WorkspaceEditorModel::SaveOutcome::failed);
            continue;
        }
        // Stop here on failure, since last is dereferenced next.
        ASSERT_EQ(outcome, WorkspaceEditorModel::SaveOutcome::created) << qPrintable(n.typed);
        EXPECT_EQ(last->name(), n.stored);
    }
    FetchDescriptor<Workspace> named;
    named.predicate = [](const Workspace* w) { return w->name() == QStringLiteral("w0"); };
    // One "w0" comes from the loop at the top and one from the table row, so a taken name neither
    // fails nor reuses the workspace that has it.
    EXPECT_EQ(library.context->fetch<Workspace>(named).size(), 2);

    // The default workspace: its name stays, whatever the field holds; its glyph is its own.
    {
        auto s = sheet(defaults);
        EXPECT_FALSE(s->nameField()->isEnabled());
        EXPECT_TRUE(s->defaultNote()->isVisible());
        EXPECT_EQ(s->defaultNote()->text(), QStringLiteral("The default workspace cannot be renamed."));
        // A disabled field takes no typing, so the field and the model are emptied directly. Save
        // must stay possible and must not write the empty name.
        s->nameField()->setText(QString());
        s->model()->setName(QString());
        EXPECT_TRUE(s->confirmButton()->isEnabled());
        EXPECT_EQ(s->model()->currentSymbol(), QStringLiteral("square.grid.2x2.fill"));
        QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
        EXPECT_FALSE(s->isVisible());
        EXPECT_EQ(defaults->name(), QStringLiteral("Default Workspace"));
        // The glyph shown is worked out for display only. Saving an untouched icon leaves the
        // stored symbol empty and does not write the fallback into it.
        EXPECT_EQ(defaults->iconSymbol(), QString());
    }
    {
        auto s = sheet(nullptr);
        EXPECT_FALSE(s->defaultNote()->isVisible());
        EXPECT_TRUE(s->nameField()->isEnabled());
        EXPECT_FALSE(s->confirmButton()->isEnabled());
        // Spaces alone trim to nothing, so the button stays disabled. The next key makes the field
        // hold three spaces and an x, which trims to a valid name.
        QTest::keyClicks(s->nameField(), QStringLiteral("   "));
        EXPECT_FALSE(s->confirmButton()->isEnabled());
        QTest::keyClicks(s->nameField(), QStringLiteral("x"));
        EXPECT_TRUE(s->confirmButton()->isEnabled());
        EXPECT_EQ(s->model()->currentSymbol(), QStringLiteral("square.on.square.fill"));
    }

    // A custom colour keeps the palette index; a palette colour afterwards clears the hex.
    ASSERT_EQ(edit(nullptr,
                   [](WorkspaceEditorModel& m) {
                       m.setName(QStringLiteral("Coloured"));
                       m.setColorIndex(5);
                       m.setUsesCustomColor(true);
                       m.setCustomColor(QColor(0x12, 0xab, 0xef));
                   }),
              WorkspaceEditorModel::SaveOutcome::created);
    Workspace* coloured = last;
    // The hex is stored in upper case without a leading #: the parts 0x12, 0xab and 0xef become
    // "12ABEF". Index 5 is stored beside it.
    EXPECT_EQ(coloured->colorHex(), QStringLiteral("12ABEF"));
    EXPECT_EQ(coloured->colorIndex(), 5);
    EXPECT_EQ(coloured->iconSymbol(), QString());
    ASSERT_EQ(edit(coloured,
                   [](WorkspaceEditorModel& m) {
                       // Loading derives this flag from the stored colour, so an editor opened on
                       // a custom colour starts in custom mode.
                       EXPECT_TRUE(m.usesCustomColor());
                       EXPECT_EQ(m.title(), QStringLiteral("Edit Workspace"));
                       // Leaving custom mode is what drops the hex at the save. The index alone
                       // would not show that, as the two are stored side by side.
                       m.setUsesCustomColor(false);
                       m.setColorIndex(7);
                   }),
              WorkspaceEditorModel::SaveOutcome::saved);
    EXPECT_EQ(coloured->colorHex(), QString());
    EXPECT_EQ(coloured->colorIndex(), 7);

    // Tags in the order of the library; one deleted before Save is left out.
    Tag* older = library.tag(QStringLiteral("older"));
    Tag* gone = library.tag(QStringLiteral("gone"));
    Tag* newer = library.tag(QStringLiteral("newer"));
    library.save();
    WorkspaceEditorModel model(library.context, coloured);
    model.load();
    // The selection is given as newer, gone, older, so the expected result of older, newer shows
    // that neither the order of selection nor the stale ID gets through.
    model.setSelectedTagIDs({newer->id(), gone->id(), older->id()});
    // The removal happens after the selection, so the model is left holding an ID without a tag. A
    // false result means that no error came back. The gone pointer must not be used after this.
    ASSERT_FALSE(library.context->saveChange([&] { library.context->remove(gone); }));
    ASSERT_EQ(model.save(), WorkspaceEditorModel::SaveOutcome::saved);
    EXPECT_EQ(coloured->tags(), (QList<Tag*>{older, newer}));
}

// A name pasted into the sheet as a person would: what shows as "abcexe.png" is saved as typed
// without its override.
TEST_F(WorkspaceEditorTest, APastedNameIsSavedWithoutItsControls) {
    QList<Workspace*> created;
    auto s = sheet(nullptr, [&](Workspace* w) { created << w; });
    // The clipboard text holds both an override character and a line break. paste() sends it
    // through the line edit's own handling first, a path that setting the model's name would skip.
    QApplication::clipboard()->setText(QStringLiteral("abc\u202Egnp.exe\nsecond line"));
    s->nameField()->setFocus();
    s->nameField()->paste();
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    ASSERT_EQ(created.size(), 1);
    // The line break is dropped and not turned into a space, so "abcgnp.exe" and "second line" run
    // together.
    EXPECT_EQ(created.first()->name(), QStringLiteral("abcgnp.exesecond line"));
}

TEST_F(WorkspaceEditorTest, CreatingHandsOnAfterTheScanOnlyWhenThereIsARootFolder) {
    const QString root = editorTestFolder(QStringLiteral("project"));
    // These sheets are given no grants of their own, so the folder is recorded in the shared store
    // up front.
    GrantedFoldersStore::shared().addFolder(root);
    QList<Workspace*> created;
    // Taken at the moment the sheet hands on, since a look after the click could not tell whether
    // the sheet closed before or after that.
    bool editorOpenAtCreate = false;
    // Declared ahead of the callback, which captures it by reference and looks at whichever sheet
    // it holds at that time.
    std::unique_ptr<WorkspaceEditorSheet> s;
    const auto onCreate = [&](Workspace* w) {
        created << w;
        editorOpenAtCreate = s && s->isVisible();
    };

    // Without a root folder: onCreate once, and the sheet closes.
    s = sheet(nullptr, onCreate);
    EXPECT_EQ(s->rootHelp()->text(),
              QStringLiteral("Where this workspace\u2019s project lives. Orvel scans it once for a Git "
                             "repo and database credentials, then lets you pick what to add."));
    QTest::keyClicks(s->nameField(), QStringLiteral("Plain"));
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    // The signal arrives within the click itself, so no waiting is needed here.
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.first()->name(), QStringLiteral("Plain"));
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(s->result(), QDialog::Accepted);

    // With one: saved, then the scan over the editor, and only its end closes and hands on.
    struct Asked {
        Workspace* workspace;
        QString root;
        std::function<void()> onFinish;
        QWidget* parent;
    };
    QList<Asked> scans;
    auto sheets = std::make_shared<SheetsDouble>();
    // The double keeps onFinish instead of calling it, so the test decides when the scan ends and
    // can look at the state in between.
    sheets->onScan = [&](Workspace* w, const QString& r, std::function<void()> onFinish, QWidget* parent) {
        scans << Asked{w, r, onFinish, parent};
        // The dialog is a child of the editor, so Qt deletes it together with the sheet.
        return new QDialog(parent);
    };
    SidebarSheets::registerSheets(sheets);
    created.clear();
    s = sheet(nullptr, onCreate);
    PanelStandIn panel{{root}};
    s->setFolderPanel(panel.panel());
    QTest::keyClicks(s->nameField(), QStringLiteral("Scanned"));
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    EXPECT_EQ(s->rootField()->text(), root);
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    ASSERT_EQ(scans.size(), 1);
    // The workspace is already stored at this point, yet the callback must wait for the end of the
    // scan.
    EXPECT_TRUE(created.isEmpty());
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(scans.first().root, root);
    EXPECT_EQ(scans.first().parent, s.get());
    ASSERT_TRUE(scans.first().workspace);
    EXPECT_EQ(scans.first().workspace->name(), QStringLiteral("Scanned"));
    EXPECT_EQ(scans.first().workspace->rootFolderPath(), root);
    EXPECT_FALSE(library.context->hasChanges()) << "the workspace is saved before the scan";
    // Create again while the scan is up makes nothing more.
    s->save();
    EXPECT_EQ(scans.size(), 1);
    scans.first().onFinish();
    // The second call is on purpose: a finish reported twice must hand on once.
    scans.first().onFinish();
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.first(), scans.first().workspace);
    // The sheet has to be hidden before it hands on, so that whatever the receiver opens does not
    // meet an editor that is still showing.
    EXPECT_FALSE(editorOpenAtCreate);
    EXPECT_FALSE(s->isVisible());

    // Saving an existing workspace neither scans nor hands on, even with a new root folder.
    const QString other = editorTestFolder(QStringLiteral("elsewhere"));
    // Taken out before the list is cleared, as it serves as the workspace to edit.
    Workspace* existing = created.first();
    created.clear();
    s = sheet(existing, onCreate);
    EXPECT_EQ(s->rootHelp()->text(),
              QStringLiteral("Where this workspace\u2019s project lives. Changing it does not re-scan."));
    PanelStandIn again{{other}};
    s->setFolderPanel(again.panel());
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    // Still the one scan from the creation above.
    EXPECT_EQ(scans.size(), 1);
    EXPECT_TRUE(created.isEmpty());
    EXPECT_FALSE(s->isVisible());
    EXPECT_EQ(existing->rootFolderPath(), other);

    // A scan closed any other way ends the editor the same way, once.
    s = sheet(nullptr, onCreate);
    PanelStandIn fourth{{root}};
    s->setFolderPanel(fourth.panel());
    QTest::keyClicks(s->nameField(), QStringLiteral("Escaped"));
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(s->scanSheet());
    // Rejecting ends the dialog without onFinish having been called, so the editor has to notice
    // the closing of the dialog itself.
    s->scanSheet()->reject();
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.first()->name(), QStringLiteral("Escaped"));
    EXPECT_FALSE(s->isVisible());
    // A finish that comes in after the dialog was closed must not hand on again.
    scans.last().onFinish();
    EXPECT_EQ(created.size(), 1);
    created.clear();

    // Without a scan sheet a root folder changes nothing about creating.
    SidebarSheets::registerSheets({});
    s = sheet(nullptr, onCreate);
    PanelStandIn third{{root}};
    s->setFolderPanel(third.panel());
    QTest::keyClicks(s->nameField(), QStringLiteral("Unscanned"));
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created.first()->name(), QStringLiteral("Unscanned"));
    EXPECT_FALSE(s->isVisible());
}

// Two sheets are open at once, one creating and one editing, so that a single lock covers both
// kinds of save.
TEST_F(WorkspaceEditorTest, AFailedSaveRollsBackAndKeepsTheSheetOpenWithoutScanOrCreate) {
    const QString root = editorTestFolder(QStringLiteral("locked"));
    GrantedFoldersStore::shared().addFolder(root);
    int scans = 0;
    auto sheets = std::make_shared<SheetsDouble>();
    sheets->onScan = [&](Workspace*, const QString&, std::function<void()>, QWidget* parent) {
        ++scans;
        return new QDialog(parent);
    };
    SidebarSheets::registerSheets(sheets);
    Workspace* existing = library.workspace(QStringLiteral("Kept"));
    library.save();
    int created = 0;

    auto fresh = sheet(nullptr, [&](Workspace*) { ++created; });
    PanelStandIn panel{{root}};
    fresh->setFolderPanel(panel.panel());
    QTest::keyClicks(fresh->nameField(), QStringLiteral("Locked Out"));
    QTest::mouseClick(fresh->rootChooseButton(), Qt::LeftButton);
    // Both sheets are filled in before the lock is taken, which leaves the two clicks on Save as
    // the only work done under it.
    auto edited = sheet(existing);
    edited->nameField()->setText(QStringLiteral("Renamed"));
    {
        // The other process holds the write lock until this block ends, so both clicks must stay
        // inside the braces.
        orveltest::LockingCli cli(library.path, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
        // Without the lock both saves would succeed and the checks below would say nothing about
        // failure.
        ASSERT_TRUE(cli.held);
        QTest::mouseClick(fresh->confirmButton(), Qt::LeftButton);
        QTest::mouseClick(edited->confirmButton(), Qt::LeftButton);
    }
    for (WorkspaceEditorSheet* s : {fresh.get(), edited.get()}) {
        EXPECT_TRUE(s->isVisible());
        EXPECT_TRUE(s->errorLabel()->isVisible());
        // Only the start is compared, since the rest is the store's own error text.
        EXPECT_TRUE(s->errorLabel()->text().startsWith(QStringLiteral("The workspace could not be saved: ")));
    }
    EXPECT_EQ(scans, 0);
    EXPECT_EQ(created, 0);
    // The failed insert and the failed rename must both be undone. Left pending, they would be
    // written along with the next save that succeeds.
    EXPECT_FALSE(library.context->hasChanges());
    // The default workspace and "Kept"; the new one is gone from the context.
    EXPECT_EQ(library.all<Workspace>().size(), 2);
    EXPECT_EQ(existing->name(), QStringLiteral("Kept"));

    // Once the lock is gone the same sheet saves.
    QTest::mouseClick(fresh->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(scans, 1);
    EXPECT_FALSE(fresh->errorLabel()->isVisible());
    // Two before, and the one now created. The edited sheet is not saved again.
    EXPECT_EQ(library.all<Workspace>().size(), 3);
}

TEST_F(WorkspaceEditorTest, RootFolderNeedsItsOwnGrantAndAFailureStaysUntilAChoiceSucceeds) {
    // A settings file of its own makes the store start without folders, so the grant counts below
    // are exact.
    DefaultsSuite suite(QString::fromStdString(orveltest::testHome()) + QStringLiteral("/grants-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
    GrantedFoldersStore store(suite);
    const QString first = editorTestFolder(QStringLiteral("first"));
    const QString refused = editorTestFolder(QStringLiteral("refused"));
    auto s = sheet(nullptr);
    WorkspaceEditorModel* model = s->model();
    // Has to come before the first choice, or that choice would go to the grants the model started
    // with.
    model->setFolderGrants(FolderGrants::of(store));
    EXPECT_FALSE(s->rootClearButton()->isVisible());
    // The answers in order: a folder, the same folder again, and a cancelled panel.
    PanelStandIn panel{{first, first, std::nullopt}};
    s->setFolderPanel(panel.panel());
    // Watching starts just before the clicks, so the count covers these choices alone.
    QSignalSpy recorded(&store, &GrantedFoldersStore::foldersChanged);
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    EXPECT_EQ(recorded.size(), 1) << "the second choice reuses the grant";
    EXPECT_EQ(store.folders().size(), 1);
    EXPECT_EQ(model->rootFolder(), first);
    ASSERT_EQ(panel.asked.size(), 2);
    EXPECT_EQ(panel.asked.first().message, QStringLiteral("Choose this workspace\u2019s root folder."));
    EXPECT_EQ(panel.asked.first().acceptTitle, QStringLiteral("Choose"));
    // No root folder is set when the panel first opens, so it has no folder to start in.
    EXPECT_EQ(panel.asked.first().startFolder, QString());
    // A cancelled panel changes nothing.
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    EXPECT_EQ(model->rootFolder(), first);

    // The root folder takes no folder inside a granted one, and nothing outside a sandbox.
    const QString inside = first + QStringLiteral("/sub");
    QDir().mkpath(inside);
    // Replacing the grants leaves the chosen folder in the model, which makes visible that a
    // refused choice does not overwrite it.
    model->setFolderGrants(refusingGrants());
    PanelStandIn refusing{{refused, inside}};
    s->setFolderPanel(refusing.panel());
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    EXPECT_EQ(model->rootFolder(), first);
    EXPECT_TRUE(s->rootFailure()->isVisible());
    EXPECT_EQ(s->rootFailure()->text(),
              QStringLiteral("The system did not grant lasting access to ") + refused +
                  QStringLiteral(". Choose it again, or pick a folder inside your home directory."));
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    EXPECT_EQ(model->rootFolder(), first);
    // The later refusal replaces the earlier one, so the path now names the subfolder and no
    // longer the first refused folder.
    EXPECT_EQ(model->grantFailedPath(), inside);

    // Clearing keeps the failure text; the clear button hides; saving stores no folder.
    EXPECT_TRUE(s->rootClearButton()->isVisible());
    QTest::mouseClick(s->rootClearButton(), Qt::LeftButton);
    EXPECT_FALSE(model->rootFolder());
    EXPECT_FALSE(s->rootClearButton()->isVisible());
    EXPECT_EQ(s->rootField()->text(), QString());
    EXPECT_TRUE(s->rootFailure()->isVisible());
    // Working grants are back, so the next choice succeeds, and that success is what takes the
    // failure text away.
    model->setFolderGrants(FolderGrants::of(store));
    PanelStandIn later{{first}};
    s->setFolderPanel(later.panel());
    QTest::mouseClick(s->rootChooseButton(), Qt::LeftButton);
    EXPECT_FALSE(s->rootFailure()->isVisible());
    // Cleared once more, so that the workspace saved below should have no root folder.
    QTest::mouseClick(s->rootClearButton(), Qt::LeftButton);
    s->model()->setName(QStringLiteral("No Root"));
    s->save();
    ASSERT_TRUE(model->saved());
    // An absent folder is stored as no value, not as an empty path.
    EXPECT_FALSE(model->saved()->rootFolderPath());
}

TEST_F(WorkspaceEditorTest, NotesFolderAcceptsAFolderInsideAGrantAndStartsWhereItShould) {
    DefaultsSuite suite(QString::fromStdString(orveltest::testHome()) + QStringLiteral("/grants-") +
                        QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json"));
    GrantedFoldersStore store(suite);
    const QString root = editorTestFolder(QStringLiteral("root"));
    const QString notes = root + QStringLiteral("/notes");
    QDir().mkpath(notes);
    const QString elsewhere = editorTestFolder(QStringLiteral("elsewhere"));
    ASSERT_TRUE(store.addFolder(root));
    // Lives to the end of the test. Outside a sandbox the folder check passes without any grant,
    // which would hide the rule tested here.
    InSandbox sandbox;

    WorkspaceEditorModel model(library.context);
    model.load();
    model.setFolderGrants(FolderGrants::of(store));
    PanelStandIn panel{{root, root + QStringLiteral("/./notes/../notes/"), std::nullopt}};
    model.chooseRootFolder(panel.panel());
    model.chooseNotesFolder(panel.panel());
    EXPECT_EQ(store.folders().size(), 1) << "no new grant for a folder inside a granted one";
    ASSERT_EQ(panel.asked.size(), 2);
    // No notes folder is set yet, so its panel opens in the root folder just chosen.
    EXPECT_EQ(panel.asked.at(1).startFolder, root);
    EXPECT_EQ(panel.asked.at(1).message, QStringLiteral("Choose a folder of notes to show in this workspace."));
    EXPECT_EQ(panel.asked.at(1).acceptTitle, QStringLiteral("Choose"));
    model.chooseNotesFolder(panel.panel());
    // Once a notes folder is set, the panel opens there and not in the root folder. This third
    // panel is cancelled, so the folder stays as it was.
    EXPECT_EQ(panel.asked.at(2).startFolder, model.notesFolder().value_or(QString()));

    // Refused inside the sandbox: the text names the folder and the notes folder stays.
    model.setFolderGrants(refusingGrants());
    PanelStandIn refusing{{elsewhere}};
    model.chooseNotesFolder(refusing.panel());
    EXPECT_EQ(model.notesGrantFailedPath(), elsewhere);
    EXPECT_TRUE(model.notesFolder());
    EXPECT_FALSE(FolderAccess::hasFolderAccess(elsewhere, refusingGrants()));

    model.setName(QStringLiteral("Notes"));
    ASSERT_NE(model.save(), WorkspaceEditorModel::SaveOutcome::failed);
    // The path is cleaned before it is stored: root/./notes/../notes/ becomes root/notes, without
    // dots or a trailing slash.
    EXPECT_EQ(model.saved()->notesFolderPath(), notes);
    EXPECT_EQ(model.saved()->rootFolderPath(), root);
}

TEST_F(WorkspaceEditorTest, TheIconButtonOpensThePickerWhoseChoicesReachTheSaveOnly) {
    Workspace* plain = library.workspace(QStringLiteral("Plain"));
    library.save();
    auto s = sheet(plain);
    EXPECT_EQ(s->iconButton()->toolTip(), QStringLiteral("Choose icon and color"));
    EXPECT_EQ(s->iconButton()->accessibleName(), QStringLiteral("Icon and color"));
    QTest::mouseClick(s->iconButton(), Qt::LeftButton);
    IconPickerPopover* picker = s->iconPicker();
    ASSERT_TRUE(picker);
    // The first tile is the glyph a workspace without a symbol of its own shows, the same one the
    // editor gives for a new workspace.
    EXPECT_EQ(picker->tileSymbols().value(0), QStringLiteral("square.on.square.fill"));
    // The picker may leave the automatic swatch out or hide it; either is accepted.
    EXPECT_FALSE(picker->automaticSwatch() && picker->automaticSwatch()->isVisible());
    const QString symbol = IconPickerPopover::symbolNames().last();
    picker->chooseSymbol(symbol);
    picker->choosePalette(4);
    EXPECT_EQ(s->model()->iconSymbol(), symbol);
    EXPECT_EQ(s->model()->colorIndex(), 4);
    // The picker writes to the editor's model at once, while the workspace object itself stays
    // unchanged, so closing without Save would have nothing to undo.
    EXPECT_EQ(plain->iconSymbol(), QString()) << "nothing reaches the store before Save";
    picker->close();
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(plain->iconSymbol(), symbol);
    EXPECT_EQ(plain->colorIndex(), 4);
}

TEST_F(WorkspaceEditorTest, SavingAWorkspaceDeletedMeanwhileSaysSoAndMakesNoNewOne) {
    Workspace* doomed = library.workspace(QStringLiteral("Doomed"));
    library.save();
    auto s = sheet(doomed);
    // The sheet still refers to the workspace when it is removed. From here on the test must not
    // use the doomed pointer.
    ASSERT_FALSE(library.context->saveChange([&] { library.context->remove(doomed); }));
    QTest::mouseClick(s->confirmButton(), Qt::LeftButton);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(s->errorLabel()->text(), QStringLiteral("The workspace could not be saved: the workspace was deleted"));
    // Only the default workspace is left: a save that finds its workspace gone must not fall back
    // to creating one.
    EXPECT_EQ(library.all<Workspace>().size(), 1);
}

TEST_F(WorkspaceEditorTest, OutsideASandboxAnyFolderIsAccessible) {
    const QString folder = editorTestFolder(QStringLiteral("free"));
    // These grants refuse everything, so a true result means that they do not decide outside a
    // sandbox.
    EXPECT_TRUE(FolderAccess::hasFolderAccess(folder, refusingGrants()));
    {
        InSandbox sandbox;
        // Folder and grants are the same as above and only the environment differs, so the sandbox
        // state has to be looked up on each call and not kept from the first.
        EXPECT_FALSE(FolderAccess::hasFolderAccess(folder, refusingGrants()));
    }
    // An empty path is refused even here, where the sandbox guard has ended and other folders
    // pass.
    EXPECT_FALSE(FolderAccess::hasFolderAccess(QString(), refusingGrants()));
}

// On its first show, before any keystroke, every wrapped help line has the height its text needs
// and no row overlaps the one below it.
TEST_F(WorkspaceEditorTest, TheFirstShowLaysOutTheHelpLinesWhole) {
    // Presented over a main window, as the window's sheet presenter does.
    QWidget window;
    window.resize(1200, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Built directly, because the fixture's helper gives the sheet no parent.
    auto s = std::make_unique<WorkspaceEditorSheet>(library.context, nullptr, &window);
    s->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(s.get()));
    // Lets layout requests still in the queue run, so that the sizes measured are the settled
    // ones.
    QCoreApplication::processEvents();
    QList<QLabel*> helps;
    for (QLabel* l : s->findChildren<QLabel*>())
        if (l->wordWrap() && l->isVisible() && !l->text().isEmpty()) helps << l;
    // Keeps the loop below from passing with nothing to check.
    ASSERT_GE(helps.size(), 2);
    ASSERT_TRUE(helps.contains(s->rootHelp()));
    for (QLabel* help : helps) {
        SCOPED_TRACE(help->text().toStdString());
        // heightForWidth gives the height the wrapped text needs at the label's present width. A
        // smaller label would cut off its last line.
        EXPECT_GE(help->height(), help->heightForWidth(help->width()));
        // Nothing else of the sheet is drawn over it.
        const QRect mine(help->mapTo(s.get(), QPoint()), help->size());
        // The casts give both entries one type, which the braced list needs.
        for (QWidget* field : {static_cast<QWidget*>(s->notesField()), static_cast<QWidget*>(s->cancelButton())}) {
            const QRect theirs(field->mapTo(s.get(), QPoint()), field->size());
            EXPECT_FALSE(mine.intersects(theirs));
        }
    }
}

}  // namespace workspace_editor_test
