// The file-browser and editor verbs through the real control socket of the app started as
// OrvelApp::run starts it, offscreen: `orvel ui.browser.cd` moves the remote panel that the main
// window shows on the sshd peer and answers its entries, `orvel ui.editor.open` opens the file
// in that tab's editor, and `orvel ui.local.cd ~/.ssh` is refused by the local-folder boundary;
// `orvel ui.compare.open --wait true` returns once the test closes the compare window beside the
// main window, `orvel ui.screenshot` writes the main window's picture, and the official MCP
// client's orvel_diff opens a comparison and gets its report at once.
#include "window_verbs_drive.h"

#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/approvals/PanelFolderPolicy.h"
#include "automation/verbs/window/UIWindowVerbs.h"
#include "compare/ui/CompareWindow.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "support/Peers.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest>
#include "support/QtestEntry.h"

#include <chrono>
#include <future>
#include <utility>

#include <pwd.h>
#include <sys/stat.h>

namespace tst_panel_verbs_drive {

using namespace window_verbs_drive;

// initTestCase prepares a remote folder and a stored connection to the peer. steps() then covers
// the panel and editor verbs and hands over to windowSteps() for the compare window, the
// screenshot and the agent's diff.
class PanelVerbsDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
        port_ = enableEndpoints();
        // The peer is looked up here and not in a member initialiser, so a missing one is met
        // inside the test run.
        sshd_.emplace(orveltest::requirePeer("sshd"));
        // A folder of the test's own in the login user's home, one file in it.
        const passwd* pw = ::getpwnam("tester");
        QVERIFY(pw);
        // getpwnam returns a pointer to storage that a later call may overwrite, so the home path
        // is copied into folder_ right away.
        folder_ = QString::fromLocal8Bit(pw->pw_dir) + QStringLiteral("/orvel-drive-") +
                  QUuid::createUuid().toString(QUuid::Id128).left(10);
        // The mode passed to chmod next is not cut down by the umask. 0755 on the folder and 0644
        // on the file let the login user enter and read even if the test runs as someone else.
        QVERIFY(QDir().mkpath(folder_));
        ::chmod(QFile::encodeName(folder_).constData(), 0755);
        QFile file(folder_ + QStringLiteral("/seen.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("seen\n");
        // Closing flushes the five bytes, so the file is complete before its mode is set and the
        // server reads it.
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), 0644);

        OrvelStore::OpenedStore store = orveltest::openDriveLibrary();
        QVERIFY(store.container && !store.container->isInMemory());
        ModelContext* context = store.container->mainContext();
        Connection* srv = orveltest::addPeerConnection(context, *sshd_, ConnectionKind::sftp, QStringLiteral("srv"),
                                                       QString::fromStdString(sshd_->get("host")), sshd_->port());
        QVERIFY(srv);
        // Only the ID outlives this function. The pointer belongs to the store released below, and
        // steps() finds the app's own object by this ID.
        srvID_ = srv->id();
        QVERIFY(!context->save());
        store.container.reset();
    }
    void cleanupTestCase() { QDir(folder_).removeRecursively(); }

    void theVerbsDriveTheWindowsPanelsAndEditor() {
        const orveltest::DriveRun run = orveltest::runDrive(this, [this] { steps(); });
        QCOMPARE(run.status, 0);
        QVERIFY(run.stepsReturned);
        QVERIFY(stepsDone_);
    }

