// A file-store tab as a person uses it: OrvelApp::run on a library file written first (an SFTP
// connection to the sshd peer with its host key pinned, and a SQLite connection to switch to),
// driven with mouse and key events on the real widgets. Offscreen there is no system drag and
// drop, so files move through the panels' menus. Each step is checked on what is shown and on the
// models. With ORVEL_SCREENSHOT_DIR set, the screen is saved after each step.

#include "editor/document/EditorSession.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemotePanelModel.h"
#include "files/transfers/TransferCenter.h"
#include "files/transfers/TransferJob.h"
#include "files/ui/DualFileBrowser.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/LocalPanel.h"
#include "files/ui/RemotePanel.h"
#include "files/ui/RemotePanelDialogs.h"
#include "files/ui/TransferDrawer.h"
#include "library/records/Connection.h"
#include "library/store/ModelContext.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "support/AppDrive.h"
#include "support/TestEnv.h"
#include "window/ConnectionTabBar.h"
#include "window/ConnectionTabLabel.h"
#include "window/ContentView.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <pwd.h>
#include "support/QtestEntry.h"

namespace tst_browser_drive {

namespace {

// In milliseconds. It is only an upper limit: the waits end as soon as their condition holds, so a
// passing run spends little of it.
constexpr int driveWait = 60000;

// Empty when the variable is unset, which turns shot() into a no-op.
QString shotDir() { return qEnvironmentVariable("ORVEL_SCREENSHOT_DIR"); }

// Truncates an existing file and does not create its folder, so callers run mkpath first. A short
// write counts as failure, like a failed open.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Built anew from the model on each call, so a wait that polls it sees rows as they arrive.
QStringList rowNames(const FileListModel* rows) {
    QStringList out;
    for (const FileListRow& r : rows->rows()) out.append(r.name);
    return out;
}

// The first match wins. Without one the index is invalid and has no rectangle to click, so a row
// must be listed before a step uses it.
QModelIndex rowNamed(const FileListModel* rows, const QString& name) {
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->rowAt(i)->name == name) return rows->index(i);
    return {};
}

}  // namespace

