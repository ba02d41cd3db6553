// The Folders pane of the sandboxed build (this executable runs with APP_SANDBOX_CONTAINER_ID),
// reached through the settings window, over a home folder of the test's own and a recording
// folder panel registered with the store.

#include "common/HomePathsTesting.h"
#include "security/GrantedFoldersStore.h"
#include "shell/settings/SettingsPane.h"
#include "shell/ui/FoldersPane.h"
#include "shell/ui/SettingsWindow.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "window/menus/HelpCommands.h"
#include "window/menus/MainMenu.h"
#include "window/OrvelApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace settings_folders_test {

// The folder panel: answers what the test says and keeps every request.
class RecordingChooser : public FolderChooser {
public:
    // The request is kept before the answer goes back, so the size of requests counts every
    // opening of the panel, cancelled ones included.
    std::optional<QString> chooseFolder(const FolderPanelRequest& request) override {
        requests.append(request);
        return answer;
    }
    QList<FolderPanelRequest> requests;
    // Empty stands for a cancelled panel, which is also what a test gets that sets nothing. A
    // value stays for later clicks until it is replaced or reset.
    std::optional<QString> answer;
};

class FoldersPaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }

    // A failed ASSERT here ends SetUp and gtest then skips the test body, so no test runs over an
    // invalid home or with old grants left in the store.
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        HomePaths::testing::setRealHomeFolder(home.path());
        chooser = std::make_shared<RecordingChooser>();
        GrantedFoldersStore::registerFolderChooser(chooser);
        // The store is shared by the whole process, so grants of an earlier test would appear as
        // extra rows. Each pass takes the first entry afresh because the list shrinks with every
        // revoke, and a revoke that fails ends the loop through its ASSERT.
        GrantedFoldersStore& store = GrantedFoldersStore::shared();
        while (!store.folders().isEmpty()) ASSERT_TRUE(store.revoke(store.folders().first()));
        while (!store.files().isEmpty()) ASSERT_TRUE(store.revoke(store.files().first()));
        SettingsWindow::install(nullptr, &HelpCommands::pendingSettingsPane);
    }
    // The window goes first, so no pane is alive when the panel is unregistered and the home
    // override is lifted. A test that opened no window has nothing to delete.
    void TearDown() override {
        if (QWidget* w = SettingsWindow::settingsWindow()) delete w;
        GrantedFoldersStore::registerFolderChooser(nullptr);
        HomePaths::testing::setRealHomeFolder(std::nullopt);
    }

    // Returns null when the view shows some other kind of pane, which is why the tests assert the
    // result before using it.
    FoldersPane* open() {
        MainMenu::openSettingsWindow();
        auto* view = SettingsWindow::settingsWindow()->findChild<SettingsView*>();
        view->select(SettingsPane::folders);
        return qobject_cast<FoldersPane*>(view->currentPane());
    }
    // Joins symbol and title, as in "folder work" or "doc notes.txt", so that one list comparison
    // checks the kind, name, order and number of the rows.
    static QStringList titles(const FoldersPane& pane) {
        QStringList out;
        for (const FoldersPane::GrantRow& row : pane.grantRows()) out.append(row.symbol + ' ' + row.title);
        return out;
    }
    // The label and the button exclude each other: granted shows the label and hides the button,
    // otherwise the reverse. isHidden() reads the widget's own flag, so the result doesn't depend
    // on whether the window is on screen.
    static void expectSSH(const FoldersPane& pane, bool granted) {
        EXPECT_EQ(pane.sshRowGranted(), granted);
        EXPECT_EQ(pane.sshGrantedLabel()->isHidden(), !granted);
        EXPECT_EQ(pane.sshGrantButton()->isHidden(), granted);
    }

    // gtest builds a new fixture for each test, so each has its own empty home, deleted with the
    // fixture after TearDown.
    QTemporaryDir home;
    // Shared with the store, while the test keeps its own reference to set answers and read
    // requests.
    std::shared_ptr<RecordingChooser> chooser;
};

