// The window's picture, what waits for the person, and the widget tree, over real widgets shown
// offscreen with the window's own inspector: the private default folder, a sheet's picture
// beside the window's, the local-folder boundary and a planted link at the target, the blocking
// list in its order, and the tree's flags.
#include "../library/store_support.h"
#include "automation/approvals/AgentAuditEntry.h"
#include "automation/approvals/LocalFolderPolicy.h"
#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/verbs/window/UIVerbs.h"
#include "automation/verbs/window/UIWindowVerbs.h"
#include "common/HomePathsTesting.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "library/records/Connection.h"
#include "shell/TabModels.h"
#include "shell/UIState.h"
#include "window/WindowInspection.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace ui_window_verbs_test {

namespace {

using Json = nlohmann::json;

std::string str(const QString& s) { return s.toStdString(); }

// Each test gets its own home folder, store and UI state, but the verbs find the UI through
// process-wide objects. What SetUp registers there must be taken back in TearDown, or the next
// test would meet pointers to destroyed state.
class UIWindowVerbsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        home = QFileInfo(dir.filePath(QStringLiteral("home"))).absoluteFilePath();
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.ssh")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Pictures")));
        // The home folder is replaced by one inside the temporary directory, so "~/Pictures/w.png"
        // in a request lands at home + "/Pictures/w.png" and the person's real folders are never
        // written.
        HomePaths::testing::setRealHomeFolder(home);
        container = storetest::open(storetest::tempStorePath(QStringLiteral("uiwindow")));
        context = container->mainContext();
        TabModelFactories f = TabModelFactories::standIns();
        f.editorSession = [] { return std::make_unique<EditorSession>(); };
        ui = std::make_unique<UIState>(f);
        UIAutomationCenter::shared().setUI(ui.get());
        WindowInspection::registerAtStartUp();
    }
    void TearDown() override {
        // The inspector and the UI pointer are withdrawn before ui.reset(). The centre was handed
        // a bare pointer, which would dangle if the UI state went first.
        WindowInspector::registerInspector(nullptr);
        UIAutomationCenter::shared().setUI(nullptr);
        UIAutomationCenter::shared().panelModals.clear();
        ui.reset();
        HomePaths::testing::setRealHomeFolder(std::nullopt);
    }
    // Sends a request through the same decoding as a real one and runs the verb off the main
    // thread, as an endpoint would. A request that does not decode gives a null value, on which
    // the callers' value() throws, so the test cannot pass by accident.
    Json call(const Json& request) {
        const std::optional<ControlRequest> decoded = ControlRequest::decode(QByteArray::fromStdString(request.dump()));
        EXPECT_TRUE(decoded.has_value());
        if (!decoded) return {};
        QByteArray reply;
        std::atomic<bool> done = false;
        // The verb runs on its own thread while this one keeps processing events. Joining straight
        // away would block the main thread, and work handed to it could never run. The reply is
        // written before done is set, so it is complete once the loop ends.
        std::thread endpoint([&] {
            reply = UIVerbs::dispatch(context, *decoded, makeLocalSocketCaller(QStringLiteral("orvel[1]")));
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        endpoint.join();
        // Parsing does not throw here. Bad JSON gives a discarded value, which fails at the
        // caller's first value() or comparison.
        return Json::parse(reply.constBegin(), reply.constEnd(), nullptr, false);
    }
    Connection* connection(const QString& name) {
        auto* c = new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::sftp, false, QString(), nullptr,
                                 nullptr);
        context->insert(c);
        // save() gives something that tests true when it fails, hence the expectation of false.
        EXPECT_FALSE(context->save());
        return c;
    }
    // A shown main window with a window-modal sheet when asked.
    void showWindow(bool withSheet) {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("main"));
        window->resize(320, 200);
        window->show();
        // A failed ASSERT in this helper returns from the helper only. The calling test records
        // the failure but carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        if (withSheet) {
            sheet = new QDialog(window.get());
            sheet->setWindowModality(Qt::WindowModal);
            sheet->resize(120, 80);
            sheet->show();
            // Waits until Qt itself names the sheet as the active modal widget, so a request made
            // right after this cannot come before the sheet is up.
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == sheet; }));
        }
    }
    // A missing or unreadable picture gives QSize(), which is (-1, -1) and not valid, so callers
    // can test for existence and decoding in one step.
    static QSize pngSize(const QString& path) {
        const QImage image(path);
        return image.isNull() ? QSize() : image.size();
    }

    // Declared first and so destroyed last, after the members that may still use files in it.
    QTemporaryDir dir;
    QString home;
    std::unique_ptr<ModelContainer> container;
    // Borrowed from the container and usable only while that lives.
    ModelContext* context = nullptr;
    std::unique_ptr<UIState> ui;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its Qt parent, so it is not deleted here and is gone once the window
    // is.
    QDialog* sheet = nullptr;
};

