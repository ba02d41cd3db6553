// The file browser's comparison with a local file as a person reaches it: OrvelApp::run on a
// library with an SFTP connection to the sshd peer (through a relay that counts connections and
// can stand for a stopped server), the local folder chosen through the panel's folder chooser,
// then "Compare with Local File" from the remote row's menu. The comparison window shows the
// server's text on a locked, read-only B; a remote folder compared from the panel's header is
// named without the bidirectional controls in its name; a file gone from the server or a
// stopped server brings the failure's text back to the panel and opens no window.
#include "CompareTestFiles.h"

#include "compare/FileComparisonModel.h"
#include "compare/ui/CompareRootView.h"
#include "compare/ui/CompareSidesBar.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/FolderComparisonView.h"
#include "widgets/ui/text/MiddleElidedLabel.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/RemotePanelModel.h"
#include "files/ui/DualFileBrowser.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/LocalPanel.h"
#include "files/ui/RemotePanel.h"
#include "files/ui/RemotePanelDialogs.h"
#include "library/records/Connection.h"
#include "library/store/ModelContext.h"
#include "security/GrantedFoldersStore.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "support/AppDrive.h"
#include "support/TcpRelay.h"
#include "window/DetailArea.h"
#include "window/OrvelApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <pwd.h>

#include <memory>
#include "support/QtestEntry.h"

namespace tst_remote_compare_window_drive {

namespace {

constexpr int driveWait = 60000;

// The comparison windows among the top-level widgets, shown or not.
QList<CompareWindowFrame*> comparisonFrames() {
    QList<CompareWindowFrame*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CompareWindowFrame*>(w)) out.append(frame);
    return out;
}

const FileListRow* rowNamed(const FileListModel* rows, const QString& name) {
    for (const FileListRow& r : rows->rows())
        if (r.name == name) return &r;
    return nullptr;
}

QModelIndex indexNamed(const FileListModel* rows, const QString& name) {
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->rows().at(i).name == name) return rows->index(i);
    return {};
}

// Answers the local panel's folder panel with one folder.
class FolderAnswer : public FolderChooser {
public:
    explicit FolderAnswer(QString folder) : folder_(std::move(folder)) {}
    std::optional<QString> chooseFolder(const FolderPanelRequest&) override {
        ++asked;
        return folder_;
    }
    int asked = 0;

private:
    QString folder_;
};

}  // namespace

class RemoteCompareWindowDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        sshd_ = orveltest::peer("sshd");
        QVERIFY2(sshd_, "the sshd peer is not running");
        relay_ = std::make_unique<orveltest::TcpRelay>(sshd_->get("host"), sshd_->port());
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        const passwd* pw = ::getpwnam(sshd_->get("user").c_str());
        QVERIFY(pw);
        QVERIFY(local_.isValid());
        // A space and a quote in the name, as the panels and the window title must take them.
        name_ =
            QStringLiteral("cmp ") + QUuid::createUuid().toString(QUuid::Id128).left(10) + QStringLiteral(" it's.txt");
        serverFile_ = QString::fromLocal8Bit(pw->pw_dir) + u'/' + name_;
        QVERIFY(writeTestFile(serverFile_, "one\nremote two\nthree\n"));
        QVERIFY(writeTestFile(local_.filePath(name_), "one\nlocal two\nthree\n"));
        writeLibrary();
    }

    void cleanupTestCase() {
        if (!serverFile_.isEmpty()) QFile::remove(serverFile_);
        if (!serverFolder_.isEmpty()) QDir(serverFolder_).removeRecursively();
    }

    void compareWithLocalFileFromTheBrowser() {
        const orveltest::DriveRun run = orveltest::runDrive(
            this, [this] { steps(); }, [this] { return stepsDone_; });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
        GrantedFoldersStore::registerFolderChooser(nullptr);
    }

