// The compare and merge window verbs over the app's real windows, offscreen: the comparison
// report of files and folders, the local-folder boundary with the local socket's temporary-folder
// exemption, waiting until the person closes the window (local socket only), the scratch
// folders a comparison hands to its window (a planted look-alike claims nothing), and the merge
// window's outcomes.
#include "../compare/ConflictFiles.h"
#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIVerbs.h"
#include "common/HomePathsTesting.h"
#include "compare/merge/MergeSession.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/merge/MergeView.h"
#include "compare/ui/merge/MergeWindow.h"
#include "shell/TabModels.h"
#include "shell/UIState.h"
#include "window/WindowOpening.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace ui_compare_verbs_test {

namespace {

using Json = nlohmann::json;
using conflictfiles::conflict;
using conflictfiles::writeBytes;

// Sends ui.compare.open and ui.merge.open through the same decoding and dispatch as a real
// request, and checks the JSON reply, the windows shown, the files on disk and the audit entries
// in the store. The fixture publishes one UIState through the shared UIAutomationCenter and points
// home at a temporary folder; its teardown undoes both. A request runs on a thread of its own
// while the test's GUI thread handles events, and a callback polled there plays the person who
// closes or clicks the window.
std::string str(const QString& s) { return s.toStdString(); }

// The caller decides two outcomes below: the local socket may compare files in the temporary
// folder and may wait for the window, while the agent is refused the first and has the second
// ignored.
ControlCaller socketCaller() { return makeLocalSocketCaller(QStringLiteral("orvel[7]")); }
ControlCaller agentCaller() { return makeMCPCaller(QStringLiteral("agent"), false, std::nullopt); }

// Takes only visible frames, so a window that was closed but not yet deleted does not count. The
// list is a snapshot, which lets a caller close the frames while going through it.
QList<CompareWindowFrame*> compareWindows() {
    QList<CompareWindowFrame*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CompareWindowFrame*>(w); frame && frame->isVisible()) out.append(frame);
    return out;
}

// Gives a test its own home folder, store and window state. Since UIAutomationCenter,
// WindowOpeners and HomePaths are global to the process, whatever SetUp puts there has to be taken
// out again in TearDown.
class UICompareVerbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        home = QFileInfo(dir.filePath(QStringLiteral("home"))).absoluteFilePath();
        ASSERT_TRUE(QDir().mkpath(home));
        // From here on ~ stands for this folder: "~/l" in a request comes back as home + "/l" in
        // the reply.
        HomePaths::testing::setRealHomeFolder(home);
        container = storetest::open(storetest::tempStorePath(QStringLiteral("uicompare")));
        context = container->mainContext();
        ui = std::make_unique<UIState>(TabModelFactories::standIns());
        UIAutomationCenter::shared().setUI(ui.get());
        WindowOpening::registerAtStartUp();
    }
    void TearDown() override {
        // Windows go first, while the window state and the store they were opened over still
        // exist.
        for (CompareWindowFrame* w : compareWindows()) w->close();
        for (MergeWindowController* c : MergeWindow::openControllers())
            if (MergeWindowFrame* frame = c->window()) {
                // Cleared before close(), so the frame closes as one without edits even when a
                // test stopped halfway through a merge.
                frame->state()->touched = false;
                frame->close();
            }
        // processEvents() alone does not deliver deferred deletes posted outside a running event
        // loop, so they are sent explicitly. Without this the closed frames could outlive `ui`.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        WindowOpeners::registerOpeners(nullptr);
        // The centre was given a raw pointer, so it is cleared before `ui` is destroyed.
        UIAutomationCenter::shared().setUI(nullptr);
        ui.reset();
        HomePaths::testing::setRealHomeFolder(std::nullopt);
    }
    // Creates the parent folders first and hands the path back, so a test can write a file and
    // name it in one line. A failed write marks the test failed but does not stop it.
    QString write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(writeBytes(path, bytes)) << str(path);
        return path;
    }
    // The request on an endpoint thread; `whileWaiting` runs on the GUI thread until it answers.
    Json call(const Json& request, const std::optional<ControlCaller>& caller = socketCaller(),
              const std::function<void()>& whileWaiting = {}) {
        // Goes through JSON text and the real decoder, so a field the decoder would drop or reject
        // is dropped or rejected here too.
        const std::optional<ControlRequest> decoded = ControlRequest::decode(QByteArray::fromStdString(request.dump()));
        EXPECT_TRUE(decoded.has_value());
        if (!decoded) return {};
        QByteArray reply;
        std::atomic<bool> done = false;
        // The lambda captures locals by reference, which holds only because the thread is joined
        // before this method returns. `reply` is written before `done`, so once the loop sees
        // `done` the reply is complete.
        std::thread endpoint([&] {
            reply = UIVerbs::dispatch(context, *decoded, caller);
            done = true;
        });
        // Widgets belong to the GUI thread, so it must keep handling events while the verb runs.
        // Joining straight away would leave nobody to open the window the endpoint thread is
        // waiting for.
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (whileWaiting) whileWaiting();
        }
        endpoint.join();
        // Exceptions are off: a reply that is not JSON becomes a discarded value instead of
        // throwing here.
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    // Counts over the whole store, so a test compares either with a count taken earlier or, as the
    // first test does, with the total since SetUp.
    qsizetype recorded(const char* cmd) {
        qsizetype n = 0;
        for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            if (e->command() == QLatin1String(cmd)) ++n;
        return n;
    }

    // `home` is a sub-folder of `dir`, which leaves room beside it for files that lie in the
    // temporary folder but outside the home root.
    QTemporaryDir dir;
    QString home;
    std::unique_ptr<ModelContainer> container;
    // Borrowed from `container`, so it must not be used once the container is gone.
    ModelContext* context = nullptr;
    std::unique_ptr<UIState> ui;
};

