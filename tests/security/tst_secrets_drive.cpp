// A workspace's secrets as a person reaches them: the app started through OrvelApp::run on a
// library file written first, against gnome-keyring in a private D-Bus session. The workspace
// row's "Manage Secrets…" opens the sheet, a secret added there is stored in the keychain and
// shows as a row of the connection list's workspace view, and Return on that row opens its editor
// with the stored value.
#include "connect/credentials/WorkspaceSecretEditorModel.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/ui/WorkspaceSecretEditor.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "security/ui/WorkspaceSecretsSheet.h"
#include "shell/UIState.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/SidebarView.h"
#include "support/AppDrive.h"
#include "widgets/ui/FormRows.h"
#include "widgets/ui/RevealableSecureField.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QListView>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include "support/QtestEntry.h"

namespace tst_secrets_drive {

namespace {
// Limit in milliseconds for a single wait; a condition that holds sooner ends the wait sooner.
constexpr int driveWait = 30000;
}

// initTestCase leaves a library file with one empty workspace and keeps its ID. The test slot runs
// the app on that file while steps() creates the secret through the sheet, then finds it again by
// ID in the connection list. The secret's ID is unknown until steps() has made it.
class SecretsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        orveltest::useTestKeyring();
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        // The app reads the library from its file, so a store held in memory would leave it
        // without the workspace.
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* team = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
        context->insert(team);
        // save() returns something that tests true on failure, so this passes only when the
        // workspace was stored.
        QVERIFY(!context->save());
        teamID_ = team->id();
        // Drops the setup's container before the app is started on the same library.
        store.container.reset();
    }

    void aSecretFromManageSecretsShowsInTheWorkspace() {
        const orveltest::DriveRun run = orveltest::runDrive(
            this, [this] { steps(); }, [this] { return stepsDone_; });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        // steps() also returns when one of its checks fails. Only this flag, set on its last line,
        // shows that it went through to the end.
        QVERIFY(stepsDone_);
        if (!secretID_.isNull()) KeychainStore::deleteItem(secretID_, SecretSlot::secret);
    }

private:
    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->resize(1280, 800);
        auto* sidebar = qobject_cast<SidebarView*>(window->railView());
        QVERIFY(sidebar);
        // This index serves twice: for the workspace's context menu here and for the click on the
        // same row after the sheet is closed.
        const QModelIndex row = sidebar->model()->indexOf(SidebarItem::workspace(teamID_));
        QVERIFY(row.isValid());

        // The workspace row's menu offers "Manage Secrets…", which opens the sheet.
        QVERIFY(
            orveltest::chooseFromContextMenu(sidebar->tree(), row, QStringLiteral("Manage Secrets\u2026"), driveWait));
        WorkspaceSecretsSheet* sheet = nullptr;
        // Searches again at each poll, since the sheet does not exist until the menu entry has
        // taken effect.
        QVERIFY(QTest::qWaitFor(
            [&] { return (sheet = window->findChild<WorkspaceSecretsSheet*>()) && sheet->isVisible(); }, driveWait));
        QCOMPARE(sheet->workspace()->id(), teamID_);
        // The workspace was written without secrets, so the sheet has to start with its empty
        // label.
        QVERIFY(sheet->emptyLabel()->isVisible());
        QVERIFY(sheet->width() <= 1280 && sheet->height() <= 800);

        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        WorkspaceSecretEditor* editor = nullptr;
        // The assignment in the condition leaves editor pointing at the opened editor. The null
        // check comes first, so isVisible() is not called on a missing one.
        QVERIFY(QTest::qWaitFor([&] { return (editor = sheet->editor()) && editor->isVisible(); }, driveWait));
        QTest::keyClicks(editor->nameField(), QStringLiteral("Drive Token"));
        QTest::keyClicks(editor->valueField()->lineEdit(), QStringLiteral("drive-value"));
        QTest::mouseClick(editor->confirmButton(), Qt::LeftButton);
        // A null editor means that the save went through and the editor closed itself; a failed
        // save would leave it open and run into the time limit.
        QVERIFY(QTest::qWaitFor([&] { return !sheet->editor(); }, driveWait));
        QCOMPARE(sheet->rows().size(), 1);
        WorkspaceSecret* secret = sheet->rows().first()->secret();
        QVERIFY(secret);
        secretID_ = secret->id();
        // Read without a further wait: the editor may close only once the value is in the
        // keychain, and closing earlier could make this fail.
        QCOMPARE(KeychainStore::read(secretID_, SecretSlot::secret), QStringLiteral("drive-value"));
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        // findChild() also finds hidden widgets, so this waits for the sheet to be gone, not
        // merely closed.
        QVERIFY(QTest::qWaitFor([&] { return !window->findChild<WorkspaceSecretsSheet*>(); }, driveWait));

        // The workspace's view in the connection list draws the secret as its row.
        QTest::mouseClick(sidebar->tree()->viewport(), Qt::LeftButton, {}, sidebar->rowRect(row).center());
        ConnectionListView* list = nullptr;
        WorkspaceSecretRow* shown = nullptr;
        // Finds the row by the ID kept above. The list, the row and its secret are each checked
        // before use, since any of them may still be missing while the view changes.
        QVERIFY(QTest::qWaitFor(
            [&] {
                list = window->findChild<ConnectionListView*>();
                shown = list ? list->findChild<WorkspaceSecretRow*>() : nullptr;
                return shown && shown->secret() && shown->secret()->id() == secretID_;
            },
            driveWait));
        // The row can appear before it is known whether a value is stored, so its status text gets
        // a wait of its own.
        QVERIFY(
            QTest::qWaitFor([&] { return shown->statusLabel()->text() == QStringLiteral("Value stored"); }, driveWait));

        // Return on the row opens its editor with the stored value.
        list->ui()->setSelectedConnectionID(secretID_);
        list->list()->setFocus();
        QTest::keyClick(list->list(), Qt::Key_Return);
        WorkspaceSecretEditor* own = nullptr;
        // Searched below the connection list, so this is the list's own editor and not the one the
        // sheet had opened.
        QVERIFY(QTest::qWaitFor([&] { return (own = list->findChild<WorkspaceSecretEditor*>()) && own->isVisible(); },
                                driveWait));
        // Return has to edit the existing record; an editor in creating mode would add a second
        // secret.
        QVERIFY(!own->model()->isCreating());
        // The editor is visible before the keychain has answered, so the field is polled until the
        // stored value arrives.
        QVERIFY(QTest::qWaitFor([&] { return own->valueField()->text() == QStringLiteral("drive-value"); }, driveWait));
        // Closes the editor without pressing Save, so the run ends with the secret as it was
        // stored.
        own->reject();
        stepsDone_ = true;
    }

    QUuid teamID_;
    // Null until steps() has created the secret; afterwards it identifies the row, the keychain
    // item and the cleanup.
    QUuid secretID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(security_secrets_drive) { return orveltest::runQtestInHome<SecretsDriveTest>(argc, argv); }

}  // namespace tst_secrets_drive

#include "tst_secrets_drive.moc"
