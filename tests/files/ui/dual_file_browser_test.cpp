// The file-store tab over sshd: the drawer's presence, the splitter's minimums, the editor page,
// what lists both sides again (counted on the real SFTP backend), the demonstration jobs and the
// documents opened from either panel.

#include "../browser/RemotePanelPeers.h"

#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "files/browser/LocalChangeCenter.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteChangeCenter.h"
#include "files/transfers/TransferCenter.h"
#include "files/transfers/TransferJob.h"
#include "files/ui/DualFileBrowser.h"
#include "files/ui/LocalPanel.h"
#include "files/ui/RemotePanel.h"
#include "files/ui/RemotePanelDialogs.h"
#include "files/ui/TransferDrawer.h"
#include "shell/QuitCheck.h"
#include "shell/UIState.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QScopeGuard>

#include <pwd.h>

namespace dual_file_browser_test {

using namespace panelpeers;
using State = TransferJob::State;

void dualBrowserWrite(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

class DualFileBrowserTest : public PanelPeerFixture {
protected:
    void SetUp() override {
        PanelPeerFixture::SetUp();
        counting = wrap(ConnectionKind::sftp);
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("appgroup.json")));
        localRoot = dir.filePath(QStringLiteral("local"));
        ASSERT_TRUE(QDir().mkpath(localRoot + QStringLiteral("/sub")));
        dualBrowserWrite(localRoot + QStringLiteral("/notes.txt"), "hello");
        ConnectionFields f;
        f.host = peerText(sshd, "host");
        f.port = sshd.port();
        f.pinnedCertSHA256 = hostKeyPin(peerText(sshd, "host_ed25519"));
        connection = stored(ConnectionKind::sftp, QStringLiteral("files"), f, peerText(sshd, "user"),
                            peerText(sshd, "password"));
        browserModel = dynamic_cast<FileBrowserModel*>(ui.fileBrowserModel(*connection));
        ASSERT_TRUE(browserModel);
        browserModel->local()->setRoot(QUrl::fromLocalFile(localRoot), false);
        session = dynamic_cast<EditorSession*>(ui.editorSession(*connection));
        ASSERT_TRUE(session);
    }
    void TearDown() override {
        view.reset();
        DocumentViewSlots::install({});
        qunsetenv("ORVEL_TRANSFER_DEMO");
        drain(100);
        PanelPeerFixture::TearDown();
    }

    DualFileBrowser& show(int width = 1000) {
        view = std::make_unique<DualFileBrowser>(*connection, ui, *suite);
        view->resize(width, 600);
        view->show();
        return *view;
    }
    // The remote side listed its folder and nothing loads.
    bool remoteListed() {
        RemotePanelModel* p = view->remotePanel()->panelModel();
        return settle([&] { return !p->isLoading() && browserModel->remoteLoadedPath().has_value(); }, 60000);
    }
    // A job whose work the test completes; `blocked` queues one without work, which stays queued.
    TransferJob* add(const QString& name, transfertest::HandWork* work) {
        TransferJob::Setup setup;
        setup.name = name;
        setup.destinationUrl = QUrl::fromLocalFile(QStringLiteral("/nonexistent/orvel-test/") + name);
        auto* job = new TransferJob(std::move(setup));
        browserModel->transfers()->queue(job, work ? work->work() : TransferCenter::Work(),
                                         std::make_shared<TransferInterrupt>());
        return job;
    }

    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    std::shared_ptr<CountingBackend> counting;
    std::unique_ptr<DefaultsSuite> suite;
    QString localRoot;
    UIState ui;
    Connection* connection = nullptr;
    FileBrowserModel* browserModel = nullptr;
    EditorSession* session = nullptr;
    std::unique_ptr<DualFileBrowser> view;
};