TEST_F(FoldersPaneTest, NothingGrantedThenAFile) {
    FoldersPane* pane = open();
    ASSERT_TRUE(pane);
    EXPECT_FALSE(pane->placeholder()->isHidden());
    EXPECT_EQ(pane->placeholder()->text(), "No folders granted yet.");
    EXPECT_TRUE(pane->grantRows().isEmpty());
    expectSSH(*pane, false);
    EXPECT_EQ(pane->sshGrantButton()->text(), "Grant .ssh Folder\u2026");
    EXPECT_EQ(pane->sshGrantedLabel()->text(), "Granted");

    // The fixed Downloads row names the system's folder, "~/Downloads" when it names none.
    const QStringList reported = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    auto* downloads = qobject_cast<MiddleElidedLabel*>(pane->downloadsSubtitle());
    ASSERT_TRUE(downloads);
    EXPECT_EQ(downloads->fullText(), reported.isEmpty() ? QStringLiteral("~/Downloads") : reported.first());
    // Three lists: an empty one and one whose first entry is empty both give the fallback, and of
    // two usable entries the first wins.
    EXPECT_EQ(FoldersPane::downloadsPath({}), "~/Downloads");
    EXPECT_EQ(FoldersPane::downloadsPath({QString()}), "~/Downloads");
    EXPECT_EQ(FoldersPane::downloadsPath({"/data/dl", "/other"}), "/data/dl");

    // A file granted elsewhere: one "doc" row and no placeholder.
    const QString file = home.filePath("notes.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The file goes straight into the store, not through the panel, so the row can appear in the
    // open pane only if the pane follows the store.
    ASSERT_TRUE(GrantedFoldersStore::shared().addFile(file));
    EXPECT_EQ(titles(*pane), QStringList{"doc notes.txt"});
    EXPECT_EQ(pane->grantRows()[0].path, file);
    EXPECT_TRUE(pane->placeholder()->isHidden());
    expectSSH(*pane, false);
    // The row's own button must revoke the grant in the store as well as take the row away; both
    // are checked, and the placeholder has to return.
    pane->grantRows()[0].remove->click();
    EXPECT_TRUE(GrantedFoldersStore::shared().files().isEmpty());
    EXPECT_FALSE(pane->placeholder()->isHidden());
}

TEST_F(FoldersPaneTest, TheHomeFolderCoversSSHUntilItIsRemoved) {
    FoldersPane* pane = open();
    ASSERT_TRUE(pane);
    chooser->answer = home.path();
    pane->grantHomeButton()->click();
    ASSERT_EQ(chooser->requests.size(), 1);
    EXPECT_EQ(chooser->requests[0].startFolder, home.path());
    EXPECT_EQ(chooser->requests[0].message, "Choose a folder Orvel can read and write.");
    EXPECT_EQ(titles(*pane), QStringList{"folder " + QFileInfo(home.path()).fileName()});
    // No .ssh was made in this home, so the row counts as granted because of the home grant alone,
    // and it falls back as soon as that grant is removed.
    expectSSH(*pane, true);
    pane->grantRows()[0].remove->click();
    EXPECT_TRUE(pane->grantRows().isEmpty());
    expectSSH(*pane, false);

    // Cancelling the panel changes nothing.
    chooser->answer.reset();
    pane->addFolderButton()->click();
    EXPECT_TRUE(pane->grantRows().isEmpty());
    // Add Folder names no start folder, unlike the home button, which starts in the home. The
    // request is recorded although the panel was cancelled.
    EXPECT_EQ(chooser->requests.last().startFolder, QString());
}

TEST_F(FoldersPaneTest, AGrantedSSHFolderIsShownTwiceAndOutlivesTheHomeGrant) {
    ASSERT_TRUE(QDir(home.path()).mkdir(".ssh"));
    const QString ssh = home.filePath(".ssh");
    FoldersPane* pane = open();
    ASSERT_TRUE(pane);
    chooser->answer = ssh;
    pane->sshGrantButton()->click();
    ASSERT_EQ(chooser->requests.size(), 1);
    // A name with a leading dot is hidden in folder panels by default, so the request has to ask
    // for hidden files for .ssh to be selectable.
    EXPECT_TRUE(chooser->requests[0].showsHiddenFiles);
    EXPECT_EQ(chooser->requests[0].startFolder, ssh);
    EXPECT_EQ(titles(*pane), QStringList{"folder .ssh"});
    expectSSH(*pane, true);

    // Home as well, then removed: .ssh stays granted by itself.
    chooser->answer = home.path();
    pane->grantHomeButton()->click();
    // Two rows: the wider home grant doesn't absorb the .ssh grant inside it, which is what lets
    // .ssh outlive it below.
    ASSERT_EQ(pane->grantRows().size(), 2);
    for (const FoldersPane::GrantRow& row : pane->grantRows())
        if (row.path == home.path()) row.remove->click();
    EXPECT_EQ(titles(*pane), QStringList{"folder .ssh"});
    expectSSH(*pane, true);
}

TEST_F(FoldersPaneTest, TheSameFolderTwiceIsOneRow) {
    const QString work = home.filePath("work");
    ASSERT_TRUE(QDir(home.path()).mkdir("work"));
    FoldersPane* pane = open();
    ASSERT_TRUE(pane);
    chooser->answer = work;
    pane->addFolderButton()->click();
    pane->addFolderButton()->click();
    // Two requests prove that the second click did open the panel, so the single row comes from
    // the store holding the folder once and not from a click that was ignored.
    EXPECT_EQ(chooser->requests.size(), 2);
    EXPECT_EQ(titles(*pane), QStringList{"folder work"});
    EXPECT_EQ(GrantedFoldersStore::shared().folders().size(), 1);
    // Made anew when selected again, from the store as it is.
    auto* view = SettingsWindow::settingsWindow()->findChild<SettingsView*>();
    // Going to another pane first is what makes the next open() build a new one; pane is not used
    // after this.
    view->select(SettingsPane::logging);
    FoldersPane* again = open();
    ASSERT_TRUE(again);
    EXPECT_EQ(titles(*again), QStringList{"folder work"});
}

}  // namespace settings_folders_test
