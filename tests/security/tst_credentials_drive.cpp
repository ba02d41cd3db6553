// The Credentials and Secrets pages as a person reaches them: the app started through
// OrvelApp::run on a library file written first, against gnome-keyring in a private D-Bus
// session. The sidebar's Credentials and Secrets items show the two pages in the detail area, a
// connection chosen in a usage popover is selected in its workspace, and the workspace's list
// draws its credential as a workspace credential row.
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "library/records/WorkspaceSecret.h"
#include "security/KeychainStore.h"
#include "security/ui/CredentialRow.h"
#include "security/ui/CredentialsView.h"
#include "security/ui/SecretsView.h"
#include "security/ui/UsagePopover.h"
#include "security/ui/WorkspaceCredentialRow.h"
#include "security/ui/WorkspaceSecretRow.h"
#include "shell/UIState.h"
#include "sidebar/SidebarModel.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/SidebarView.h"
#include "support/AppDrive.h"
#include "widgets/ui/LibraryHeader.h"
#include "widgets/ui/UiStyle.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSet>
#include <QTreeView>
#include <QtTest>

#include "support/QtestEntry.h"

namespace tst_credentials_drive {

namespace {
// Limit in milliseconds for a single wait, not for the whole run. A wait ends as soon as its
// condition holds, so the full 30 seconds pass only when a step is about to fail.
constexpr int driveWait = 30000;
}

// QtTest runs initTestCase first, which writes the library and the keychain item and keeps nothing
// but the three IDs. The test slot then starts the app, and steps() drives it from inside that
// run. steps() and listColours() stand outside the slots section, because QtTest would otherwise
// run a private slot such as steps() as a test of its own.
class CredentialsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // Comes before anything touches the keychain, since the save at the end of this setup must
        // already go to the test keyring.
        orveltest::useTestKeyring();
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        // An in-memory library would vanish with its container below, and the app would find no
        // records to show.
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        auto* team = new Workspace(QUuid::createUuid(), QStringLiteral("Team"), false, 0);
        context->insert(team);
        auto* credential =
            new Credential(QStringLiteral("Deploy"), CredentialType::sshKey, QStringLiteral("ops"), QString(), 0);
        context->insert(credential);
        team->addToCredentials(credential);
        auto* connection = new Connection(QUuid::createUuid(), QStringLiteral("Billing DB"), QString(),
                                          ConnectionKind::postgres, false, QString(), team, credential);
        context->insert(connection);
        auto* secret =
            new WorkspaceSecret(QStringLiteral("Drive Token"), QString(), QStringLiteral("DRIVE_TOKEN"), team);
        context->insert(secret);
        // save() returns something that tests true when it fails, so the negation means success.
        // The IDs and the keychain item are taken only after the records are stored.
        QVERIFY(!context->save());
        // The IDs outlive this setup's records. steps() compares by ID, because the app loads its
        // own record objects from the file.
        teamID_ = team->id();
        credentialID_ = credential->id();
        connectionID_ = connection->id();
        // The item is filed under the credential's ID and slot, so it can only be written once the
        // credential exists.
        QVERIFY(KeychainStore::save(QStringLiteral("drive-secret"), credentialID_, SecretSlot::secret,
                                    SecretScope::synced));
        // Lets go of this container before the test slot runs, so the app works from what was
        // saved to the file.
        store.container.reset();
    }

    void bothPagesAndTheCredentialRowAreReached() {
        // The first callback does the work while the app runs; the second reports whether it got
        // to its end.
        const orveltest::DriveRun run = orveltest::runDrive(
            this, [this] { steps(); }, [this] { return stepsDone_; });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        // A failed QVERIFY or QCOMPARE merely returns from steps(), so having returned proves
        // little. The flag is set by the last line of steps() and shows that no check cut it
        // short.
        QVERIFY(stepsDone_);
        KeychainStore::deleteItem(credentialID_, SecretSlot::secret);
    }