TEST_F(UICompareVerbsTest, ReportsFilesAndFoldersWithinTheBoundary) {
    const QString a = write(home + "/a.txt", "same\n");
    const QString b = write(home + "/b.txt", "same\n");
    // The length is given because the data starts with a zero byte: built from the bare literal,
    // both arrays would end there, and two empty files would compare as the same.
    const QString x = write(home + "/x.bin", QByteArray("\x00\x01\x02", 3));
    const QString y = write(home + "/y.bin", QByteArray("\x00\x01\x03", 3));
    write(home + "/l/one.txt", "1");
    write(home + "/l/both.txt", "b");
    write(home + "/r/both.txt", "c");
    write(home + "/r/two.txt", "2");
    struct Case {
        QString left, right;
        Json expected;
    };
    // Replies are compared as whole objects, so an extra field fails as surely as a missing one;
    // the binary case thereby shows that no changedLines is reported. For the folders, one.txt is
    // only left, two.txt only right and both.txt differs ("b" against "c"), which gives 1, 1, 1
    // and no identical file.
    const QList<Case> cases = {
        {a,
         b,
         {{"ok", true},
          {"left", str(a)},
          {"right", str(b)},
          {"mode", "file"},
          {"kind", "text"},
          {"changedLines", 0},
          {"same", true}}},
        {x,
         y,
         {{"ok", true}, {"left", str(x)}, {"right", str(y)}, {"mode", "file"}, {"kind", "binary"}, {"same", false}}},
        {"~/l",
         "~/r",
         {{"ok", true},
          {"left", str(home + "/l")},
          {"right", str(home + "/r")},
          {"mode", "folder"},
          {"changed", 1},
          {"onlyLeft", 1},
          {"onlyRight", 1},
          {"identical", 0}}},
    };
    for (const Case& c : cases) {
        const Json reply = call({{"cmd", "ui.compare.open"}, {"left", str(c.left)}, {"right", str(c.right)}});
        EXPECT_EQ(reply, c.expected) << reply.dump();
    }
    // One window for each of the three cases: they stay open because none of the requests waited.
    EXPECT_EQ(compareWindows().size(), 3);
    EXPECT_EQ(recorded("ui.compare.open"), 3);

    // Refused before anything is opened, and not recorded.
    Json reply = call({{"cmd", "ui.compare.open"}, {"left", "rel.txt"}, {"right", str(b)}});
    EXPECT_EQ(reply.value("error", ""), "ui.compare.open needs absolute paths (or ~); got rel.txt");
    reply = call({{"cmd", "ui.compare.open"}, {"left", ""}, {"right", str(b)}});
    EXPECT_EQ(reply.value("error", ""), "ui.compare.open needs two paths: left and right");
    EXPECT_EQ(recorded("ui.compare.open"), 3);
    // A missing side is recorded.
    reply = call({{"cmd", "ui.compare.open"}, {"left", str(home + "/gone.txt")}, {"right", str(b)}});
    EXPECT_EQ(reply.value("error", ""), "no such file or folder: " + str(home + "/gone.txt"));
    EXPECT_EQ(recorded("ui.compare.open"), 4);

    // Files in the temporary folder outside the root: the local socket compares them, an agent
    // is held to the boundary.
    const QString t1 = write(dir.filePath("outside/t1.txt"), "t");
    const QString t2 = write(dir.filePath("outside/t2.txt"), "t");
    reply = call({{"cmd", "ui.compare.open"}, {"left", str(t1)}, {"right", str(t2)}});
    EXPECT_EQ(reply.value("same", false), true) << reply.dump();
    // The expected text is taken from the policy itself, and the assertion that it is not empty
    // proves that t1 really lies outside the allowed root.
    const QString refusal = LocalFolderPolicy::localRootRefusal(t1, QStringLiteral("ui.compare.open"));
    ASSERT_FALSE(refusal.isEmpty());
    reply = call({{"cmd", "ui.compare.open"}, {"left", str(t1)}, {"right", str(t2)}}, agentCaller());
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", str(refusal)}}));

    // No window state: nothing opens.
    UIAutomationCenter::shared().setUI(nullptr);
    reply = call({{"cmd", "ui.compare.open"}, {"left", str(a)}, {"right", str(b)}});
    EXPECT_EQ(reply.value("error", ""), "the app window is not up yet");
}