TEST_F(UIWindowVerbsTest, ScreenshotWritesPrivatelyAndOnlyWhereAutomationMay) {
    // No window at all.
    EXPECT_EQ(call({{"cmd", "ui.screenshot"}}).value("error", ""), "no app window to capture");
    showWindow(true);
    // The size is taken from the image, in pixels. The sheet is a window of its own, so grabbing
    // the main window does not draw it.
    const QSize expected = window->grab().toImage().size();

    // The default: a folder of this user's alone, the sheet's picture beside the window's.
    Json reply = call({{"cmd", "ui.screenshot"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    const QString folder = UIWindowVerbs::defaultCaptureFolder();
    EXPECT_EQ(reply.value("path", ""), str(folder + "/orvel-window.png"));
    EXPECT_EQ(reply.value("width", 0), expected.width());
    EXPECT_EQ(reply.value("height", 0), expected.height());
    EXPECT_EQ(pngSize(folder + "/orvel-window.png"), expected);
    EXPECT_EQ(reply.value("sheetPath", ""), str(folder + "/orvel-window-sheet.png"));
    EXPECT_TRUE(pngSize(folder + "/orvel-window-sheet.png").isValid());
    struct stat info {};
    // lstat looks at the entry itself. A link standing in for the folder would show the link's own
    // mode and not that of its target.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(folder + "/orvel-window.png").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Inside the root: written with its sheet beside it; the credentials folder: refused.
    reply = call({{"cmd", "ui.screenshot"}, {"localPath", "~/Pictures/w.png"}});
    EXPECT_EQ(reply.value("path", ""), str(home + "/Pictures/w.png")) << reply.dump();
    // The sheet's name is made by putting "-sheet" before the extension: w.png gives w-sheet.png.
    EXPECT_EQ(reply.value("sheetPath", ""), str(home + "/Pictures/w-sheet.png"));
    EXPECT_EQ(pngSize(home + "/Pictures/w.png"), expected);
    // The expected text comes from the policy, so the check is that the verb passes the refusal on
    // unchanged. The assertion below keeps an empty refusal from being compared.
    const QString refusal = LocalFolderPolicy::localRootRefusal(QStringLiteral("~/.ssh/w.png"), "ui.screenshot");
    ASSERT_FALSE(refusal.isEmpty());
    reply = call({{"cmd", "ui.screenshot"}, {"localPath", "~/.ssh/w.png"}});
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", str(refusal)}}));
    EXPECT_FALSE(QFileInfo::exists(home + "/.ssh/w.png"));

    // A link planted at the target: the write fails and what it names is untouched.
    const QString victim = home + QStringLiteral("/Pictures/victim.txt");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("keep");
    v.close();
    const QString link = home + QStringLiteral("/Pictures/linked.png");
    // The link lies in Pictures, where the earlier capture was allowed, so the error expected
    // below comes from the writing step and not from the folder policy.
    ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(link).constData()), 0);
    reply = call({{"cmd", "ui.screenshot"}, {"localPath", str(link)}});
    EXPECT_EQ(reply.value("ok", true), false);
    // rfind with position 0 is a starts-with test. The system's reason after the colon is left
    // open.
    EXPECT_EQ(reply.value("error", "").rfind("could not write " + str(link) + ": ", 0), 0u) << reply.dump();
    QFile check(victim);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "keep");
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // Every picture is recorded with the path as sent.
    QStringList labels;
    for (const AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
        if (e->command() == QLatin1String("ui.screenshot")) labels.append(e->path());
    labels.sort();
    // Five captures were asked for and five are listed, the refused and failed ones included. The
    // two empty labels are the requests without a path, the first made with no window. Sorting
    // puts the absolute link before "~", and "~/." before "~/P".
    EXPECT_EQ(labels, (QStringList{"", "", link, "~/.ssh/w.png", "~/Pictures/w.png"}));
}

TEST_F(UIWindowVerbsTest, SheetStateListsWhatWaitsInOrder) {
    EXPECT_EQ(call({{"cmd", "ui.sheet.state"}}), Json({{"ok", true}, {"blocking", Json::array()}}));
    Connection* srv = connection(QStringLiteral("srv"));
    ui->setOpenConnections({srv});
    const QString file = dir.filePath(QStringLiteral("draft.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x\n");
    f.close();
    auto* session = dynamic_cast<EditorSession*>(ui->editorSession(*srv));
    ASSERT_NE(session, nullptr);
    auto doc = session->openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(file)), 2);
    // Loading is asynchronous. The wait ends on any settled state, so the load cannot still be
    // running when the document is marked dirty.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const DocumentLoadState::Kind k = doc->loadState().kind;
        return k != DocumentLoadState::Kind::idle && k != DocumentLoadState::Kind::loading;
    }));
    doc->setDirty(true);
    session->setPendingClose(EditorSession::PendingClose{QUuid::createUuid(), doc});
    ui->setIsShowingAddSheet(true);
    PanelModal modal;
    modal.trustSubject = QStringLiteral("127.0.0.1:22");
    modal.trustIsChange = true;
    // Keyed by the connection's id, while the reply shows its name, "srv".
    UIAutomationCenter::shared().panelModals.insert(srv->id(), modal);

    const Json reply = call({{"cmd", "ui.sheet.state"}});
    // The add sheet was set after the pending close yet is listed first, so the order belongs to
    // the verb and not to when each prompt appeared. The fingerprint is empty because the modal
    // above sets none.
    const Json expected = {{"ok", true},
                           {"blocking",
                            {{{"kind", "newConnection"}, {"answerableByAgent", false}},
                             {{"kind", "confirmCloseDirtyDocument"},
                              {"answerableByAgent", false},
                              {"connection", "srv"},
                              {"document", "draft.txt"},
                              {"instead", "ui.editor.save, or ui.editor.close with force"}},
                             {{"kind", "hostKeyChanged"},
                              {"answerableByAgent", false},
                              {"connection", "srv"},
                              {"subject", "127.0.0.1:22"},
                              {"fingerprintSHA256", ""},
                              {"instead", "open this connection in Orvel once and accept it"}}}}};
    EXPECT_EQ(reply, expected) << reply.dump();
    // Each prompt is withdrawn, so the next list holds only the window-wide ones.
    session->setPendingClose(std::nullopt);
    doc->setDirty(false);
    UIAutomationCenter::shared().panelModals.clear();
    ui->setIsShowingAddSheet(false);

    // The other window-wide prompts, in their order.
    ui->setIsCreatingWorkspace(true);
    ui->setUnsupportedConnectKind(ConnectionKind::svnWorkingCopy);
    OrvelStore::StoreRecovery recovery;
    recovery.quarantinedURL = QUrl::fromLocalFile(QStringLiteral("/data/quarantine"));
    recovery.reason = QStringLiteral("disk I/O error");
    ui->setStoreRecovery(recovery);
    const Json windowWide = call({{"cmd", "ui.sheet.state"}});
    EXPECT_EQ(windowWide["blocking"],
              Json({{{"kind", "newWorkspace"}, {"answerableByAgent", false}},
                    {{"kind", "unsupportedConnectionKind"},
                     {"answerableByAgent", false},
                     {"connectionKind", "svnWorkingCopy"}},
                    {{"kind", "storeRecovery"},
                     {"answerableByAgent", false},
                     {"detail", "StoreRecovery(quarantinedURL: Optional(file:///data/quarantine), reason: \"disk I/O "
                                "error\", isEphemeral: false)"}}}))
        << windowWide.dump();
    // With the address gone the text reads nil in place of Optional(...). The recovery is still
    // third, hence index 2.
    recovery.quarantinedURL.reset();
    recovery.isEphemeral = true;
    ui->setStoreRecovery(recovery);
    EXPECT_EQ(call({{"cmd", "ui.sheet.state"}})["blocking"][2].value("detail", ""),
              "StoreRecovery(quarantinedURL: nil, reason: \"disk I/O error\", isEphemeral: true)");
    ui->setIsCreatingWorkspace(false);
    ui->setUnsupportedConnectKind(std::nullopt);
    ui->setStoreRecovery(std::nullopt);
    // Not recorded.
    EXPECT_TRUE(context->fetch<AgentAuditEntry>().isEmpty());
    // Without a UI the verb answers an error, not an empty list, so a caller can tell "nothing
    // waits" from "not up yet".
    UIAutomationCenter::shared().setUI(nullptr);
    EXPECT_EQ(call({{"cmd", "ui.sheet.state"}}).value("error", ""), "the app window is not up yet");
}