private:
    void steps() {
        ContentView* window = orveltest::shownDriveMainWindow(driveWait);
        QVERIFY(window);
        QVERIFY(QTest::qWaitFor(socketUp, driveWait));
        // Checked before any folder verb runs, so that the refusal further down is tested with the
        // policy in place.
        QVERIFY(PanelFolderPolicy::isInstalled());
        UIState& ui = *window->tabFocusState();
        UIAutomationCenter& center = UIAutomationCenter::shared();

        Json reply =
            orvel(tool_, {QStringLiteral("ui.tab.open"), QStringLiteral("--connection"), QStringLiteral("srv")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        // The window's own remote panel lists its first folder.
        QVERIFY(QTest::qWaitFor([&] { return center.remoteBrowsers.contains(srvID_); }, driveWait));

        // Sent only after the panel has registered itself under srvID_, since the next check reads
        // that same entry.
        reply = orvel(tool_, {QStringLiteral("ui.browser.cd"), QStringLiteral("--connection"), QStringLiteral("srv"),
                              QStringLiteral("--path"), folder_});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        // Compares the reply with the panel's own directory, so the verb's answer and the window
        // have to agree.
        QCOMPARE(QString::fromStdString(reply.value("path", "")), center.remoteBrowsers.value(srvID_).directory);
        // The folder is new and holds one file, so a count of 1 also shows that no entries for the
        // folder itself or its parent are reported.
        QVERIFY2(reply.contains("entries") && reply["entries"].size() == 1, reply.dump().c_str());
        QCOMPARE(reply["entries"][0].value("name", ""), std::string("seen.txt"));

        const QString file = folder_ + QStringLiteral("/seen.txt");
        reply = orvel(tool_, {QStringLiteral("ui.editor.open"), QStringLiteral("--connection"), QStringLiteral("srv"),
                              QStringLiteral("--path"), file});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        Connection* srv = ui.activeConnection();
        QVERIFY(srv && srv->id() == srvID_);
        auto* session = dynamic_cast<EditorSession*>(ui.editorSession(*srv));
        QVERIFY(session);
        // The count comes first because first() on an empty list is not allowed.
        QCOMPARE(session->documents().size(), 1);
        QCOMPARE(session->documents().first()->identity().path, file);
        QCOMPARE(session->activeDocumentID(), std::optional<QUuid>(session->documents().first()->id()));
        // The document is listed before its text has arrived from the server, so being open and
        // being ready are checked separately.
        QVERIFY(QTest::qWaitFor(
            [&] { return session->documents().first()->loadState().kind == DocumentLoadState::Kind::ready; },
            driveWait));

        // The credentials folder: refused, whatever the panel's root.
        reply = orvel(tool_, {QStringLiteral("ui.local.cd"), QStringLiteral("--connection"), QStringLiteral("srv"),
                              QStringLiteral("--path"), QStringLiteral("~/.ssh")});
        // The default of true makes a reply without an ok field fail, so silence is not taken for
        // a refusal.
        QVERIFY2(!reply.value("ok", true), reply.dump().c_str());
        QVERIFY2(reply.value("error", "").rfind("ui.local.cd refused: ", 0) == 0, reply.dump().c_str());
        windowSteps(window);
        // A failed check in windowSteps() returns only from that method. Without this line
        // stepsDone_ would be set all the same.
        if (QTest::currentTestFailed()) return;
        stepsDone_ = true;
    }

    // Builds a new list on each call. Hidden frames are left out, because a closed window may
    // still exist as a top-level widget for a while.
    static QList<CompareWindowFrame*> compareWindows() {
        QList<CompareWindowFrame*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* frame = qobject_cast<CompareWindowFrame*>(w); frame && frame->isVisible()) out.append(frame);
        return out;
    }

    // The compare and window verbs through the socket and the official MCP client.
    void windowSteps(ContentView* window) {
        const QString home = qEnvironmentVariable("HOME");
        const QString left = home + QStringLiteral("/left.txt");
        const QString right = home + QStringLiteral("/right.txt");
        // One line in each file, l against r, which is where the single changed line in the report
        // comes from. Each file is closed by its destructor at the end of the pass.
        for (const auto& [path, text] : {std::pair{left, QByteArray("l\n")}, std::pair{right, QByteArray("r\n")}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(text);
        }
        // Waits until the test closes the window it opened.
        auto out = std::async(std::launch::async, [&] {
            // The tool blocks until the compare window closes, and only this test's main thread
            // can close it, so the call needs its own thread. A deferred launch would run inside
            // get() and never finish.
            return socket_client_tools::runWithInput({tool_, QStringLiteral("ui.compare.open"),
                                                      QStringLiteral("--left"), left, QStringLiteral("--right"), right,
                                                      QStringLiteral("--wait"), QStringLiteral("true")},
                                                     {});
        });
        bool closed = false;
        bool answeredEarly = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Repeated on each poll, because the request comes from a separate process at a
                // moment this loop cannot know.
                allowAskingPrograms();
                if (!closed && !compareWindows().isEmpty()) {
                    // Sampled just before the close. Afterwards a ready answer would prove nothing
                    // about --wait.
                    answeredEarly = out.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
                    compareWindows().first()->close();
                    closed = true;
                }
                // A wait of zero only asks whether the answer is there, so the event loop keeps
                // turning.
                return out.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
            },
            120000));
        // An answer that came without a window would also end the wait above; this tells the two
        // apart.
        QVERIFY(closed);
        QVERIFY2(!answeredEarly, "answered before the window closed");
        Json reply = parsedJson(out.get().trimmed());
        QVERIFY2(reply.value("closed", false) && reply.value("changedLines", 0) == 1, reply.dump().c_str());

        reply = orvel(tool_, {QStringLiteral("ui.screenshot")});
        QVERIFY2(reply.value("ok", false), reply.dump().c_str());
        const QString picture = UIWindowVerbs::defaultCaptureFolder() + QStringLiteral("/orvel-window.png");
        QCOMPARE(QString::fromStdString(reply.value("path", "")), picture);
        // A missing or unreadable file loads as a null image of size 0 by 0, so this also proves
        // that the picture was written. Only the dimensions are compared, so a repaint between the
        // two grabs does no harm.
        QCOMPARE(QImage(picture).size(), window->grab().toImage().size());

        // The agent's files lie in a folder the person allowed.
        QVERIFY(LocalFolderPolicy::addLocalRootAlsoAllowed(appGroupDefaults(), home));
        QVERIFY(QTest::qWaitFor([&] { return !mcpToken().isEmpty(); }, driveWait));
        // No wait is asked for here, so the reply has to come while the window is still open: it
        // carries no closed field, and a visible frame is found below.
        const Json seen =
            mcpCalls(port_, mcpToken(),
                     Json::array({{{"name", "orvel_diff"},
                                   {"arguments", {{"left", left.toStdString()}, {"right", right.toStdString()}}}}}));
        QVERIFY2(seen.is_object() && seen.contains("results") && seen["results"].size() == 1, seen.dump().c_str());
        const Json diff = seen["results"][0]["reply"];
        QVERIFY2(diff.value("ok", false) && diff.value("mode", "") == "file" && !diff.contains("closed"),
                 seen.dump().c_str());
        QVERIFY(!compareWindows().isEmpty());
        // The loop walks its own list, so closing a frame does not disturb it.
        for (CompareWindowFrame* w : compareWindows()) w->close();
    }

    const QString tool_ = QStringLiteral(ORVEL_CLI_BINARY);
    int port_ = 0;
    // Optional because the peer is known only once initTestCase has run.
    std::optional<orveltest::Peer> sshd_;
    QString folder_;
    QUuid srvID_;
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(automation_panel_verbs_drive) { return orveltest::runQtestInHome<PanelVerbsDriveTest>(argc, argv); }

}  // namespace tst_panel_verbs_drive

#include "tst_panel_verbs_drive.moc"
