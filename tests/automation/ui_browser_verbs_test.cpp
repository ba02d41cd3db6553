// The file-browser verbs against real panels: the remote panel over the SFTP and WebDAV peers,
// the local panel over a temporary home, the time-outs of a tab without a panel, the
// local-folder boundary that the local panel asks for every request, and overlapping requests
// for one connection, each answered from its own outcome.
#include "ui_panel_fixture.h"

#include "automation/approvals/AgentAuditEntry.h"

namespace ui_browser_verbs_test {

namespace {

using namespace ui_panel_fixture;

std::string str(const QString& s) { return s.toStdString(); }

QStringList entryNames(const Json& entries) {
    QStringList names;
    for (const Json& e : entries) names.append(QString::fromStdString(e.value("name", "")));
    names.sort();
    return names;
}

class UIBrowserVerbsTest : public UIPanelFixture {
protected:
    QList<AgentAuditEntry*> recorded(const QString& cmd) {
        QList<AgentAuditEntry*> out;
        for (AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            if (e->command() == cmd) out.append(e);
        return out;
    }
    // No request of any kind is left for the connection.
    bool centreEmptyFor(const QUuid& id) {
        const UIAutomationCenter& c = UIAutomationCenter::shared();
        return !c.navigations.contains(id) && !c.selections.contains(id) && !c.localNavigations.contains(id) &&
               !c.localSelections.contains(id);
    }
};

// A folder D on each peer: cd lists it with every key, an empty folder lists nothing, select
// names a row or says what is missing, and "" is refused before anything happens.
TEST_F(UIBrowserVerbsTest, RemotePanelCdAndSelectOnSftpAndWebDAV) {
    // SFTP: the folder lives in the login user's home, made on disk.
    const QString sftpFolder = sshHomeOf("tester") + u'/' + uniqueName(QStringLiteral("orvel-ui-"));
    ASSERT_TRUE(QDir().mkpath(sftpFolder + QStringLiteral("/empty")));
    QFile hello(sftpFolder + QStringLiteral("/hello.txt"));
    ASSERT_TRUE(hello.open(QIODevice::WriteOnly));
    hello.write("hello");
    hello.close();
    ::chmod(QFile::encodeName(sftpFolder).constData(), 0755);
    ::chmod(QFile::encodeName(sftpFolder + "/empty").constData(), 0755);
    ::chmod(QFile::encodeName(hello.fileName()).constData(), 0644);

    // WebDAV: made through the server.
    const store_backend_peers::Store davStore(store_backend_peers::apacheRequest());
    const QString davFolder = davStore.child(QStringLiteral("/"), uniqueName(QStringLiteral("orvel-ui-")), true);
    davStore.ok(davStore.backend->makeDirectory(davStore.session, davFolder));
    davStore.ok(davStore.backend->makeDirectory(davStore.session, davStore.child(davFolder, "empty", true)));
    QTemporaryDir up;
    davStore.ok(davStore.backend->upload(davStore.session, store_backend_peers::writeFile(up, "hello.txt", "hello"),
                                         davStore.child(davFolder, "hello.txt", false)));

    struct Case {
        Connection* connection;
        QString folder;
        QString empty;
    };
    Connection* sftp = sftpConnection(QStringLiteral("sftp files"));
    Connection* webdav = webdavConnection(QStringLiteral("dav files"));
    const QList<Case> cases = {{sftp, sftpFolder, sftpFolder + QStringLiteral("/empty")},
                               {webdav, davFolder, davStore.child(davFolder, "empty", true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.connection->name()));
        showBrowser(c.connection);
        const std::string name = str(c.connection->name());
        // Another tab is in front; the verb brings this one forward.
        ui->setActiveConnectionID(std::nullopt);

        Json reply = call({{"cmd", "ui.browser.cd"}, {"connection", name}, {"path", str(c.folder)}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        EXPECT_EQ(ui->activeConnectionID(), c.connection->id());
        const std::string snapshotFolder =
            str(UIAutomationCenter::shared().remoteBrowsers.value(c.connection->id()).directory);
        EXPECT_EQ(reply.value("path", ""), snapshotFolder);
        EXPECT_EQ(entryNames(reply["entries"]), (QStringList{"empty", "hello.txt"}));
        EXPECT_EQ(reply.value("truncated", true), false);
        for (const Json& e : reply["entries"]) {
            for (const char* key : {"name", "path", "isDirectory", "size", "modified"})
                EXPECT_TRUE(e.contains(key)) << key << " in " << e.dump();
            if (e.value("name", "") == "hello.txt") {
                EXPECT_EQ(e.value("size", 0), 5);
                EXPECT_EQ(e.value("isDirectory", true), false);
            }
        }
        EXPECT_TRUE(centreEmptyFor(c.connection->id()));

        reply = call({{"cmd", "ui.browser.select"}, {"connection", name}, {"path", "hello.txt"}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        EXPECT_NE(reply.value("selected", "").find("hello.txt"), std::string::npos) << reply.dump();
        reply = call({{"cmd", "ui.browser.select"}, {"connection", name}, {"path", "x"}});
        EXPECT_EQ(reply.value("ok", true), false);
        EXPECT_EQ(reply.value("error", "").rfind("no entry named x in ", 0), 0u) << reply.dump();

        reply = call({{"cmd", "ui.browser.cd"}, {"connection", name}, {"path", str(c.empty)}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        EXPECT_TRUE(reply["entries"].is_array() && reply["entries"].empty()) << reply.dump();
        EXPECT_TRUE(centreEmptyFor(c.connection->id()));
    }

    // An empty path: refused at once, the tab left where it was, nothing recorded.
    ui->setActiveConnectionID(std::nullopt);
    const qsizetype before = context->fetch<AgentAuditEntry>().size();
    for (const char* cmd : {"ui.browser.cd", "ui.browser.select", "ui.local.cd", "ui.local.select"}) {
        const Json reply = call({{"cmd", cmd}, {"connection", "sftp files"}, {"path", ""}});
        EXPECT_EQ(reply.value("error", ""), "missing path") << cmd;
    }
    EXPECT_EQ(ui->activeConnectionID(), std::nullopt);
    EXPECT_EQ(context->fetch<AgentAuditEntry>().size(), before);
    // Each answered verb was recorded with the path as its label.
    const QList<AgentAuditEntry*> cds = recorded(QStringLiteral("ui.browser.cd"));
    ASSERT_EQ(cds.size(), 4);
    QStringList labels;
    for (const AgentAuditEntry* e : cds) labels.append(e->path());
    EXPECT_TRUE(labels.contains(sftpFolder));
    EXPECT_TRUE(davStore.backend != nullptr);
    davStore.ok(removeRecursively(davStore.backend, davStore.session, davFolder, true));
    QDir(sftpFolder).removeRecursively();
}

// A tab without a file panel never answers: each verb gives its own time-out text after 15 s,
// and the centre keeps nothing for the connection; a lookup failure is recorded.
TEST_F(UIBrowserVerbsTest, TimeOutsLeaveNothingBehind) {
    Connection* db = plain(ConnectionKind::sqlite, QStringLiteral("db"));
    ASSERT_TRUE(ui->openTab(*db));
    // A stand-in panel that starts navigating and never finishes.
    Connection* slow = plain(ConnectionKind::sqlite, QStringLiteral("slow"));
    ASSERT_TRUE(ui->openTab(*slow));
    UIAutomationCenter& center = UIAutomationCenter::shared();
    QObject receiver;
    QObject::connect(&center, &BrowserAutomation::navigationRequested, &receiver, [&](const QUuid& id) {
        if (const std::optional<QString> path = center.pendingNavigation(id); path && id == slow->id())
            center.storeNavigation(id, RemoteNavigation::navigating(*path));
    });
    const std::vector<Json> replies = callTogether({
        {{"cmd", "ui.browser.cd"}, {"connection", "db"}, {"path", "/x"}},
        {{"cmd", "ui.browser.select"}, {"connection", "db"}, {"path", "x"}},
        {{"cmd", "ui.local.cd"}, {"connection", "db"}, {"path", "/tmp"}},
        {{"cmd", "ui.local.select"}, {"connection", "db"}, {"path", "x"}},
        {{"cmd", "ui.browser.cd"}, {"connection", "slow"}, {"path", "/far"}},
    });
    EXPECT_EQ(replies[0].value("error", ""), "the browser did not finish navigating within 15s");
    EXPECT_EQ(replies[1].value("error", ""), "the browser did not settle within 15s");
    EXPECT_EQ(replies[2].value("error", ""), "the local panel did not answer within 15s");
    EXPECT_EQ(replies[3].value("error", ""), "the local panel did not answer within 15s");
    EXPECT_EQ(replies[4].value("error", ""), "the browser did not finish navigating within 15s");
    EXPECT_TRUE(centreEmptyFor(db->id()));
    EXPECT_TRUE(centreEmptyFor(slow->id()));
    // A panel that answers late finds nothing to complete.
    UIAutomationCenter::shared().finishNavigation(db->id(), QStringLiteral("/x"));
    EXPECT_TRUE(centreEmptyFor(db->id()));

    const Json missing = call({{"cmd", "ui.browser.cd"}, {"connection", "nope"}, {"path", "/x"}});
    EXPECT_EQ(missing.value("error", ""), "no open tab named nope; open it with ui.tab.open");
    const QList<AgentAuditEntry*> entries = recorded(QStringLiteral("ui.browser.cd"));
    ASSERT_EQ(entries.size(), 3);
    for (const AgentAuditEntry* e : entries) EXPECT_FALSE(e->succeeded());
}

// The panels and the editor are the local socket's alone: an agent over MCP on this computer
// is refused by the gate for all eight verbs, before any tab is touched, and nothing is recorded.
TEST_F(UIBrowserVerbsTest, MCPClientsAreRefusedEveryPanelAndEditorVerb) {
    Connection* db = plain(ConnectionKind::sqlite, QStringLiteral("db"));
    ASSERT_TRUE(ui->openTab(*db));
    ui->setActiveConnectionID(std::nullopt);
    const ControlCaller agent = makeMCPCaller(QStringLiteral("agent"), false, std::nullopt);
    for (const char* cmd : {"ui.browser.cd", "ui.browser.select", "ui.local.cd", "ui.local.select", "ui.editor.open",
                            "ui.editor.select", "ui.editor.save", "ui.editor.close"}) {
        const Json reply = callAs({{"cmd", cmd}, {"connection", "db"}, {"path", "/x"}}, agent);
        EXPECT_EQ(reply.value("error", ""),
                  "ui.* commands are only available on the local socket, not over the network")
            << cmd;
    }
    EXPECT_EQ(ui->activeConnectionID(), std::nullopt);
    EXPECT_TRUE(context->fetch<AgentAuditEntry>().isEmpty());
    EXPECT_TRUE(centreEmptyFor(db->id()));
}

// A panel that has answered by the first look gives that answer; a stand-in panel answers on the
// request's own signal, before the verb looks.
TEST_F(UIBrowserVerbsTest, AnAnswerGivenAtOnceIsTaken) {
    Connection* db = plain(ConnectionKind::sqlite, QStringLiteral("quick"));
    ASSERT_TRUE(ui->openTab(*db));
    UIAutomationCenter& center = UIAutomationCenter::shared();
    QObject receiver;
    QObject::connect(&center, &BrowserAutomation::navigationRequested, &receiver, [&](const QUuid& id) {
        center.storeNavigation(id, RemoteNavigation::done(QStringLiteral("/asked")));
    });
    QObject::connect(&center, &BrowserAutomation::localRequested, &receiver, [&](const QUuid& id) {
        center.storeLocalNavigation(id, LocalOutcome::done(QStringLiteral("/local")));
    });
    Json reply = call({{"cmd", "ui.browser.cd"}, {"connection", "quick"}, {"path", "/asked/../asked"}});
    // No snapshot: the outcome's path.
    EXPECT_EQ(reply, Json({{"ok", true}, {"path", "/asked"}}));
    // Done without a snapshot of the local panel: "selected".
    reply = call({{"cmd", "ui.local.cd"}, {"connection", "quick"}, {"path", "/local"}});
    EXPECT_EQ(reply, Json({{"ok", true}, {"selected", "/local"}}));
    EXPECT_TRUE(centreEmptyFor(db->id()));
}

// The local panel: a folder inside the root lists without dates, selection answers the path, a
// protected folder inside the root is refused by the boundary with nothing listed, and two
// requests at once each answer with their own folder.
TEST_F(UIBrowserVerbsTest, LocalPanelInsideTheBoundaryOnly) {
    Connection* sftp = sftpConnection(QStringLiteral("local side"));
    TabPanels& p = showBrowser(sftp, false);
    ASSERT_TRUE(panelpeers::settle([&] { return p.model->local()->currentURL().has_value(); }));
    const QString work = home + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/inner")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/other")));
    QFile note(work + QStringLiteral("/note.txt"));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("abc");
    note.close();
    QFile key(home + QStringLiteral("/.ssh/id_test"));
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();

    Json reply = call({{"cmd", "ui.local.cd"}, {"connection", "local side"}, {"path", str(work)}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    EXPECT_EQ(reply.value("path", ""), str(work));
    EXPECT_EQ(entryNames(reply["entries"]), (QStringList{"inner", "note.txt"}));
    for (const Json& e : reply["entries"]) {
        EXPECT_FALSE(e.contains("modified")) << e.dump();
        if (e.value("name", "") == "note.txt")
            EXPECT_EQ(
                e,
                Json({{"name", "note.txt"}, {"path", str(work + "/note.txt")}, {"isDirectory", false}, {"size", 3}}));
    }
    EXPECT_FALSE(reply.contains("selectedPath"));
    EXPECT_FALSE(reply.contains("hasAccess"));
    reply = call({{"cmd", "ui.local.select"}, {"connection", "local side"}, {"path", "note.txt"}});
    EXPECT_EQ(reply, Json({{"ok", true}, {"selected", str(work + "/note.txt")}}));

    // The credentials folder lies inside the panel's root, yet the boundary refuses it.
    const QString refusal =
        AutomationFolders::localRootRefusal(QStringLiteral("~/.ssh"), QStringLiteral("ui.local.cd"));
    ASSERT_FALSE(refusal.isEmpty());
    const qsizetype published = UIAutomationCenter::shared().localBrowsers.value(sftp->id()).entries.size();
    reply = call({{"cmd", "ui.local.cd"}, {"connection", "local side"}, {"path", "~/.ssh"}});
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", str(refusal)}}));
    EXPECT_EQ(p.model->local()->currentURL()->toLocalFile(), work);
    EXPECT_EQ(UIAutomationCenter::shared().localBrowsers.value(sftp->id()).entries.size(), published);

    // Two at once: each answers with the folder it asked for.
    const std::vector<Json> both = callTogether({
        {{"cmd", "ui.local.cd"}, {"connection", "local side"}, {"path", str(work + "/inner")}},
        {{"cmd", "ui.local.cd"}, {"connection", "local side"}, {"path", str(home + "/other")}},
    });
    EXPECT_EQ(both[0].value("path", ""), str(work + "/inner")) << both[0].dump();
    EXPECT_EQ(both[1].value("path", ""), str(home + "/other")) << both[1].dump();
    EXPECT_TRUE(centreEmptyFor(sftp->id()));
}

}  // namespace

}  // namespace ui_browser_verbs_test