TEST_F(UIWindowVerbsTest, ViewTreeLinesCarryTheFlagsInOrder) {
    EXPECT_EQ(call({{"cmd", "ui.viewtree"}}).value("error", ""), "no app window");
    showWindow(false);
    auto* half = new QWidget(window.get());
    half->setGeometry(10, 20, 30, 40);
    auto* effect = new QGraphicsOpacityEffect(half);
    effect->setOpacity(0.5);
    half->setGraphicsEffect(effect);
    half->hide();
    auto* clear = new QWidget(half);
    clear->setGeometry(1, 2, 3, 4);
    auto* none = new QGraphicsOpacityEffect(clear);
    none->setOpacity(0.0);
    // The widget takes ownership of its effect, so neither effect is deleted here.
    clear->setGraphicsEffect(none);
    clear->setAutoFillBackground(true);
    const Json reply = call({{"cmd", "ui.viewtree"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply["window"].value("width", 0.0), double(window->frameGeometry().width()));
    const Json views = reply["views"];
    ASSERT_EQ(views.size(), 3u) << reply.dump();
    EXPECT_EQ(views[0].get<std::string>().rfind("QWidget (", 0), 0u);
    // Two spaces of indent per level, the position within the parent, the size, then the flags.
    EXPECT_EQ(views[1], "  QWidget (10,20) 30x40 HIDDEN alpha=0.5");
    // The child of a hidden widget is not marked HIDDEN itself, and (1,2) is not shifted by the
    // parent's (10,20).
    EXPECT_EQ(views[2], "    QWidget (1,2) 3x4 alpha=0.0 layerBG");
    EXPECT_EQ(WindowInspection::alphaText(0.25), "0.25");
    // A whole number keeps one decimal, so 0 reads "0.0", while 0.25 keeps both of its digits.
    EXPECT_EQ(WindowInspection::alphaText(0), "0.0");
}

}  // namespace

}  // namespace ui_window_verbs_test