private:
    // The list under the row widgets, drawn with them hidden: one colour, no name of its own
    // (a second copy of each name showed through over the rows' icons).
    static int listColours(QListView* list) {
        // Remembers the row widgets hidden here so that the same ones can be shown again. An index
        // without a widget is skipped.
        QList<QWidget*> rows;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            if (QWidget* row = list->indexWidget(list->model()->index(i, 0))) {
                row->hide();
                rows.append(row);
            }
        // A selected row would be painted in the highlight colour and counted as a second colour.
        // The selection is not put back afterwards.
        list->clearSelection();
        // The grab renders the viewport at once, so the rows have to be hidden before it and may
        // be shown right after it.
        const QImage image = list->viewport()->grab().toImage();
        for (QWidget* row : rows) row->show();
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
        // QCOMPARE needs both sides to have the same type, hence the cast to int. An empty image
        // would give 0 and fail the comparison with 1, just as leftover text under the rows would
        // by giving 2 or more.
        return int(colours.size());
    }

    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The start-up gives the windows the app's icon.
        QVERIFY(!QGuiApplication::windowIcon().isNull());
        QVERIFY(!window->windowIcon().pixmap(64).isNull());
        // Fixes the window size that the later checks of the page's width and height refer to.
        window->resize(1280, 800);
        auto* sidebar = qobject_cast<SidebarView*>(window->railView());
        QVERIFY(sidebar);
        // Looks the row up anew on each call, so no index is held between clicks. Scrolling comes
        // before rowRect(), because the click lands at a position in the viewport and a row
        // outside it would be missed.
        const auto click = [&](const SidebarItem& item) {
            const QModelIndex row = sidebar->model()->indexOf(item);
            QVERIFY(row.isValid());
            sidebar->tree()->scrollTo(row);
            QTest::mouseClick(sidebar->tree()->viewport(), Qt::LeftButton, {}, sidebar->rowRect(row).center());
        };

        // Access › Credentials.
        click(SidebarItem::accounts());
        CredentialsView* credentials = nullptr;
        // The pointer is assigned inside the condition, so each poll searches again until the page
        // exists and is visible. After the wait it is ready for the checks below.
        QVERIFY(QTest::qWaitFor(
            [&] { return (credentials = window->findChild<CredentialsView*>()) && credentials->isVisible(); },
            driveWait));
        // One credential was written, so the singular form is expected here, as on the usage
        // button below.
        QCOMPARE(credentials->header()->subtitleLabel()->text(), QStringLiteral("1 credential"));
        CredentialRow* row = credentials->rowOf(QStringLiteral("Deploy"));
        QVERIFY(row);
        QCOMPARE(listColours(credentials->list()), 1);
        QCOMPARE(row->usageButton()->text(), QStringLiteral("1 connection"));
        // A page whose contents need more room than the window would show up here as a width above
        // 1280 or a height above 800.
        QVERIFY(credentials->width() <= 1280 && credentials->height() <= 800);
        QTest::mouseClick(row->usageButton(), Qt::LeftButton);
        // The popover is null until the click has opened it, so its buttons may not be touched
        // before this wait ends.
        QVERIFY(QTest::qWaitFor([&] { return credentials->usagePopover() != nullptr; }, driveWait));
        QCOMPARE(credentials->usagePopover()->connectionButtons().size(), 1);
        QTest::mouseClick(credentials->usagePopover()->connectionButtons().first(), Qt::LeftButton);
        // The workspace's list with the connection selected; no tab opens.
        QVERIFY(QTest::qWaitFor([&] { return window->tabFocusState()->selection() == SidebarItem::workspace(teamID_); },
                                driveWait));
        // The selected ID is optional. Wrapping the expected one gives QCOMPARE equal types, and
        // an absent selection fails instead of being read.
        QCOMPARE(window->tabFocusState()->selectedConnectionID(), std::optional<QUuid>(connectionID_));

        // Access › Secrets.
        click(SidebarItem::secrets());
        SecretsView* secrets = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (secrets = window->findChild<SecretsView*>()) && secrets->isVisible(); },
                                driveWait));
        // The workspace name comes first as a heading, followed by its one secret. The extra
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(secrets->shownTexts(), (QStringList{QStringLiteral("Team"), QStringLiteral("Drive Token")}));
        QVERIFY(secrets->rowOf(QStringLiteral("Drive Token")));
        QCOMPARE(listColours(secrets->list()), 1);

        // The workspace's list draws its credential as a workspace credential row.
        click(SidebarItem::workspace(teamID_));
        WorkspaceCredentialRow* shown = nullptr;
        // The list and the row may both be absent at first, so each pointer is tested before it is
        // used. The ID check makes sure that the row belongs to the credential written in
        // initTestCase.
        QVERIFY(QTest::qWaitFor(
            [&] {
                auto* list = window->findChild<ConnectionListView*>();
                shown = list ? list->findChild<WorkspaceCredentialRow*>() : nullptr;
                return shown && shown->isVisible() && shown->credential() && shown->credential()->id() == credentialID_;
            },
            driveWait));
        QCOMPARE(shown->usageLabel()->text(), QStringLiteral("Used by Billing DB"));
        // Must stay the last line: the test slot takes this flag as proof that each check above
        // was passed.
        stepsDone_ = true;
    }

    QUuid teamID_;
    QUuid credentialID_;
    QUuid connectionID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(security_credentials_drive) { return orveltest::runQtestInHome<CredentialsDriveTest>(argc, argv); }

}  // namespace tst_credentials_drive

#include "tst_credentials_drive.moc"
