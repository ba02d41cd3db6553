/*
 * Covers how a workspace's project folder is resolved, checked for access, described to the user
 * and changed. The actions run against a real store file from Library, while PanelStandIn answers
 * the folder panel with prepared choices and keeps each request for checking. Sandboxed switches
 * the environment so that grants matter. The actions return an error text or nothing, so tests
 * tell a cancelled panel from a successful change by looking at the workspace.
 */
#include "common/prefs/DefaultsSuite.h"
#include "common/HomePaths.h"
#include "library/records/Workspace.h"
#include "library/store/ModelContext.h"
#include "security/GrantedFoldersStore.h"
#include "support/StoreLocks.h"
#include "support/TestEnv.h"
#include "workspace/ui/ProjectFolderAccess.h"
#include "workspace/ui/ProjectFolderAccessTesting.h"
#include "../library/store_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUuid>

namespace project_folder_access_test {

// Sets APP_SANDBOX_CONTAINER_ID for its life: the sandbox check reads it at each call.
struct Sandboxed {
    // The variable belongs to the whole process, so it is removed again at the end of the scope to
    // let later tests run outside the sandbox.
    Sandboxed() { qputenv("APP_SANDBOX_CONTAINER_ID", "orvel-test"); }
    ~Sandboxed() { qunsetenv("APP_SANDBOX_CONTAINER_ID"); }
};

// Answers each panel, while it lives, with the next prepared choice and keeps the requests.
struct PanelStandIn {
    // The installed callback holds a pointer to this object, so the object must stay alive and in
    // place while panels can open.
    explicit PanelStandIn(QList<std::optional<QString>> prepared) : answers(std::move(prepared)) {
        ProjectFolderAccessTesting::setPanel([this](const FolderPanelRequest& request) {
            asked.append(request);
            // Once the prepared answers run out, each further panel behaves as if the user had
            // cancelled.
            return answers.isEmpty() ? std::nullopt : answers.takeFirst();
        });
    }
    // Takes the callback out before the lists it uses are destroyed.
    ~PanelStandIn() { ProjectFolderAccessTesting::setPanel({}); }
    // A copy would not be registered itself, yet its destructor would remove the original's
    // callback.
    PanelStandIn(const PanelStandIn&) = delete;
    PanelStandIn& operator=(const PanelStandIn&) = delete;
    QList<std::optional<QString>> answers;
    QList<FolderPanelRequest> asked;
};

// A store on disk with one saved workspace called Site. The members are initialised in the order
// declared and each needs the one before it: the file, then the container, then its context.
struct Library {
    QString file = storetest::tempStorePath(QStringLiteral("project-access.store"));
    std::unique_ptr<ModelContainer> container = storetest::open(file, 200);
    ModelContext* context = container->mainContext();
    Workspace* workspace = nullptr;
    Library() {
        workspace = new Workspace(QUuid::createUuid(), QStringLiteral("Site"), false, 0);
        context->insert(workspace);
        // save() returns an error when it fails, so a false result means the workspace was
        // written.
        EXPECT_FALSE(context->save());
    }
};

TEST(ProjectFolderAccess, RootAccessAndNotices) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/p";
    QDir().mkpath(folder);
    // An existing path that is not a folder, used below to show that being there is not enough.
    QFile plain(dir.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    Workspace workspace(QUuid::createUuid(), QStringLiteral("W"), false, 0);
    EXPECT_EQ(ProjectFolderAccess::projectPath(workspace), std::nullopt);
    // An empty path counts as no project folder, the same as one that was never set.
    workspace.setRootFolderPath(QString());
    EXPECT_EQ(ProjectFolderAccess::projectPath(workspace), std::nullopt);
    workspace.setRootFolderPath(QStringLiteral("~/some/where"));
    // A leading ~ is replaced with the user's real home folder, so the rest of the program gets an
    // absolute path.
    EXPECT_EQ(ProjectFolderAccess::projectPath(workspace), realHomeFolder() + "/some/where");

    EXPECT_EQ(ProjectFolderAccess::rootAccess(std::nullopt), RootAccess::missing);
    EXPECT_EQ(ProjectFolderAccess::rootAccess(folder), RootAccess::readable);
    // A plain file is reported as missing, like a path that does not exist.
    EXPECT_EQ(ProjectFolderAccess::rootAccess(plain.fileName()), RootAccess::missing);
    EXPECT_EQ(ProjectFolderAccess::rootAccess(dir.path() + "/gone"), RootAccess::missing);

    using Kind = ProjectFolderNotice::Kind;
    ProjectFolderNotice none(Kind::noFolder, QString());
    EXPECT_EQ(none.title(), "No Project Folder");
    ASSERT_EQ(none.buttons().size(), 1);
    EXPECT_EQ(none.buttons()[0]->text(), QStringLiteral("Choose Folder\u2026"));
    // Built from the real home folder so that the notice has something to shorten: its text must
    // show ~/code/p.
    const QString underHome = realHomeFolder() + "/code/p";
    ProjectFolderNotice missing(Kind::notFound, underHome);
    EXPECT_EQ(missing.title(), "Project Folder Not Found");
    EXPECT_EQ(missing.description(),
              QStringLiteral("This workspace\u2019s project folder, ~/code/p, isn\u2019t on this "
                             "computer. It may have been moved, or set up on another computer."));
    // One counter for each signal, so that clicking both buttons once shows that each sends its
    // own signal and not the other's.
    int grants = 0, chooses = 0;
    ProjectFolderNotice grant(Kind::needsGrant, underHome);
    QObject::connect(&grant, &ProjectFolderNotice::chooseRequested, [&] { ++chooses; });
    QObject::connect(&grant, &ProjectFolderNotice::grantRequested, [&] { ++grants; });
    EXPECT_EQ(grant.title(), QStringLiteral("Allow Access to \u201Cp\u201D"));
    ASSERT_EQ(grant.buttons().size(), 2);
    EXPECT_EQ(grant.buttons()[0]->text(), QStringLiteral("Allow Access\u2026"));
    EXPECT_EQ(grant.buttons()[1]->text(), QStringLiteral("Choose Another Folder\u2026"));
    grant.buttons()[0]->click();
    grant.buttons()[1]->click();
    EXPECT_EQ(grants, 1);
    EXPECT_EQ(chooses, 1);
}

TEST(ProjectFolderAccess, SandboxedWithoutAGrantAsksEvenForADeletedFolder) {
    QTemporaryDir dir;
    // The grants are kept in a file inside the temporary folder, so the test starts without any.
    DefaultsSuite suite(dir.path() + "/grants.json");
    GrantedFoldersStore store(suite);
    const QString folder = dir.path() + "/p";
    Sandboxed sandbox;
    // The folder does not exist yet, but the answer is needsGrant rather than missing: the grant
    // is checked before the disk.
    EXPECT_EQ(ProjectFolderAccess::rootAccess(folder, FolderGrants::of(store)), RootAccess::needsGrant);
    // The folder has to be there before it is added, because no grant can be kept for an absent
    // one.
    QDir().mkpath(folder);
    ASSERT_TRUE(store.addFolder(folder));
    EXPECT_EQ(ProjectFolderAccess::rootAccess(folder, FolderGrants::of(store)), RootAccess::readable);
}

TEST(ProjectFolderAccess, ChoosingWritesTheCleanPathEvenWhenUnchanged) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/p";
    // The subfolder makes the second answer, sub/.., a path that really exists.
    QDir().mkpath(folder + "/sub");
    Library lib;
    // Three answers for three calls: cancel, the folder by a roundabout path, then the same folder
    // spelled plainly.
    PanelStandIn panel({std::nullopt, folder + "/sub/..", folder});
    DefaultsSuite suite(dir.path() + "/grants.json");
    GrantedFoldersStore store(suite);
    ProjectFolderAccess::Actions actions{lib.workspace, lib.context, nullptr, FolderGrants::of(store)};
    // Cancelled: nothing.
    EXPECT_EQ(actions.chooseProjectFolder(), std::nullopt);
    EXPECT_EQ(lib.workspace->rootFolderPath(), std::nullopt);
    EXPECT_EQ(panel.asked[0].message, QStringLiteral("Choose the project folder for \u201CSite\u201D."));
    EXPECT_EQ(panel.asked[0].acceptTitle, "Choose");
    EXPECT_EQ(actions.chooseProjectFolder(), std::nullopt);
    // The ".." was resolved before the path was stored, so the workspace holds the clean form.
    EXPECT_EQ(lib.workspace->rootFolderPath(), folder);
    // Nothing is left pending, so the action saved the change itself.
    EXPECT_FALSE(lib.context->hasChanges());
    // There was no project folder at that point, so the panel got no place to start. The third
    // request starts at the folder chosen by the second.
    EXPECT_EQ(panel.asked[1].startFolder, QString());
    EXPECT_EQ(actions.chooseProjectFolder(), std::nullopt);
    EXPECT_EQ(panel.asked[2].startFolder, folder);
    EXPECT_EQ(lib.workspace->rootFolderPath(), folder);
}