TEST_F(DualFileBrowserTest, DrawerSplitterAndTheEditorPage) {
    DualFileBrowser& v = show(700);
    ASSERT_TRUE(remoteListed());
    EXPECT_EQ(v.model(), browserModel);
    // No jobs: no drawer; the first queued job brings it, clearing the last finished one takes it.
    EXPECT_FALSE(v.drawer()->isVisible());
    transfertest::HandWork work;
    TransferJob* job = add(QStringLiteral("a.bin"), &work);
    EXPECT_TRUE(v.drawer()->isVisible());
    work.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return job->state() == State::done; }));
    EXPECT_TRUE(v.drawer()->isVisible());
    v.drawer()->clearButton()->click();
    EXPECT_FALSE(v.drawer()->isVisible());

    // The divider dragged to either end stops at the panels' minimums.
    for (const QList<int>& sizes : {QList<int>{0, 700}, QList<int>{700, 0}}) {
        v.splitter()->setSizes(sizes);
        EXPECT_GE(v.localPanel()->width(), DualFileBrowser::localMinimumWidth);
        EXPECT_GE(v.remotePanel()->width(), DualFileBrowser::remoteMinimumWidth);
    }

    // An id naming no document shows the browser.
    session->setActiveDocumentID(QUuid::createUuid());
    EXPECT_EQ(v.body()->currentWidget(), v.browser());
    // A document without an editor pane registered: the stand-in names it, its bridge is stored.
    v.editLocal(QUrl::fromLocalFile(localRoot + QStringLiteral("/notes.txt")));
    ASSERT_EQ(session->documents().size(), 1);
    const QUuid id = session->documents().first()->id();
    EXPECT_EQ(session->activeDocumentID(), id);
    ASSERT_TRUE(v.editorPane());
    EXPECT_EQ(v.body()->currentWidget(), v.editorPane());
    EXPECT_TRUE(session->bridge(id));
    QStringList texts;
    for (const QLabel* l : v.editorPane()->findChildren<QLabel*>()) texts.append(l->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("notes.txt"), DualFileBrowser::editorStandInText()}));
    session->setActiveDocumentID(std::nullopt);
    EXPECT_EQ(v.body()->currentWidget(), v.browser());

    // With a pane registered, it gets the stored bridge.
    std::shared_ptr<EditorViewBridge> given;
    DocumentViewSlots slots;
    slots.editorPane = [&](EditorSession&, const QUuid&, std::shared_ptr<EditorViewBridge> bridge,
                           UIState*) -> QWidget* {
        given = bridge;
        return new QWidget;
    };
    DocumentViewSlots::install(slots);
    session->setActiveDocumentID(id);
    EXPECT_EQ(v.body()->currentWidget(), v.editorPane());
    EXPECT_EQ(given, session->bridge(id));
}

// Each event lists the local side and the remote side as the table says, counted on the real
// backend's listings and the local side's applied listings.
TEST_F(DualFileBrowserTest, WhatListsEachSideAgain) {
    DualFileBrowser& v = show();
    ASSERT_TRUE(remoteListed());
    ASSERT_TRUE(settle([&] { return browserModel->local()->currentURL().has_value(); }));
    drain(200);
    QSignalSpy localLists(browserModel->local(), &LocalFolderAccess::listingApplied);
    const QString linkToLocal = dir.filePath(QStringLiteral("link-to-local"));
    ASSERT_TRUE(QFile::link(localRoot, linkToLocal));

    struct Event {
        const char* name;
        std::function<void()> run;
        int local;
        int remote;
    };
    transfertest::HandWork done, failing;
    TransferJob* finishing = nullptr;
    TransferJob* failed = nullptr;
    const QList<Event> events = {
        {"a job ends done",
         [&] {
             finishing = add(QStringLiteral("done.bin"), &done);
             done.complete(std::nullopt);
             ASSERT_TRUE(settle([&] { return finishing->state() == State::done; }));
         },
         1, 1},
        {"a job ends failed",
         [&] {
             failed = add(QStringLiteral("failed.bin"), &failing);
             failing.complete(QStringLiteral("Permission denied"));
             ASSERT_TRUE(settle([&] { return failed->state() == State::failed; }));
         },
         1, 1},
        {"Clear in the drawer", [&] { v.drawer()->clearButton()->click(); }, 1, 1},
        {"a remote change for this connection",
         [&] { RemoteChangeCenter::shared().schedule(connection->id(), QStringLiteral("/x")); }, 0, 1},
        {"a remote change for another connection",
         [&] {
             const QUuid other = QUuid::createUuid();
             RemoteChangeCenter::shared().schedule(other, QStringLiteral("/x"));
         },
         0, 0},
        {"a remote change without a connection",
         [&] { Q_EMIT RemoteChangeCenter::shared().remoteDidChange(QUuid(), {}); }, 0, 0},
        {"a local change of the current folder through a link",
         [&] { LocalChangeCenter::shared().schedule(LocalChangeCenter::normalizedDirectory(linkToLocal)); }, 1, 0},
        {"a local change of another folder",
         [&] {
             LocalChangeCenter::shared().schedule(
                 LocalChangeCenter::normalizedDirectory(localRoot + QStringLiteral("/sub")));
         },
         0, 0},
    };
    for (const Event& e : events) {
        SCOPED_TRACE(e.name);
        localLists.clear();
        const int listsBefore = counting->lists;
        const int tokenBefore = v.completedTransfers();
        e.run();
        // Change reports go out after their debounce, listings through the worker pool; a stray
        // one would arrive within this wait.
        ASSERT_TRUE(settle([&] { return localLists.count() >= e.local && counting->lists - listsBefore >= e.remote; }));
        drain(LocalChangeCenter::debounceMs + 400);
        ASSERT_TRUE(settle([&] { return !v.remotePanel()->panelModel()->isLoading(); }, 60000));
        EXPECT_EQ(localLists.count(), e.local);
        EXPECT_EQ(counting->lists - listsBefore, e.remote);
        EXPECT_EQ(v.completedTransfers() - tokenBefore, e.remote);
    }

    // While the remote side shows an error, a finished job lists only the local side.
    browserModel->setRemoteStack({Crumb{QStringLiteral("gone"), QStringLiteral("/nonexistent-orvel-folder")}});
    v.remotePanel()->reload();
    ASSERT_TRUE(settle([&] { return v.remotePanel()->panelModel()->errorMessage().has_value(); }, 60000));
    localLists.clear();
    const int listsBefore = counting->lists;
    transfertest::HandWork late;
    TransferJob* lateJob = add(QStringLiteral("late.bin"), &late);
    late.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return lateJob->state() == State::done; }));
    drain(300);
    EXPECT_EQ(localLists.count(), 1);
    EXPECT_EQ(counting->lists - listsBefore, 0);
}