// The state is built once in initTestCase and used by a single test, whose steps() is one long
// sequence: each step depends on the files, jobs, documents and selections left by the ones before
// it. The server's home is reached both through the app and directly on disk, so what the app
// shows can be checked against the real files.
class BrowserDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The peer's account must exist on this machine: its home folder is looked up in the local
        // user database and filled through the file system, not over SFTP.
        sshd_ = orveltest::peer("sshd");
        QVERIFY2(sshd_, "the sshd peer is not running");
        // Set before writeLibrary() and the app run, so that both work with the memory backend.
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        // The result points to storage that a later lookup may overwrite, so the home path is
        // copied into serverHome_ and the pointer is not kept. It is null for an unknown user.
        const passwd* pw = ::getpwnam(sshd_->get("user").c_str());
        QVERIFY(pw);
        // Ten hex digits of a random id make the names unique. The home folder may hold other
        // files, and cleanup must remove just the ones made for this run.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        remoteFolder_ = QStringLiteral("drive-folder-") + tag;
        remoteFile_ = QStringLiteral("drive-remote-") + tag + QStringLiteral(".txt");
        localFile_ = QStringLiteral("drive-local-") + tag + QStringLiteral(".txt");
        serverHome_ = QString::fromLocal8Bit(pw->pw_dir);
        QVERIFY(QDir().mkpath(serverHome_ + u'/' + remoteFolder_));
        QVERIFY(writeFile(serverHome_ + u'/' + remoteFolder_ + QStringLiteral("/inner.txt"), "inner"));
        QVERIFY(writeFile(serverHome_ + u'/' + remoteFile_, "remote text\n"));
        // The local panel is expected to start in this folder; steps() compares its URL with it.
        documents_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(QDir().mkpath(documents_));
        // The first file is uploaded, the other two are opened as local documents.
        for (const QString& name : {localFile_, QStringLiteral("second.txt"), QStringLiteral("third.txt")})
            QVERIFY(writeFile(documents_ + u'/' + name, "local text\n"));
        writeLibrary();
    }

    void cleanupTestCase() {
        // Qt Test calls this even when initTestCase failed. With no home folder known, the paths
        // below would begin at the file system root.
        if (serverHome_.isEmpty()) return;
        QDir(serverHome_ + u'/' + remoteFolder_).removeRecursively();
        QFile::remove(serverHome_ + u'/' + remoteFile_);
        // This copy exists only once the upload step has run; removing a missing file just returns
        // false.
        QFile::remove(serverHome_ + u'/' + localFile_);
    }

    void aFileStoreTabAsAPersonUsesIt() {
        // A failed QVERIFY inside steps() returns from steps() alone, so the end of that call does
        // not show that the steps passed. stepsDone_ is set by the last statement there and tells
        // a full run from one cut short; the second callback lets runDrive read it.
        const orveltest::DriveRun run = orveltest::runDrive(
            this, [this] { steps(); }, [this] { return stepsDone_; });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

private:
    // Runs before the app starts, and lets go of the store at the end so that the app opens the
    // file itself.
    void writeLibrary() {
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        // A store held in memory would vanish with the container, and the app would find no
        // connections.
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        Connection* files =
            orveltest::addPeerConnection(context, *sshd_, ConnectionKind::sftp, QStringLiteral("lab files"),
                                         QString::fromStdString(sshd_->get("host")), sshd_->port());
        QVERIFY(files);
        auto* other = new Connection(QUuid::createUuid(), QStringLiteral("scratch"), QString(), ConnectionKind::sqlite,
                                     false, QString(), nullptr, nullptr);
        context->insert(other);
        // A result that converts to true counts as a failed save.
        QVERIFY(!context->save());
        // Only the ids outlive the container. steps() uses them to find the app's own Connection
        // objects in the window's context.
        filesID_ = files->id();
        otherID_ = other->id();
        store.container.reset();
    }

    // Pending events are handled first so that the picture shows the current state. The counter
    // keeps the files in step order and apart when a name repeats: the first call gives
    // browser-01-opened.png, the second browser-02-remote-menu.png, and close-prompt is saved
    // twice under different numbers.
    void shot(const QString& name) {
        const QString dir = shotDir();
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        QApplication::processEvents();
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        QVERIFY(screen.save(
            QDir(dir).filePath(QStringLiteral("browser-%1-%2.png").arg(++shots_, 2, 10, QLatin1Char('0')).arg(name))));
    }

    // Null when no connection has the id; steps() checks both results before using them.
    static Connection* byID(ModelContext* context, const QUuid& id) {
        for (Connection* c : context->fetch<Connection>())
            if (c->id() == id) return c;
        return nullptr;
    }

    // The browser the window shows in front, once it is there.
    static DualFileBrowser* shownBrowser(ContentView* window) {
        // Null while nothing or another kind of view is in front, so callers poll it. The view is
        // replaced on a tab switch, and a pointer from before the switch must be fetched again.
        return qobject_cast<DualFileBrowser*>(window->detailArea()->currentView());
    }

    // A right click on the row, then the menu item named item.
    void chooseFromRowMenu(QListView* list, const QModelIndex& index, const QString& item, const QString& shotName) {
        // The callback takes the picture while the menu is still open. A failure here is recorded
        // with the item's name but returns only from this helper; steps() goes on to its next
        // check.
        QVERIFY2(orveltest::chooseFromContextMenu(list, index, item, driveWait, [&](QMenu*) { shot(shotName); }),
                 qPrintable(item));
    }

    // The remote panel listed its folder and nothing loads.
    static bool remoteSettled(DualFileBrowser* browser) {
        // Not loading says nothing about success, so a loaded path and the absence of an error are
        // required too. While an error is shown this stays false, and the wait on it runs out.
        RemotePanelModel* p = browser->remotePanel()->panelModel();
        return !p->isLoading() && browser->model()->remoteLoadedPath().has_value() && !p->errorMessage();
    }

    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A set size gives the rows the same room, and the screenshots the same layout, on each
        // run.
        window->resize(1500, 900);
        UIState& ui = *window->tabFocusState();
        ModelContext* context = window->modelContext();
        Connection* files = byID(context, filesID_);
        Connection* other = byID(context, otherID_);
        QVERIFY(files && other);

        // The tab lists the remote home and the local documents folder.
        ui.openConnection(*files);
        DualFileBrowser* browser = nullptr;
        // The lambda assigns browser on each poll, so after the wait it holds the view that met
        // the condition.
        QVERIFY(QTest::qWaitFor([&] { return (browser = shownBrowser(window)) && browser->isVisible(); }, driveWait));
        QCOMPARE(window->detailArea()->currentKind(), ViewRegistry::View::fileBrowser);
        // When the listing fails, the panel's own error text becomes the failure message.
        QVERIFY2(QTest::qWaitFor([&] { return remoteSettled(browser); }, driveWait),
                 qPrintable(browser->remotePanel()->panelModel()->errorMessage().value_or(QString())));
        QVERIFY(rowNames(browser->remotePanel()->rows()).contains(remoteFolder_));
        // The path is cleaned because URLs are compared as written: a doubled or trailing slash
        // would make the same folder differ. A panel with no URL fails as well.
        QCOMPARE(browser->model()->local()->currentURL(),
                 std::optional(QUrl::fromLocalFile(QDir::cleanPath(documents_))));
        QVERIFY(
            QTest::qWaitFor([&] { return rowNames(browser->localPanel()->rows()).contains(localFile_); }, driveWait));
        // The starting point for the next step, where the first job makes the drawer appear.
        QVERIFY(!browser->drawer()->isVisible());
        shot(QStringLiteral("opened"));

        // Download of the remote folder: the drawer shows the job, and the local listing the folder.
        chooseFromRowMenu(browser->remotePanel()->list(), rowNamed(browser->remotePanel()->rows(), remoteFolder_),
                          QStringLiteral("Download"), QStringLiteral("remote-menu"));
        QVERIFY(QTest::qWaitFor([&] { return browser->drawer()->isVisible(); }, driveWait));
        TransferCenter* queue = browser->model()->transfers();
        // A folder makes one job, whatever it contains.
        QCOMPARE(queue->jobs().size(), 1);
        QVERIFY(QTest::qWaitFor([&] { return queue->jobs().first()->state() == TransferJob::State::done; }, driveWait));
        // The job's end and the new local row are waited for separately, since the listing may
        // catch up after the job is done.
        QVERIFY(QTest::qWaitFor([&] { return rowNames(browser->localPanel()->rows()).contains(remoteFolder_); },
                                driveWait));
        // A row only proves that the folder exists; reading the file shows that its content came
        // along.
        QFile inner(documents_ + u'/' + remoteFolder_ + QStringLiteral("/inner.txt"));
        QVERIFY(inner.open(QIODevice::ReadOnly));
        QCOMPARE(inner.readAll(), QByteArray("inner"));
        shot(QStringLiteral("downloaded"));

        // Upload of a local file: it lands on the server and the remote listing shows it.
        chooseFromRowMenu(browser->localPanel()->list(), rowNamed(browser->localPanel()->rows(), localFile_),
                          QStringLiteral("Upload"), QStringLiteral("local-menu"));
        // The count is checked first, because until the second job is queued last() is still the
        // finished download and the next wait would pass at once.
        QVERIFY(QTest::qWaitFor([&] { return queue->jobs().size() == 2; }, driveWait));
        QVERIFY(QTest::qWaitFor([&] { return queue->jobs().last()->state() == TransferJob::State::done; }, driveWait));
        // Looks at the server's disk, independent of what the remote panel lists.
        QVERIFY(QFile::exists(serverHome_ + u'/' + localFile_));
        QVERIFY(
            QTest::qWaitFor([&] { return rowNames(browser->remotePanel()->rows()).contains(localFile_); }, driveWait));
        shot(QStringLiteral("uploaded"));

        // Edit of a remote file opens a document tab over the browser.
        auto* session = dynamic_cast<EditorSession*>(ui.editorSession(*files));
        QVERIFY(session);
        chooseFromRowMenu(browser->remotePanel()->list(), rowNamed(browser->remotePanel()->rows(), remoteFile_),
                          QStringLiteral("Edit"), QStringLiteral("remote-edit-menu"));
        // The document joins the session before its text has arrived, hence the separate wait for
        // the ready state before text() is read.
        QVERIFY(QTest::qWaitFor([&] { return session->documents().size() == 1; }, driveWait));
        std::shared_ptr<EditorDocument> remoteDocument = session->documents().first();
        QCOMPARE(session->activeDocumentID(), std::optional(remoteDocument->id()));
        QVERIFY(
            QTest::qWaitFor([&] { return browser->editorPane() && browser->editorPane()->isVisible(); }, driveWait));
        // The editor pane takes the browser's place as long as a document is active; clearing the
        // active id brings the browser back.
        QVERIFY(!browser->browser()->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return remoteDocument->loadState().kind == DocumentLoadState::Kind::ready; },
                                driveWait));
        QCOMPARE(remoteDocument->text(), QStringLiteral("remote text\n"));
        shot(QStringLiteral("remote-document"));

        // Back to the browser: two local files open from the local panel's menu.
        session->setActiveDocumentID(std::nullopt);
        QVERIFY(QTest::qWaitFor([&] { return browser->browser()->isVisible(); }, driveWait));
        for (const QString& name : {QStringLiteral("second.txt"), QStringLiteral("third.txt")}) {
            chooseFromRowMenu(browser->localPanel()->list(), rowNamed(browser->localPanel()->rows(), name),
                              QStringLiteral("Edit"), QStringLiteral("local-edit-menu"));
            // Edit brings the document to the front, so the browser must be visible again before
            // the next right click on its panel.
            session->setActiveDocumentID(std::nullopt);
            QVERIFY(QTest::qWaitFor([&] { return browser->browser()->isVisible(); }, driveWait));
        }
        // One remote document and two local ones.
        QCOMPARE(session->documents().size(), 3);

        // Switching to another tab and back keeps the remote place, both selections, the queue and
        // the documents; the panels are new.
        // Held weakly: the old view takes its panel with it, and a new panel may get its address.
        const QPointer<RemotePanelModel> oldPanel(browser->remotePanel()->panelModel());
        // visualRect() is in viewport coordinates, so the events go to the viewport and not to the
        // list itself.
        QTest::mouseDClick(browser->remotePanel()->list()->viewport(), Qt::LeftButton, {},
                           browser->remotePanel()
                               ->list()
                               ->visualRect(rowNamed(browser->remotePanel()->rows(), remoteFolder_))
                               .center());
        // Right after the double click the panel may still count as settled on the old folder.
        // Waiting for inner.txt as well makes sure that the new folder is the one listed.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return remoteSettled(browser) &&
                       rowNames(browser->remotePanel()->rows()).contains(QStringLiteral("inner.txt"));
            },
            driveWait));
        const std::optional<QString> place = browser->model()->remoteLoadedPath();
        QTest::mouseClick(browser->remotePanel()->list()->viewport(), Qt::LeftButton, {},
                          browser->remotePanel()
                              ->list()
                              ->visualRect(rowNamed(browser->remotePanel()->rows(), QStringLiteral("inner.txt")))
                              .center());
        QTest::mouseClick(
            browser->localPanel()->list()->viewport(), Qt::LeftButton, {},
            browser->localPanel()->list()->visualRect(rowNamed(browser->localPanel()->rows(), localFile_)).center());
        const std::optional<QString> remoteSelection = browser->model()->remoteSelection();
        const std::optional<QUrl> localSelection = browser->model()->localSelection();
        // Without this, two clicks that selected nothing would pass later, because two empty
        // optionals compare equal.
        QVERIFY(remoteSelection && localSelection);
        FileBrowserModel* model = browser->model();
        ui.openConnection(*other);
        // The other view must really be in front before switching back; otherwise the next wait
        // could be met by the old browser.
        QVERIFY(QTest::qWaitFor(
            [&] { return window->detailArea()->currentKind() == ViewRegistry::View::databaseDetail; }, driveWait));
        shot(QStringLiteral("other-tab"));
        ui.openConnection(*files);
        // The old view may be gone by now. The lambda overwrites the pointer before reading
        // through it.
        QVERIFY(QTest::qWaitFor([&] { return (browser = shownBrowser(window)) && browser->isVisible(); }, driveWait));
        QVERIFY(QTest::qWaitFor([&] { return remoteSettled(browser); }, driveWait));
        // The same model object serves the new view, which is also why the queue pointer taken
        // earlier still holds.
        QCOMPARE(browser->model(), model);
        // If the old panel model was destroyed, the weak pointer gives null, which differs from
        // the live one too.
        QVERIFY(browser->remotePanel()->panelModel() != oldPanel.data());
        QCOMPARE(browser->model()->remoteLoadedPath(), place);
        QVERIFY(rowNames(browser->remotePanel()->rows()).contains(QStringLiteral("inner.txt")));
        QCOMPARE(browser->model()->remoteSelection(), remoteSelection);
        QCOMPARE(browser->model()->localSelection(), localSelection);
        QCOMPARE(queue->jobs().size(), 2);
        QVERIFY(browser->drawer()->isVisible());
        QCOMPARE(session->documents().size(), 3);
        // Zero is expected although the queue carries two finished jobs over from before the
        // switch.
        QCOMPARE(browser->completedTransfers(), 0);
        shot(QStringLiteral("back-again"));

        // Those documents edited (through their model: the text view is the editor's): closing
        // the tab asks about all three; Cancel keeps everything.
        for (const std::shared_ptr<EditorDocument>& d : session->documents()) {
            d->replaceAllText(QStringLiteral("changed\n"));
            // All three documents must be dirty, since the prompt below counts them.
            d->setDirty(true);
        }
        // Becomes null when the model is destroyed, which is how the end of the tab is seen below.
        const QPointer<FileBrowserModel> closedModel(model);
        // The order matters: Cancel has to leave the tab and its documents in place so that the
        // second round can close it and get the same prompt.
        for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Discard All")}) {
            ConnectionTabLabel* label = window->tabBar()->tabLabel(filesID_);
            QVERIFY(label);
            QVERIFY(QTest::qWaitFor([&] { return label->closeButton()->isVisible(); }, driveWait));
            QTest::mouseClick(label->closeButton(), Qt::LeftButton);
            QMessageBox* alert = nullptr;
            // The click returns with the alert still open, so the alert is waited for and then
            // answered from here. Another kind of modal widget gives null and keeps the wait
            // going.
            QVERIFY(QTest::qWaitFor(
                [&] { return (alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); }, driveWait));
            QVERIFY(QTest::qWaitForWindowExposed(alert));
            QCOMPARE(alert->text(), QStringLiteral("You have 3 documents with unsaved changes."));
            QCOMPARE(alert->informativeText(), QStringLiteral("Saving writes each one back to where it came from."));
            shot(QStringLiteral("close-prompt"));
            // Buttons are found by their label and stay null when none matches, so a changed
            // wording fails the check below.
            QAbstractButton* button = nullptr;
            for (QAbstractButton* b : alert->buttons())
                if (b->text() == answer) button = b;
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
            QVERIFY(QTest::qWaitFor([&] { return !QApplication::activeModalWidget(); }, driveWait));
            if (answer == QLatin1String("Cancel")) {
                // The answer acts once the alert is gone.
                QVERIFY(QTest::qWaitFor([&] { return !session->pendingBulkClose(); }, driveWait));
                QCOMPARE(session->documents().size(), 3);
                QVERIFY(ui.openConnections().contains(files));
            }
        }
        // Leaving the list of open connections is not enough: the model must be destroyed as well.
        // From here on the earlier model, queue and browser pointers must not be used.
        QVERIFY(QTest::qWaitFor([&] { return !ui.openConnections().contains(files) && !closedModel; }, driveWait));
        shot(QStringLiteral("tab-closed"));

        // Opening it again gives a fresh model: nothing queued, no documents.
        ui.openConnection(*files);
        QVERIFY(QTest::qWaitFor([&] { return (browser = shownBrowser(window)) && browser->isVisible(); }, driveWait));
        QVERIFY(QTest::qWaitFor([&] { return remoteSettled(browser); }, driveWait));
        QVERIFY(browser->model()->transfers()->jobs().isEmpty());
        QVERIFY(!browser->drawer()->isVisible());
        // The session is asked for again, not taken from the earlier pointer, since the tab it
        // belonged to is closed.
        QVERIFY(dynamic_cast<EditorSession*>(ui.editorSession(*files))->documents().isEmpty());
        shot(QStringLiteral("reopened"));

        // Must stay the last statement: it is what tells the test that no check returned early.
        stepsDone_ = true;
    }

    // Empty until initTestCase finds the peer; writeLibrary() dereferences it and so depends on
    // that check.
    std::optional<orveltest::Peer> sshd_;
    QUuid filesID_;
    QUuid otherID_;
    // Also tells cleanupTestCase whether there is anything to remove.
    QString serverHome_;
    QString remoteFolder_;
    QString remoteFile_;
    QString localFile_;
    QString documents_;
    int shots_ = 0;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(files_browser_drive) { return orveltest::runQtestInHome<BrowserDriveTest>(argc, argv); }

}  // namespace tst_browser_drive

#include "tst_browser_drive.moc"