// Another process holds the store's write lock: the save fails, the old folder stays and the
// save's error is what the pane's alert shows.
TEST(ProjectFolderAccess, AFailedSaveIsReportedAndRolledBack) {
    QTemporaryDir dir;
    const QString old = dir.path() + "/old", other = dir.path() + "/other";
    QDir().mkpath(old);
    QDir().mkpath(other);
    Library lib;
    lib.workspace->setRootFolderPath(old);
    // The old folder is saved first, because the rollback returns to the last saved state.
    ASSERT_FALSE(lib.context->save());
    PanelStandIn panel({other});
    DefaultsSuite suite(dir.path() + "/grants.json");
    GrantedFoldersStore store(suite);
    ProjectFolderAccess::Actions actions{lib.workspace, lib.context, nullptr, FolderGrants::of(store)};
    // Taken only after the set-up has been saved, since that save needs the same write lock. It is
    // held while the action below tries to write.
    orveltest::LockingCli cli(lib.file, orveltest::writeLockStatements(), "BEGIN IMMEDIATE");
    ASSERT_TRUE(cli.held);
    const std::optional<QString> error = actions.chooseProjectFolder();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->isEmpty());
    // Without the rollback the workspace would go on showing the new folder although the store
    // still has the old one.
    EXPECT_EQ(lib.workspace->rootFolderPath(), old);
    EXPECT_FALSE(lib.context->hasChanges());
}