TEST_F(DualFileBrowserTest, DemonstrationJobsOnEveryAppearance) {
    qputenv("ORVEL_TRANSFER_DEMO", "");
    TransferCenter* queue = browserModel->transfers();
    const auto names = [&] {
        QStringList out;
        for (const TransferJob* j : queue->jobs()) out.append(j->name());
        return out;
    };
    const QStringList demo = {QStringLiteral("actors.csv"), QStringLiteral("2026.196.app.zip"),
                              QStringLiteral("CHANGELOG.md")};
    show();
    EXPECT_EQ(names(), demo);
    EXPECT_TRUE(view->drawer()->isVisible());
    queue->cancel(queue->jobs().at(0)->id());
    ASSERT_EQ(queue->jobs().size(), 2);
    // Away and back: a new view, and the three jobs again.
    view.reset();
    show();
    EXPECT_EQ(names(), demo);

    // A real job waits behind the demonstration's queued row until that row is cancelled.
    transfertest::HandWork work;
    TransferJob* real = add(QStringLiteral("real.bin"), &work);
    drain(200);
    EXPECT_EQ(*work.starts, 0);
    EXPECT_EQ(real->state(), State::queued);
    EXPECT_EQ(ui.runningTransferCount(), 3);
    queue->cancel(queue->jobs().at(1)->id());
    ASSERT_TRUE(settle([&] { return *work.starts == 1; }));
    work.complete(std::nullopt);
    ASSERT_TRUE(settle([&] { return real->state() == State::done; }));
    // The running and the queued demonstration jobs are what quitting asks about.
    view.reset();
    show();
    EXPECT_EQ(ui.runningTransferCount(), 2);
    EXPECT_TRUE(QuitCheck::informativeText(ui.unsavedDocumentCount(), ui.runningTransferCount())
                    .startsWith(QStringLiteral("2 transfers are still running.")));
}

