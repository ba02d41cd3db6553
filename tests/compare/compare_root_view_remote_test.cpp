// Remote snapshots of the sshd peer in real comparison windows, offscreen, behind a relay of each
// test's own: the downloaded side read-only (with a quoted, multi-line name and a link to a file
// outside the folder on the server), compared again from the server, swapped and replaced by a
// local item with its download deleted, a server gone on the rescan, and the window closed while
// comparing again.
#include "../connect/SshOpen.h"
#include "CompareTestFiles.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEditState.h"
#include "compare/RemoteCompare.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/CompareRootView.h"
#include "compare/ui/CompareSidesBar.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/CompareWindowTesting.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/FolderComparisonView.h"
#include "files/backends/RemoteFileBackend.h"
#include "support/Peers.h"
#include "support/TcpRelay.h"
#include "support/TestEnv.h"
#include "widgets/ui/text/MiddleElidedLabel.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPromise>
#include <QTest>
#include <QToolButton>
#include <QUuid>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include "support/QtestEntry.h"

namespace compare_root_view_remote_test {

namespace {

// A failed write ends the program at once, so the tests can call this without checking and never
// go on with half their files.
void put(const QString& path, const QByteArray& bytes) {
    if (!writeTestFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
}

// Hidden entries are listed as well, so a leftover under a dotted name is noticed. Without a
// scratch folder the result is a marker text, which makes a comparison with an empty list fail
// instead of passing for the wrong reason.
QStringList scratchEntries() {
    const auto scratch = CompareEngine::scratchFolder();
    return scratch ? QDir(*scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                   : QStringList{QStringLiteral("<no scratch folder>")};
}

// The exact wording shown to the user. It is expected on the right side at first and on the left
// after a swap, so both checks take it from here.
QString lockTip() {
    return QStringLiteral("A copy downloaded for this comparison. Changes can be copied out of it, not into it.");
}

// An unset property reads as an empty string, so a window without a title fails the comparison
// with the expected one.
QString titleOf(const CompareWindowFrame* frame) { return frame->property("compareTitle").toString(); }

}  // namespace

// The peer and the settings last for the whole run; init() gives each test its own relay and
// folders, and cleanup() takes them back. The "remote" folder lies on this machine, where the peer
// serves it, so a test changes the server by writing a local file.
class TestCompareRootViewRemote : public QObject {
    Q_OBJECT
private:
    // Filled once in initTestCase(), which fails when there is no peer. The code after it
    // therefore reads the value without checking.
    std::optional<orveltest::Peer> sshd_;
    // Connections to the peer go through here, which lets a test count them and take the server
    // away by destroying the relay.
    std::unique_ptr<orveltest::TcpRelay> relay_;
    std::unique_ptr<DefaultsSuite> suite_;
    // Root of the files the server offers. Its counterpart local_ holds items of the same names,
    // and snapshot() pairs the two by name.
    QString remote_;
    QString local_;
    // The mask found by init(), put back by cleanup(). Under 022 a file asked for with mode 0666
    // is made with 0644, so another user can read it.
    mode_t umask_ = 022;

    // Built afresh for each download, because the port belongs to the relay of the running test.
    // The address is the relay's, but the pinned key is the peer's own: the relay passes bytes on,
    // so the peer's key is the one that arrives.
    ConnectorRequest request() const {
        ConnectorRequest r;
        r.kind = ConnectionKind::sftp;
        r.fields.host = QStringLiteral("127.0.0.1");
        r.fields.port = relay_->port();
        r.fields.pinnedCertSHA256 =
            QString::fromLatin1(sshopen::hostKeyPin(QString::fromStdString(sshd_->get("host_ed25519"))));
        r.identity = QString::fromStdString(sshd_->get("user"));
        r.secret = QString::fromStdString(sshd_->get("password"));
        r.credentialType = CredentialType::usernamePassword;
        r.timeoutSeconds = 20;
        return r;
    }
    // The same text is given to the download as its display name, so the tests can expect it in
    // the side's label and in the window title.
    static QString display(const QString& remote) { return QStringLiteral("box: ") + remote; }
    // The snapshot of the remote item, compared with the local one of the same name.
    std::optional<CompareSession> snapshot(const QString& name, bool isFolder) const {
        // The local item is the left side and the download the right. The call returns a future,
        // and the wait below keeps the event loop turning until it ends.
        QFuture<RemoteCompare::SnapshotResult> made =
            RemoteCompare::snapshot(QUrl::fromLocalFile(local_ + '/' + name), remoteFileBackend(ConnectionKind::sftp),
                                    request(), remote_ + '/' + name, display(remote_ + '/' + name), isFolder);
        // A future can finish without a result, for example when it was cancelled, and result()
        // needs one to be there. A timeout ends the same way, with nothing returned.
        if (!QTest::qWaitFor([&] { return made.isFinished(); }, 60000) || made.resultCount() != 1) return std::nullopt;
        const RemoteCompare::SnapshotResult result = made.result();
        // The caller gets no reason for a missing session, so the message goes to the log, where
        // it explains the check that fails next.
        if (const auto* failure = std::get_if<RemoteCompare::Failure>(&result))
            qWarning("snapshot failed: %s", qPrintable(failure->message));
        if (const auto* session = std::get_if<CompareSession>(&result)) return *session;
        return std::nullopt;
    }
    // A remote folder "site" whose index differs from the local one's.
    std::optional<CompareSession> siteSnapshot() const {
        // The two index files differ, which gives the comparison one changed item. Other files a
        // test wants in the download must be written before this call.
        put(remote_ + "/site/index.html", "<p>two</p>\n");
        put(local_ + "/site/index.html", "<p>one</p>\n");
        return snapshot(QStringLiteral("site"), true);
    }
    // A comparison window on the session, as the file browser opens one.
    struct Shown {
        // None of these pointers owns anything. They hold until the window is closed and deletes
        // itself, so a test that closes it watches a QPointer instead.
        CompareWindowFrame* frame;
        CompareRootView* view;
        CompareSidesBar* bar;
    };
    static Shown show(const CompareSession& session) {
        CompareWindowFrame* frame = CompareWindow::openCompareWindow(session);
        return {frame, frame->rootView(), frame->rootView()->sidesBar()};
    }
    // Both conditions are needed: the model is also idle before any work starts, and a new
    // generation alone does not say that the work is over. A failed comparison does not raise the
    // generation, so waiting for the next one then times out and returns false.
    static bool settled(const CompareRootView* view, int generation) {
        return QTest::qWaitFor([&] { return !view->model()->working() && view->model()->generation() >= generation; },
                               60000);
    }
    // Every connection the relay made has ended.
    bool connectionsEnded(int count) const {
        // The total must match as well, so a connection nobody expected is caught even after it
        // has closed.
        return QTest::qWaitFor([&] { return relay_->connections() == count && relay_->openConnections() == 0; }, 30000);
    }

private Q_SLOTS:
    void initTestCase() {
        sshd_ = orveltest::peer("sshd");
        QVERIFY2(sshd_, "the sshd peer is not running");
        // The windows get a settings file inside the test home, put in place before a test opens
        // one.
        suite_ = std::make_unique<DefaultsSuite>(QString::fromStdString(orveltest::testHome()) + "/defaults.json");
        CompareWindowTesting::setSuite(suite_.get());
    }
    // Clears the pointer while the settings object still exists; it is destroyed later, together
    // with this test object.
    void cleanupTestCase() { CompareWindowTesting::setSuite(nullptr); }
    void init() {
        // A new relay starts its count at zero, so connectionsEnded() can expect the number of
        // downloads of one test.
        relay_ = std::make_unique<orveltest::TcpRelay>(sshd_->get("host"), sshd_->port());
        // The sshd user reads what the test makes.
        umask_ = ::umask(022);
        const QString id = QUuid::createUuid().toString(QUuid::Id128);
        // Process id and a fresh id together keep the folders of parallel runs and of successive
        // tests apart.
        remote_ = QStringLiteral("/tmp/orvel-crv-%1-%2").arg(getpid()).arg(id);
        QVERIFY(QDir().mkpath(remote_));
        ::chmod(QFile::encodeName(remote_).constData(), 0755);
        local_ = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/local-") + id;
        QVERIFY(QDir().mkpath(local_));
    }
    void cleanup() {
        // Windows go first, because they may still use the relay and the folders removed after
        // them. They disappear through the event loop, hence the retrying check below.
        for (CompareWindowFrame* frame : CompareWindow::openWindows()) frame->close();
        QTRY_VERIFY(CompareWindow::openWindows().isEmpty());
        relay_.reset();
        QDir(remote_).removeRecursively();
        QDir(local_).removeRecursively();
        ::umask(umask_);
        // Deletes copies that a failed test left behind, since later tests compare the whole
        // contents of the scratch folder.
        CompareEngine::removeTemporaryCopies([] {
            QStringList all;
            for (const QString& name : scratchEntries()) all.append(*CompareEngine::scratchFolder() + '/' + name);
            return all;
        }());
    }

    // The generation starts at 0 and rises with each new state on show: 1 after the rescan, 2
    // after the swap, 3 after the second rescan, 4 after the swap back, 5 after the replacement. A
    // step added in between shifts all numbers after it.
    void aDownloadedFolderIsComparedAgainSwappedAndReplaced() {
        put(remote_ + "/site/css/a.css", "a{}\n");
        // A name no shell would take unquoted, only on the server.
        const QString odd = QStringLiteral("say \"hi\" 'now'\nplease.txt");
        put(remote_ + "/site/" + odd, "odd\n");
        // Equal on both sides, so this file counts neither as changed nor as present on one side.
        put(local_ + "/site/css/a.css", "a{}\n");
        // A link on the server to a file outside the folder compared: deleting the copies must
        // never reach through it.
        const QString outside = remote_ + "/outside/keep.txt";
        put(outside, "keep\n");
        QVERIFY(QFile::link(outside, remote_ + "/site/kept.txt"));
        const std::optional<CompareSession> session = siteSnapshot();
        QVERIFY(session);
        // value(0) gives an empty string for an empty list, so a missing folder shows up in the
        // comparisons below instead of stopping the program.
        const QString first = session->temporaryRoots.value(0);
        const auto [frame, view, bar] = show(*session);
        const QString shown = display(remote_ + "/site");
        // The title joins the local item's bare name with the full display text of the remote one.
        // Once both sides are local it is made of two bare names.
        QCOMPARE(titleOf(frame), QStringLiteral("site \u2194 ") + shown);
        QVERIFY(!bar->lock(CompareSide::right)->isHidden());
        QVERIFY(bar->lock(CompareSide::left)->isHidden());
        QCOMPARE(bar->lock(CompareSide::right)->toolTip(), lockTip());
        QCOMPARE(bar->nameLabel(CompareSide::right)->fullText(), shown);
        QCOMPARE(bar->nameLabel(CompareSide::left)->fullText(), local_ + "/site");
        QVERIFY(view->folderView());
        const auto& folder = std::get<FolderComparison>(view->model()->session().mode);
        // The changed one is index.html. The two on the right alone are the oddly named file and
        // kept.txt, which were made on the server and not locally.
        QCOMPARE(folder.counts.changed, 1);
        QCOMPARE(folder.counts.onlyRight, 2);
        for (const QString& name : {odd, QStringLiteral("kept.txt")})
            QVERIFY(std::any_of(folder.items.cbegin(), folder.items.cend(), [&](const CompareItem& item) {
                return item.relativePath == name && item.status == CompareStatus::OnlyRight;
            }));
        // The name, with its quotes and line break, must reach the local disk unaltered, and the
        // contents with it.
        QCOMPARE(readTestFile(session->right + '/' + odd), QByteArray("odd\n"));
        // The copy is not a link any more, so deleting the download has no way to the file
        // outside. That file is read again after downloads are deleted below.
        QVERIFY(!QFileInfo(session->right + "/kept.txt").isSymLink());
        // The window keeps its own list of temporary folders. It must follow the session on show
        // through each step, so it is checked again after rescans, swaps and the replacement.
        QCOMPARE(frame->editState()->temporaryRoots, QStringList{first});

        // Compared again after a change on the server: a fresh download, the old one deleted.
        put(remote_ + "/site/index.html", "<p>three</p>\n");
        bar->rescanButton()->click();
        QVERIFY(settled(view, 1));
        QVERIFY(!view->model()->failure());
        const QString second = view->model()->session().temporaryRoots.value(0);
        // A rescan downloads into a folder of its own and does not write over the files on show,
        // so the two names must differ.
        QVERIFY(!second.isEmpty() && second != first);
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(readTestFile(outside), QByteArray("keep\n"));
        QCOMPARE(readTestFile(view->model()->session().right + "/index.html"), QByteArray("<p>three</p>\n"));
        QCOMPARE(frame->editState()->temporaryRoots, QStringList{second});
        // The fresh folder is the sole entry, so neither the old download nor a partial one is
        // left beside it.
        QCOMPARE(scratchEntries(), QStringList{QFileInfo(second).fileName()});
        QVERIFY(!bar->lock(CompareSide::right)->isHidden());
        QCOMPARE(bar->nameLabel(CompareSide::right)->fullText(), shown);
        QCOMPARE(titleOf(frame), QStringLiteral("site \u2194 ") + shown);
        QCOMPARE(std::get<FolderComparison>(view->model()->session().mode).counts.changed, 1);

        // Swapped: the lock and the name move to A, the copy and the title stay.
        bar->swapButton()->click();
        // A swap downloads nothing and is finished when click() returns, so the generation is read
        // without waiting. The rescans need settled().
        QCOMPARE(view->model()->generation(), 2);
        QVERIFY(!bar->lock(CompareSide::left)->isHidden());
        QVERIFY(bar->lock(CompareSide::right)->isHidden());
        QCOMPARE(bar->lock(CompareSide::left)->toolTip(), lockTip());
        QCOMPARE(bar->nameLabel(CompareSide::left)->fullText(), shown);
        // Swapping moves the copy to the other side without a new download, so the same folder
        // stays listed and on disk.
        QCOMPARE(frame->editState()->temporaryRoots, QStringList{second});
        QVERIFY(QFileInfo::exists(second));
        QCOMPARE(titleOf(frame), QStringLiteral("site \u2194 ") + shown);
        // Compared again while swapped: downloaded afresh, still on A.
        put(remote_ + "/site/index.html", "<p>four</p>\n");
        bar->rescanButton()->click();
        QVERIFY(settled(view, 3));
        const QString third = view->model()->session().temporaryRoots.value(0);
        QVERIFY(!third.isEmpty() && third != second);
        QVERIFY(!QFileInfo::exists(second));
        // The rescan of a swapped session has to put the download on the left. A folder is stored
        // as "snapshot" inside its temporary folder, whatever its name on the server.
        QCOMPARE(view->model()->session().left, third + "/snapshot");
        QCOMPARE(readTestFile(third + "/snapshot/index.html"), QByteArray("<p>four</p>\n"));
        QVERIFY(!bar->lock(CompareSide::left)->isHidden());
        QCOMPARE(bar->nameLabel(CompareSide::left)->fullText(), shown);
        // Brings the download back to the right, so the replacement below hits the downloaded
        // side.
        bar->swapButton()->click();
        QCOMPARE(view->model()->generation(), 4);

        // B replaced by a local folder: the download goes once the new comparison stands.
        put(local_ + "/mine/index.html", "<p>mine</p>\n");
        view->model()->replace(CompareSide::right, local_ + "/mine");
        // replace() returns before the new comparison is ready, and the old one is on show until
        // then. Deleting the download here already would take the files from under it.
        QVERIFY(QFileInfo::exists(third));
        QVERIFY(settled(view, 5));
        QVERIFY(!view->model()->failure());
        QVERIFY(!QFileInfo::exists(third));
        QCOMPARE(readTestFile(outside), QByteArray("keep\n"));
        QVERIFY(frame->editState()->temporaryRoots.isEmpty());
        QCOMPARE(scratchEntries(), QStringList());
        QVERIFY(bar->lock(CompareSide::right)->isHidden());
        QVERIFY(bar->lock(CompareSide::left)->isHidden());
        QCOMPARE(bar->nameLabel(CompareSide::right)->fullText(), local_ + "/mine");
        QCOMPARE(bar->nameLabel(CompareSide::left)->fullText(), local_ + "/site");
        QCOMPARE(titleOf(frame), QStringLiteral("site \u2194 mine"));
        // The rescan and the label belonged to the remote pair. Kept after the replacement, they
        // would bring back or name a side that is no longer there.
        QVERIFY(!view->model()->session().rescan);
        QVERIFY(!view->model()->session().label);
        // Three downloads, each through a session of its own that has ended.
        QVERIFY(connectionsEnded(3));
    }

    // The same replacement for a single file, where the window shows a file view. The new side is
    // local, so the one connection is that of the first download.
    void aDownloadedFileReplacedByALocalFile() {
        put(remote_ + "/notes.txt", "one\ntwo\n");
        put(local_ + "/notes.txt", "one\nTWO\n");
        put(local_ + "/other.txt", "other\n");
        const std::optional<CompareSession> session = snapshot(QStringLiteral("notes.txt"), false);
        QVERIFY(session);
        const QString copy = session->temporaryRoots.value(0);
        const auto [frame, view, bar] = show(*session);
        QVERIFY(view->fileView());
        // A file keeps its own name inside the temporary folder, unlike a folder.
        QCOMPARE(view->model()->session().right, copy + "/notes.txt");
        QVERIFY(!bar->lock(CompareSide::right)->isHidden());
        QCOMPARE(bar->nameLabel(CompareSide::right)->fullText(), display(remote_ + "/notes.txt"));
        // Turns null when the view is deleted, which lets the test tell a new view from the old
        // one filled again.
        const QPointer<FileComparisonView> before = view->fileView();

        view->model()->replace(CompareSide::right, local_ + "/other.txt");
        QVERIFY(QFileInfo::exists(copy));
        QVERIFY(settled(view, 1));
        QVERIFY(!view->model()->failure());
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(scratchEntries(), QStringList());
        QVERIFY(frame->editState()->temporaryRoots.isEmpty());
        QVERIFY(bar->lock(CompareSide::right)->isHidden());
        QCOMPARE(bar->nameLabel(CompareSide::right)->fullText(), local_ + "/other.txt");
        QCOMPARE(bar->nameLabel(CompareSide::left)->fullText(), local_ + "/notes.txt");
        QCOMPARE(titleOf(frame), QStringLiteral("notes.txt \u2194 other.txt"));
        QVERIFY(!view->model()->session().label);
        // The old view may go in a later turn of the event loop, so the check is repeated until it
        // has.
        QTRY_VERIFY(before.isNull());
        QVERIFY(view->fileView());
        QVERIFY(connectionsEnded(1));
    }

    void aServerGoneOnTheRescanKeepsTheComparison() {
        const std::optional<CompareSession> session = siteSnapshot();
        QVERIFY(session);
        const QString copy = session->temporaryRoots.value(0);
        const auto [frame, view, bar] = show(*session);
        // The first download must be over before the relay goes, so that the loss strikes the
        // rescan alone.
        QVERIFY(connectionsEnded(1));
        // Nothing listens on the port the comparison connects to any more.
        relay_.reset();
        bar->rescanButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(view->failureAlert(), 60000);
        QCOMPARE(view->failureAlert()->text(), QStringLiteral("Couldn't compare again"));
        QCOMPARE(view->failureAlert()->informativeText(), QStringLiteral("One of the two sides could not be read."));
        // No new comparison came about, so the generation stays at 0, and the button is enabled
        // again for another try.
        QCOMPARE(view->model()->generation(), 0);
        QVERIFY(!view->model()->working());
        QVERIFY(bar->rescanButton()->isEnabled());
        // The session, the window's list and the files on disk must all still name the first copy;
        // losing one of them would leave a comparison without its files or files nobody deletes.
        QCOMPARE(view->model()->session().temporaryRoots, QStringList{copy});
        QCOMPARE(frame->editState()->temporaryRoots, QStringList{copy});
        QCOMPARE(readTestFile(copy + "/snapshot/index.html"), QByteArray("<p>two</p>\n"));
        // The failed download left nothing beside the copy on show.
        QCOMPARE(scratchEntries(), QStringList{QFileInfo(copy).fileName()});
        QVERIFY(!bar->lock(CompareSide::right)->isHidden());
        // The failed attempt must not use up the rescan, or the button would have nothing left to
        // call.
        QVERIFY(view->model()->session().rescan);
        // Dismissing the alert has to clear the failure in the model too, not just hide the
        // message.
        QTest::keyClick(view->failureAlert(), Qt::Key_Escape);
        QTRY_VERIFY(!view->model()->failure());
    }

    // Two moments of closing are covered: while a download is still running, and after the answer
    // has been given but before the window has taken it.
    void closingTheWindowWhileComparingAgainLeavesNoCopy() {
        const std::optional<CompareSession> session = siteSnapshot();
        QVERIFY(session);
        const auto [frame, view, bar] = show(*session);
        // The window deletes itself after closing and the plain pointer is then no longer valid,
        // so the end is seen through this guard.
        const QPointer<CompareWindowFrame> guard(frame);
        bar->rescanButton()->click();
        // Makes sure that the window closes during the rescan; with the work already done the test
        // would pass without trying anything.
        QVERIFY(view->model()->working());
        frame->close();
        QTRY_VERIFY(guard.isNull());
        // The download still running when the window went is deleted once it ends.
        QVERIFY(connectionsEnded(2));
        // The copy is removed some time after its connection has ended, so the empty folder is
        // waited for.
        QTRY_COMPARE_WITH_TIMEOUT(scratchEntries(), QStringList(), 20000);

        // A rescan whose answer is on its way as the window closes: it is not shown, and its copy goes.
        auto promise = std::make_shared<QPromise<std::optional<CompareSession>>>();
        put(local_ + "/a.txt", "a\n");
        put(local_ + "/b.txt", "b\n");
        auto built = CompareEngine::session(local_ + "/a.txt", local_ + "/b.txt");
        QVERIFY(std::holds_alternative<CompareSession>(built));
        CompareSession held = std::get<CompareSession>(built);
        // The rescan stays open until the test answers it. QPromise can be moved but not copied,
        // so the lambda and the test share one through a pointer.
        held.rescan = [promise] {
            promise->start();
            return promise->future();
        };
        const Shown other = show(held);
        const QPointer<CompareWindowFrame> otherGuard(other.frame);
        other.bar->rescanButton()->click();
        // Made after the click, this copy plays the fresh download that the rescan would deliver.
        const auto fresh = CompareEngine::temporaryCopy(local_ + "/b.txt");
        // The first alternative holds the path of the copy. It is checked here because std::get<0>
        // below would throw on the other one.
        QCOMPARE(fresh.index(), size_t(0));
        CompareSession answer = std::get<CompareSession>(built);
        answer.right = std::get<0>(fresh);
        // The root is the folder around the copy, not the file, so deleting it leaves no empty
        // folder behind.
        answer.temporaryRoots = {QFileInfo(std::get<0>(fresh)).absolutePath()};
        // Answer, finish and close follow one another without a turn of the event loop in this
        // test, which keeps the answer undelivered as the window closes.
        promise->addResult(std::optional<CompareSession>(answer));
        promise->finish();
        other.frame->close();
        QTRY_VERIFY(otherGuard.isNull());
        // No retry here: by the time the window is gone, the copy it never showed must be gone
        // too.
        QCOMPARE(scratchEntries(), QStringList());
    }
};

ORVEL_QTEST_ENTRY(compare_root_view_remote) { return orveltest::runQtestInHome<TestCompareRootViewRemote>(argc, argv); }

}  // namespace compare_root_view_remote_test

#include "compare_root_view_remote_test.moc"