// A local-socket caller that waits is answered once the window closes; the window then deletes
// the scratch sub-folders the sides lie in, never the scratch folder itself, and nothing in a
// look-alike folder outside it. An agent's wait is ignored.
TEST_F(UICompareVerbsTest, WaitingEndsWhenTheWindowClosesAndScratchCopiesGoWithIt) {
    const std::optional<QString> scratch = CompareEngine::scratchFolder();
    ASSERT_TRUE(scratch.has_value());
    // The random part keeps this run apart from others, since the scratch folder is shared.
    const QString sub = *scratch + "/x-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString inSub = write(sub + "/f.txt", "one\n");
    // This side lies directly in the scratch folder, so its parent is the scratch folder itself. A
    // cleanup that deleted the parent of each side would take the whole folder with it.
    const QString direct = write(*scratch + "/direct-" + QUuid::createUuid().toString(QUuid::Id128).left(8), "two\n");
    bool closedByTest = false;
    // Polled on each turn of the loop in call(). The flag limits it to one close for each request.
    const auto closeWhenShown = [&] {
        const QList<CompareWindowFrame*> shown = compareWindows();
        if (!shown.isEmpty() && !closedByTest) {
            closedByTest = true;
            shown.first()->close();
        }
    };
    Json reply = call({{"cmd", "ui.compare.open"}, {"left", str(inSub)}, {"right", str(direct)}, {"wait", true}},
                      socketCaller(), closeWhenShown);
    EXPECT_TRUE(closedByTest);
    EXPECT_EQ(reply.value("closed", false), true) << reply.dump();
    // A line that differs on both sides counts once: "one" against "two" is 1, not 2.
    EXPECT_EQ(reply.value("changedLines", -1), 1);
    // The folder may still be there when the reply arrives, so the test keeps handling events
    // until it has gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(sub); }));
    EXPECT_TRUE(QFileInfo::exists(*scratch));
    EXPECT_TRUE(QFileInfo::exists(direct));
    QFile::remove(direct);

    // A planted folder of the same name in a temporary folder claims nothing (in a folder of this
    // test's own: the shared one's may belong to another user).
    const QString lookAlike = dir.filePath("tmp/orvel-compare/y-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString planted = write(lookAlike + "/f.txt", "p\n");
    const QString other = write(dir.filePath("o.txt"), "p\n");
    // Without this reset the callback would leave the second window open and the waiting call
    // would not return.
    closedByTest = false;
    reply = call({{"cmd", "ui.compare.open"}, {"left", str(planted)}, {"right", str(other)}, {"wait", true}},
                 socketCaller(), closeWhenShown);
    EXPECT_EQ(reply.value("closed", false), true) << reply.dump();
    // Gives a cleanup that follows the close its chance to run, so the folder's survival means
    // something.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo::exists(lookAlike));
    QDir(lookAlike).removeRecursively();

    // An agent asking to wait is answered at once, without `closed`.
    write(home + "/p.txt", "p\n");
    write(home + "/q.txt", "q\n");
    // No callback closes the window here: if the agent's wait were honoured, this call would hang.
    reply =
        call({{"cmd", "ui.compare.open"}, {"left", "~/p.txt"}, {"right", "~/q.txt"}, {"wait", true}}, agentCaller());
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_FALSE(reply.contains("closed"));
}

TEST_F(UICompareVerbsTest, MergeOpensOnlyFilesWithConflicts) {
    const QString file = write(home + "/c.txt", "a\n" + conflict("ours\n", "theirs\n") + "z\n");
    const QString plain = write(home + "/plain.txt", "no markers\n");
    // `recorded` tells the two stages apart: a request refused for its shape leaves no audit
    // entry, one refused after looking at the file does.
    struct Refusal {
        Json request;
        std::string error;
        bool recorded;
    };
    const QList<Refusal> refusals = {
        {{{"cmd", "ui.merge.open"}}, "ui.merge.open needs a path: the file with conflict markers", false},
        {{{"cmd", "ui.merge.open"}, {"path", "c.txt"}},
         "ui.merge.open needs an absolute path (or ~); got c.txt",
         false},
        {{{"cmd", "ui.merge.open"}, {"path", "~/plain.txt"}}, str(plain) + " has no conflict markers to resolve", true},
        {{{"cmd", "ui.merge.open"}, {"path", str(home + "/gone.txt")}}, "can't read " + str(home + "/gone.txt"), true},
    };
    for (const Refusal& r : refusals) {
        const qsizetype before = recorded("ui.merge.open");
        EXPECT_EQ(call(r.request).value("error", ""), r.error);
        EXPECT_EQ(recorded("ui.merge.open"), before + (r.recorded ? 1 : 0)) << r.error;
    }
    EXPECT_TRUE(MergeWindow::openControllers().isEmpty());

    // Closed without saving: resolved false.
    const auto closeUnsaved = [&] {
        for (MergeWindowController* c : MergeWindow::openControllers())
            if (MergeWindowFrame* frame = c->window(); frame && frame->isVisible()) {
                frame->state()->touched = false;
                frame->close();
            }
    };
    // Leaves the file's conflict markers in place, which the saving case below depends on.
    Json reply = call({{"cmd", "ui.merge.open"}, {"path", "~/c.txt"}, {"wait", true}}, socketCaller(), closeUnsaved);
    EXPECT_EQ(reply, Json({{"ok", true}, {"file", str(file)}, {"resolved", false}}));
    // Saved: the window closes by itself, resolved true.
    bool pressed = false;
    const auto saveTheirs = [&] {
        if (pressed) return;
        for (MergeWindowController* c : MergeWindow::openControllers())
            if (MergeWindowFrame* frame = c->window(); frame && frame->isVisible()) {
                pressed = true;
                // The conflict has to be settled before Save, so the order of the two clicks
                // matters. Buttons are found by their captions.
                QTest::mouseClick(frame->view()->button(QStringLiteral("Use Theirs")), Qt::LeftButton);
                QTest::mouseClick(frame->view()->button(QStringLiteral("Save")), Qt::LeftButton);
            }
    };
    reply = call({{"cmd", "ui.merge.open"}, {"path", str(file)}, {"wait", true}}, socketCaller(), saveTheirs);
    EXPECT_EQ(reply, Json({{"ok", true}, {"file", str(file)}, {"resolved", true}}));
    // Ours and the marker lines are gone, and the lines around the conflict, "a" and "z", are
    // untouched.
    EXPECT_EQ(conflictfiles::readBytes(file), "a\ntheirs\nz\n");
}

}  // namespace

}  // namespace ui_compare_verbs_test