TEST_F(DualFileBrowserTest, EditingFromEitherPanel) {
    DualFileBrowser& v = show();
    ASSERT_TRUE(remoteListed());
    ASSERT_TRUE(settle([&] { return browserModel->local()->accessedURL().has_value(); }));

    // A local file: a document of the session with the local side's scope.
    Q_EMIT v.localPanel()->editRequested(QUrl::fromLocalFile(localRoot + QStringLiteral("/notes.txt")));
    ASSERT_EQ(session->documents().size(), 1);
    const auto* local = dynamic_cast<const LocalDocumentBackend*>(&session->documents().first()->backend());
    ASSERT_TRUE(local);
    EXPECT_EQ(local->scopeRoot(), browserModel->local()->accessedURL());
    EXPECT_EQ(session->activeDocumentID(), session->documents().first()->id());
    session->setActiveDocumentID(std::nullopt);

    // A remote row through the document factory, with its listed size: too large to edit, so the
    // file is never read.
    RemoteRow big;
    big.name = QStringLiteral("big.log");
    big.path = QStringLiteral("/srv/big.log");
    big.size = qint64(3) * 1024 * 1024 * 1024;
    Q_EMIT v.remotePanel()->editRequested(big);
    ASSERT_EQ(session->documents().size(), 2);
    const std::shared_ptr<EditorDocument> remote = session->documents().last();
    EXPECT_EQ(remote->identity().provider, DocumentProvider::sftp);
    EXPECT_EQ(remote->identity().path, big.path);
    const DocumentLoadState state = remote->loadState();
    ASSERT_TRUE(state.error);
    EXPECT_TRUE(state.error->message.contains(QStringLiteral("too large to edit here")))
        << state.error->message.toStdString();

    // A folder row opens nothing.
    RemoteRow folder;
    folder.name = QStringLiteral("logs");
    folder.path = QStringLiteral("/srv/logs");
    folder.isDirectory = true;
    Q_EMIT v.remotePanel()->editRequested(folder);
    EXPECT_EQ(session->documents().size(), 2);

    // Download with no local folder queues nothing.
    browserModel->local()->setCurrentURL(std::nullopt);
    RemoteDragItem item;
    item.path = QStringLiteral("/srv/a.txt");
    item.name = QStringLiteral("a.txt");
    item.connectionID = connection->id();
    Q_EMIT v.remotePanel()->downloadRequested({item});
    drain(300);
    EXPECT_TRUE(browserModel->transfers()->jobs().isEmpty());

    // A connection of a kind without remote documents opens nothing.
    Connection* postgres =
        stored(ConnectionKind::postgres, QStringLiteral("db"), ConnectionFields(), std::nullopt, QString());
    DualFileBrowser other(*postgres, ui, *suite);
    RemoteRow file;
    file.name = QStringLiteral("a.txt");
    file.path = QStringLiteral("/a.txt");
    Q_EMIT other.remotePanel()->editRequested(file);
    EXPECT_TRUE(dynamic_cast<EditorSession*>(ui.editorSession(*postgres))->documents().isEmpty());
}

// Closing the tab while a download runs: the job's session is aborted and closed, and nothing of
// the file is left in the local folder.
TEST_F(DualFileBrowserTest, ClosingTheTabCancelsARunningDownload) {
    const passwd* pw = ::getpwnam(peerText(sshd, "user").toLocal8Bit().constData());
    ASSERT_TRUE(pw);
    const QString name =
        QStringLiteral("orvel-big-") + QUuid::createUuid().toString(QUuid::Id128).left(10) + QStringLiteral(".bin");
    const QString onServer = QString::fromLocal8Bit(pw->pw_dir) + u'/' + name;
    {
        QFile big(onServer);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(1) << 30));
    }
    const auto removeBig = qScopeGuard([&] { QFile::remove(onServer); });
    ASSERT_TRUE(ui.openTab(*connection));
    DualFileBrowser& v = show();
    ASSERT_TRUE(remoteListed());
    const QStringList before = QDir(localRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    RemoteDragItem item;
    item.path = onServer;
    item.name = name;
    item.size = qint64(1) << 30;
    item.connectionID = connection->id();
    v.downloadInto({item}, QUrl::fromLocalFile(localRoot));
    TransferCenter* queue = browserModel->transfers();
    ASSERT_TRUE(settle(
        [&] {
            return queue->jobs().size() == 1 && queue->jobs().first()->state() == State::running &&
                   queue->jobs().first()->transferred() > 0;
        },
        60000));
    const qsizetype callsBefore = counting->calls().size();
    ui.closeTab(connection->id());
    connection = nullptr;
    ASSERT_TRUE(settle(
        [&] {
            const QStringList after = counting->calls().mid(callsBefore);
            return after.contains(QStringLiteral("abort")) &&
                   after.lastIndexOf(QStringLiteral("close")) > after.indexOf(QStringLiteral("abort"));
        },
        60000))
        << counting->calls().mid(callsBefore).join(u',').toStdString();
    drain(500);
    EXPECT_EQ(QDir(localRoot).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

}  // namespace dual_file_browser_test