TEST(ProjectFolderAccess, GrantingTheSameFolderWritesNothingAnotherBecomesTheRoot) {
    QTemporaryDir dir;
    DefaultsSuite suite(dir.path() + "/grants.json");
    GrantedFoldersStore store(suite);
    const QString folder = dir.path() + "/p", other = dir.path() + "/q";
    QDir().mkpath(folder);
    QDir().mkpath(other);
    Library lib;
    lib.workspace->setRootFolderPath(folder);
    ASSERT_FALSE(lib.context->save());
    Sandboxed sandbox;
    // Three answers again: cancel, the folder already in use, then a different one.
    PanelStandIn panel({std::nullopt, folder, other});
    ProjectFolderAccess::Actions actions{lib.workspace, lib.context, nullptr, FolderGrants::of(store)};
    int changes = 0;
    // Connected after the first path was set, so only changes made by the actions are counted.
    QObject::connect(lib.workspace, &Workspace::rootFolderPathChanged, [&] { ++changes; });
    EXPECT_EQ(actions.grantProjectAccess(), std::nullopt);
    EXPECT_EQ(panel.asked[0].acceptTitle, "Grant Access");
    EXPECT_EQ(panel.asked[0].startFolder, folder);
    EXPECT_EQ(panel.asked[0].message,
              QStringLiteral("Allow Orvel to read \u201Cp\u201D, the project folder for \u201CSite\u201D."));
    EXPECT_EQ(actions.grantProjectAccess(), std::nullopt);
    // Checked after both the cancelled panel and the grant for the same folder: the grant is kept
    // in its own store, and the workspace is not written.
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(store.isGranted(folder));
    EXPECT_EQ(ProjectFolderAccess::rootAccess(folder, FolderGrants::of(store)), RootAccess::readable);
    EXPECT_EQ(actions.grantProjectAccess(), std::nullopt);
    // Picking another folder in the grant panel changes the project folder as well, with a single
    // change signal.
    EXPECT_EQ(lib.workspace->rootFolderPath(), other);
    EXPECT_EQ(changes, 1);

    // A folder no grant can be kept for: the alert's text, nothing written.
    PanelStandIn refused({dir.path() + "/absent"});
    ProjectFolderAccess::Actions failing{lib.workspace, lib.context, nullptr, FolderGrants::of(store)};
    EXPECT_EQ(
        failing.grantProjectAccess(),
        QStringLiteral("Orvel couldn\u2019t keep access to \u201Cabsent\u201D. Try again, or choose another folder."));
    // The failed grant leaves the root chosen just before in place.
    EXPECT_EQ(lib.workspace->rootFolderPath(), other);
}

}  // namespace project_folder_access_test