private:
    void writeLibrary() {
        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        Connection* files =
            orveltest::addPeerConnection(context, *sshd_, ConnectionKind::sftp, QStringLiteral("lab files"),
                                         QString::fromStdString(sshd_->get("host")), relay_->port());
        QVERIFY(files);
        QVERIFY(!context->save());
        filesID_ = files->id();
        store.container.reset();
    }

    // A right click on the remote row, then the menu item named item.
    static void chooseFromRemoteMenu(DualFileBrowser* browser, const QString& row, const QString& item) {
        QVERIFY2(orveltest::chooseFromContextMenu(browser->remotePanel()->list(),
                                                  indexNamed(browser->remotePanel()->rows(), row), item, driveWait),
                 qPrintable(item));
    }

    // The panel's alert after a failed comparison: its text, then OK; no comparison window.
    QString failureShown(DualFileBrowser* browser) {
        RemotePanel* panel = browser->remotePanel();
        if (!QTest::qWaitFor([&] { return panel->refusedAlert() && panel->refusedAlert()->isVisible(); }, driveWait))
            return QStringLiteral("<no alert>");
        const QString text = panel->refusedAlert()->informativeText();
        if (!comparisonFrames().isEmpty()) return QStringLiteral("<a window opened>");
        for (QAbstractButton* b : panel->refusedAlert()->buttons())
            if (b->text() == QStringLiteral("OK")) b->click();
        if (!QTest::qWaitFor([&] { return !panel->refusedAlert() && !panel->panelModel()->isComparing(); }, driveWait))
            return QStringLiteral("<alert stays>");
        return text;
    }

    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        window->resize(1500, 900);
        Connection* files = nullptr;
        for (Connection* c : window->modelContext()->fetch<Connection>())
            if (c->id() == filesID_) files = c;
        QVERIFY(files);

        window->tabFocusState()->openConnection(*files);
        DualFileBrowser* browser = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                browser = qobject_cast<DualFileBrowser*>(window->detailArea()->currentView());
                return browser && browser->isVisible();
            },
            driveWait));
        RemotePanelModel* remote = browser->remotePanel()->panelModel();
        QVERIFY2(
            QTest::qWaitFor([&] { return !remote->isLoading() && rowNamed(browser->remotePanel()->rows(), name_); },
                            driveWait),
            qPrintable(remote->errorMessage().value_or(QString())));
        const QString remotePath = rowNamed(browser->remotePanel()->rows(), name_)->tag.toString();
        QVERIFY2(remotePath.endsWith(name_), qPrintable(remotePath));

        // The local folder, through the panel's folder chooser.
        auto chooser = std::make_shared<FolderAnswer>(local_.path());
        GrantedFoldersStore::registerFolderChooser(chooser);
        QTest::mouseClick(browser->localPanel()->chooseButton(), Qt::LeftButton);
        QCOMPARE(chooser->asked, 1);
        QVERIFY(QTest::qWaitFor([&] { return rowNamed(browser->localPanel()->rows(), name_); }, driveWait));

        // The comparison opens a session of its own and a window whose B is the server's file, locked.
        const int before = relay_->connections();
        chooseFromRemoteMenu(browser, name_, QStringLiteral("Compare with Local File"));
        CompareWindowFrame* frame = nullptr;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QList<CompareWindowFrame*> shown = comparisonFrames();
                         frame = shown.size() == 1 && shown.first()->isVisible() ? shown.first() : nullptr;
                         return frame || browser->remotePanel()->refusedAlert();
                     },
                     driveWait),
                 "no comparison window");
        if (!frame) QFAIL(qPrintable(browser->remotePanel()->refusedAlert()->informativeText()));
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        QCOMPARE(relay_->connections(), before + 1);
        QCOMPARE(frame->windowTitle(),
                 name_ + QStringLiteral(" \u2194 lab files: ") + remotePath + QStringLiteral("[*]"));
        QCOMPARE(frame->size(), QSize(1100, 680));
        CompareRootView* root = frame->rootView();
        QVERIFY(root->sidesBar()->lock(CompareSide::right)->isVisible());
        QCOMPARE(root->sidesBar()->lock(CompareSide::right)->toolTip(), QString::fromLatin1(CompareSidesBar::lockHelp));
        QVERIFY(!root->sidesBar()->lock(CompareSide::left)->isVisible());
        FileComparisonView* file = root->fileView();
        QVERIFY(file);
        QVERIFY(QTest::qWaitFor([&] { return file->model()->texts() && !file->model()->running(); }, driveWait));
        QCOMPARE(file->model()->texts()->right, QStringLiteral("one\nremote two\nthree\n"));
        QCOMPARE(file->model()->texts()->left, QStringLiteral("one\nlocal two\nthree\n"));
        QVERIFY(!file->copyIntoBButton()->isEnabled());
        QCOMPARE(file->copyIntoBButton()->toolTip(),
                 QStringLiteral("B is a downloaded copy and can't be changed here"));
        QVERIFY(file->copyIntoAButton()->isEnabled());
        QVERIFY(!browser->remotePanel()->refusedAlert());

        // Closing deletes the downloaded copy and leaves both originals.
        const QStringList copies = root->model()->session().temporaryRoots;
        QCOMPARE(copies.size(), 1);
        QVERIFY(QFileInfo::exists(copies.first()));
        frame->close();
        QVERIFY(QTest::qWaitFor([] { return comparisonFrames().isEmpty(); }, driveWait));
        QVERIFY(!QFileInfo::exists(copies.first()));
        QCOMPARE(readTestFile(serverFile_), QByteArray("one\nremote two\nthree\n"));
        QCOMPARE(readTestFile(local_.filePath(name_)), QByteArray("one\nlocal two\nthree\n"));

        // A remote folder whose name carries a right-to-left override, compared with the local
        // folder from the panel's header: the window shows the name without it.
        const QString plainFolder = QStringLiteral("cmp-folder-") + name_.mid(4, 10);
        const QString folder = plainFolder + QStringLiteral("\u202Etxt.exe");
        serverFolder_ = QFileInfo(serverFile_).path() + u'/' + folder;
        QVERIFY(writeTestFile(serverFolder_ + u'/' + name_, "one\n"));
        browser->remotePanel()->refreshButton()->click();
        // The panel lists it without the override.
        const QString listed = plainFolder + QStringLiteral("txt.exe");
        QVERIFY(QTest::qWaitFor(
            [&] { return !remote->isLoading() && rowNamed(browser->remotePanel()->rows(), listed); }, driveWait));
        QListView* list = browser->remotePanel()->list();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                           list->visualRect(indexNamed(browser->remotePanel()->rows(), listed)).center());
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !remote->isLoading() && remote->currentPath().endsWith(folder) &&
                       rowNamed(browser->remotePanel()->rows(), name_);
            },
            driveWait));
        QVERIFY(QTest::qWaitFor([&] { return browser->remotePanel()->compareButton()->isEnabled(); }, driveWait));
        QTest::mouseClick(browser->remotePanel()->compareButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return (comparisonFrames().size() == 1 && comparisonFrames().first()->isVisible()) ||
                       browser->remotePanel()->refusedAlert();
            },
            driveWait));
        QVERIFY(!browser->remotePanel()->refusedAlert());
        frame = comparisonFrames().first();
        QVERIFY(frame->rootView()->folderView());
        const QString shownFolder = remote->currentPath().chopped(folder.size()) + listed;
        QCOMPARE(frame->windowTitle(), QFileInfo(local_.path()).fileName() + QStringLiteral(" \u2194 lab files: ") +
                                           shownFolder + QStringLiteral("[*]"));
        QCOMPARE(frame->rootView()->sidesBar()->nameLabel(CompareSide::right)->fullText(),
                 QStringLiteral("lab files: ") + shownFolder);
        frame->close();
        QVERIFY(QTest::qWaitFor([] { return comparisonFrames().isEmpty(); }, driveWait));
        browser->remotePanel()->upButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return !remote->isLoading() && rowNamed(browser->remotePanel()->rows(), name_); },
                                driveWait));

        // The file gone from the server while still listed.
        QVERIFY(QFile::remove(serverFile_));
        chooseFromRemoteMenu(browser, name_, QStringLiteral("Compare with Local File"));
        QCOMPARE(failureShown(browser),
                 QStringLiteral("Couldn't compare ") + name_ + QStringLiteral(": Path not found\nCheck the path."));

        // The server stopped: nothing answers on its port any more.
        QVERIFY(writeTestFile(serverFile_, "back\n"));
        relay_.reset();
        chooseFromRemoteMenu(browser, name_, QStringLiteral("Compare with Local File"));
        QCOMPARE(failureShown(browser),
                 QStringLiteral("Couldn't compare ") + name_ + QStringLiteral(": Could not connect"));
        QVERIFY(comparisonFrames().isEmpty());

        stepsDone_ = true;
    }

    std::optional<orveltest::Peer> sshd_;
    std::unique_ptr<orveltest::TcpRelay> relay_;
    QTemporaryDir local_;
    QUuid filesID_;
    QString name_;
    QString serverFile_;
    QString serverFolder_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(compare_remote_window_drive) {
    return orveltest::runQtestInHome<RemoteCompareWindowDriveTest>(argc, argv);
}

}  // namespace tst_remote_compare_window_drive

#include "tst_remote_compare_window_drive.moc"
