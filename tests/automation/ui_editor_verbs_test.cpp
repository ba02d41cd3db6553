// The editor verbs over real documents of files on the WebDAV peer: open (re-activation, the
// remotePath fallback, kinds without a document source), select with its matching order, save
// one after another with a conflict, a closed document and the connection's access mode, and
// close with and without force.
#include "ui_panel_fixture.h"

#include "automation/approvals/AgentAuditEntry.h"
#include "automation/verbs/window/UIEditorVerbs.h"
#include "editor/document/EditorDraftStore.h"
#include "support/Futures.h"

namespace ui_editor_verbs_test {

namespace {

using namespace ui_panel_fixture;
using store_backend_peers::Store;

std::string str(const QString& s) { return s.toStdString(); }

class UIEditorVerbsTest : public UIPanelFixture {
protected:
    void SetUp() override {
        UIPanelFixture::SetUp();
        store = std::make_unique<Store>(store_backend_peers::apacheRequest());
        folder = store->child(QStringLiteral("/"), uniqueName(QStringLiteral("orvel-editor-")), true);
        store->ok(store->backend->makeDirectory(store->session, folder));
        webdav = webdavConnection(QStringLiteral("dav"));
    }
    void TearDown() override {
        // Loads still under way would end after the application object is gone.
        for (Connection* c : ui->openConnections())
            if (auto* s = dynamic_cast<EditorSession*>(ui->editorSession(*c)))
                for (const std::shared_ptr<EditorDocument>& d : s->documents())
                    EXPECT_TRUE(panelpeers::settle(
                        [&] {
                            const DocumentLoadState::Kind k = d->loadState().kind;
                            return k != DocumentLoadState::Kind::idle && k != DocumentLoadState::Kind::loading;
                        },
                        60000));
        panelpeers::drain(100);
        if (store) store->ok(removeRecursively(store->backend, store->session, folder, true));
        store.reset();
        UIPanelFixture::TearDown();
    }
    // A file on the server with the text; its path.
    QString serverFile(const QString& name, const QByteArray& text) {
        const QString path = store->child(folder, name, false);
        store->ok(store->backend->upload(store->session, store_backend_peers::writeFile(up, name, text), path));
        return path;
    }
    QByteArray serverText(const QString& path) {
        const QString local = up.filePath(uniqueName(QStringLiteral("down-")));
        store->ok(store->backend->download(store->session, path, local));
        return store_backend_peers::readFile(local);
    }
    EditorSession& session(Connection* c) { return *dynamic_cast<EditorSession*>(ui->editorSession(*c)); }
    // Opens through the verb and waits for the load.
    std::shared_ptr<EditorDocument> opened(const QString& path) {
        const Json reply = call({{"cmd", "ui.editor.open"}, {"connection", "dav"}, {"path", str(path)}});
        EXPECT_TRUE(reply.value("ok", false)) << reply.dump();
        std::shared_ptr<EditorDocument> d = UIEditorVerbs::matchDocument(path, session(webdav));
        EXPECT_TRUE(d);
        if (!d) return d;
        EXPECT_TRUE(panelpeers::settle([&] { return d->loadState().kind == DocumentLoadState::Kind::ready; }, 60000))
            << int(d->loadState().kind);
        return d;
    }
    void edit(EditorDocument& d, const QString& added) {
        EXPECT_TRUE(d.replaceRanges({{0, 0}}, added));
        EXPECT_TRUE(d.isDirty());
    }
    Json save(const std::optional<QString>& path = std::nullopt) {
        Json request = {{"cmd", "ui.editor.save"}, {"connection", "dav"}};
        if (path) request["path"] = str(*path);
        return call(request);
    }
    QList<AgentAuditEntry*> recorded(const QString& cmd) {
        QList<AgentAuditEntry*> out;
        for (AgentAuditEntry* e : context->fetch<AgentAuditEntry>())
            if (e->command() == cmd) out.append(e);
        return out;
    }

    QTemporaryDir up;
    std::unique_ptr<Store> store;
    QString folder;
    Connection* webdav = nullptr;
};

TEST_F(UIEditorVerbsTest, OpenReactivatesAndSelectMatchesExactPathsFirst) {
    const QString a = serverFile(QStringLiteral("a.txt"), "alpha\n");
    const QString b = serverFile(QStringLiteral("b.txt"), "beta\n");
    // The tab is not open yet: open opens it and makes it active.
    Json reply = call({{"cmd", "ui.editor.open"}, {"connection", "dav"}, {"path", str(a)}});
    EXPECT_EQ(reply, Json({{"ok", true}, {"name", "a.txt"}, {"path", str(a)}, {"tab", "dav"}}));
    EXPECT_EQ(ui->activeConnectionID(), webdav->id());
    ASSERT_EQ(session(webdav).documents().size(), 1);
    const QUuid first = session(webdav).documents().first()->id();

    // "FILES" shows the file list; opening again re-activates the one document.
    reply = call({{"cmd", "ui.editor.select"}, {"connection", "dav"}, {"path", "FILES"}});
    EXPECT_EQ(reply, Json({{"ok", true}, {"showing", "files"}}));
    EXPECT_EQ(session(webdav).activeDocumentID(), std::nullopt);
    reply = call({{"cmd", "ui.editor.open"}, {"connection", "dav"}, {"path", str(a)}});
    EXPECT_EQ(reply.value("name", ""), "a.txt");
    ASSERT_EQ(session(webdav).documents().size(), 1);
    EXPECT_EQ(session(webdav).activeDocumentID(), first);

    // remotePath alone; an empty path does not fall back and is not recorded.
    const qsizetype before = recorded(QStringLiteral("ui.editor.open")).size();
    reply = call({{"cmd", "ui.editor.open"}, {"connection", "dav"}, {"path", ""}, {"remotePath", str(b)}});
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", "missing path"}}));
    EXPECT_EQ(recorded(QStringLiteral("ui.editor.open")).size(), before);
    reply = call({{"cmd", "ui.editor.open"}, {"connection", "dav"}, {"remotePath", str(b)}});
    EXPECT_EQ(reply.value("path", ""), str(b));
    EXPECT_EQ(session(webdav).documents().size(), 2);
    const QList<AgentAuditEntry*> opens = recorded(QStringLiteral("ui.editor.open"));
    ASSERT_EQ(opens.size(), before + 1);
    EXPECT_EQ(opens.last()->path(), b);

    // Kinds without a document source.
    plain(ConnectionKind::ssh, QStringLiteral("shell"));
    plain(ConnectionKind::postgres, QStringLiteral("pg"));
    reply = call({{"cmd", "ui.editor.open"}, {"connection", "shell"}, {"path", "/etc/hostname"}});
    EXPECT_EQ(reply.value("error", ""), "SSH files cannot be opened in the editor");
    reply = call({{"cmd", "ui.editor.open"}, {"connection", "pg"}, {"path", "/x"}});
    EXPECT_EQ(reply.value("error", ""), "PostgreSQL files cannot be opened in the editor");

    // A text that is one document's exact path and an earlier one's display name: the path wins.
    reply = call({{"cmd", "ui.editor.open"}, {"connection", "dav"}, {"path", "a.txt"}});
    ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
    const QUuid relative = session(webdav).documents().last()->id();
    ASSERT_NE(relative, first);
    reply = call({{"cmd", "ui.editor.select"}, {"connection", "dav"}, {"path", "a.txt"}});
    EXPECT_EQ(reply.value("ok", false), true);
    EXPECT_EQ(session(webdav).activeDocumentID(), relative);
    // The display name ignoring case, first in tab order.
    reply = call({{"cmd", "ui.editor.select"}, {"connection", "dav"}, {"path", "A.TXT"}});
    EXPECT_EQ(reply, Json({{"ok", true}, {"showing", "a.txt"}}));
    EXPECT_EQ(session(webdav).activeDocumentID(), first);
    reply = call({{"cmd", "ui.editor.select"}, {"connection", "dav"}, {"path", "c.txt"}});
    EXPECT_EQ(reply.value("error", ""), "no open document matching c.txt");
    // The other verbs need the tab open.
    reply = call({{"cmd", "ui.editor.select"}, {"connection", "shell"}});
    EXPECT_EQ(reply.value("error", ""), "no open tab named shell; open it with ui.tab.open");
}

// Three dirty documents, the second changed on the server meanwhile: the first and third are
// saved, the second is a conflict and keeps the server's text.
TEST_F(UIEditorVerbsTest, SaveGoesOneByOneAndNeverOverwritesAChangedSource) {
    const QList<QString> paths = {serverFile("one.txt", "1\n"), serverFile("two.txt", "2\n"),
                                  serverFile("three.txt", "3\n")};
    QList<std::shared_ptr<EditorDocument>> docs;
    for (const QString& p : paths) docs.append(opened(p));
    ASSERT_EQ(docs.size(), 3);

    Json reply = save();
    EXPECT_EQ(reply, Json({{"ok", true}, {"saved", Json::array()}, {"note", "nothing had unsaved changes"}}));
    // With a path, a clean document is saved all the same.
    reply = save(QStringLiteral("one.txt"));
    EXPECT_EQ(reply, Json({{"ok", true}, {"saved", {"one.txt"}}}));

    for (const auto& d : docs) edit(*d, QStringLiteral("edited "));
    serverFile("two.txt", "changed on the server\n");
    reply = save();
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
    EXPECT_EQ(reply["saved"], Json({"one.txt", "three.txt"}));
    ASSERT_EQ(reply["failed"].size(), 1u) << reply.dump();
    EXPECT_EQ(reply["failed"][0].value("name", ""), "two.txt");
    ASSERT_TRUE(docs[1]->saveState().error.has_value());
    const DocumentError& conflict = *docs[1]->saveState().error;
    ASSERT_TRUE(conflict.hint.has_value());
    EXPECT_EQ(reply["failed"][0].value("error", ""), str(conflict.message + " -- " + *conflict.hint));
    EXPECT_EQ(reply.value("error", ""), "1 document did not save");
    EXPECT_EQ(serverText(paths[0]), "edited 1\n");
    EXPECT_EQ(serverText(paths[1]), "changed on the server\n");
    EXPECT_EQ(serverText(paths[2]), "edited 3\n");
    EXPECT_TRUE(docs[1]->isDirty());

    // A document that closes once the listing is made: "?" and its text; the others save.
    edit(*docs[0], QStringLiteral("again "));
    edit(*docs[2], QStringLiteral("again "));
    QObject watcher;
    QObject::connect(docs[0].get(), &EditorDocument::saveStateChanged, &watcher, [&] {
        if (session(webdav).document(docs[2]->id())) session(webdav).close(docs[2]);
    });
    reply = save();
    EXPECT_EQ(reply["saved"], Json({"one.txt"})) << reply.dump();
    // two.txt still conflicts; three.txt closed before its turn.
    ASSERT_EQ(reply["failed"].size(), 2u) << reply.dump();
    EXPECT_EQ(reply["failed"][1], Json({{"name", "?"}, {"error", "the document closed before it could be saved"}}));
    EXPECT_EQ(reply.value("error", ""), "2 documents did not save");
    const QList<AgentAuditEntry*> saves = recorded(QStringLiteral("ui.editor.save"));
    ASSERT_EQ(saves.size(), 4);
    EXPECT_EQ(saves.at(1)->path(), "one.txt");
    EXPECT_EQ(saves.at(2)->path(), "");
}

// A connection automation may not change: its documents are not written, each answers the
// access text, until a write grant is live.
TEST_F(UIEditorVerbsTest, SaveFollowsTheConnectionsAccessMode) {
    const QString path = serverFile("guarded.txt", "kept\n");
    std::shared_ptr<EditorDocument> d = opened(path);
    ASSERT_TRUE(d);
    edit(*d, QStringLiteral("changed "));
    struct Case {
        ConnectionAccessMode mode;
        std::string error;
    };
    const QList<Case> cases = {
        {ConnectionAccessMode::readOnly, "dav is read-only: nothing may change data through it. Change Access in the "
                                         "connection editor to allow writes."},
        {ConnectionAccessMode::agentsReadOnly,
         "dav is set to agents read-only: automation can read it but not change it. Ask the person with "
         "request.create kind grant.write (orvel_request) and a reason, then poll request.list for their answer; "
         "they can also change Access in the connection editor."},
    };
    for (const Case& c : cases) {
        webdav->setAccessMode(c.mode);
        ASSERT_FALSE(context->save());
        const Json reply = save();
        EXPECT_EQ(reply.value("failed", Json()), Json::array({{{"name", "guarded.txt"}, {"error", c.error}}}))
            << reply.dump();
        EXPECT_EQ(reply.value("error", ""), "1 document did not save");
        EXPECT_EQ(serverText(path), "kept\n");
        EXPECT_TRUE(d->isDirty());
    }
    grants->grant(TemporaryGrants::Scope::write(webdav->id()), GrantSpan::oneHour, QStringLiteral("w"));
    const Json reply = save();
    EXPECT_EQ(reply, Json({{"ok", true}, {"saved", {"guarded.txt"}}}));
    EXPECT_EQ(serverText(path), "changed kept\n");
}

TEST_F(UIEditorVerbsTest, CloseNeedsForceForUnsavedChanges) {
    std::shared_ptr<EditorDocument> dirty = opened(serverFile("dirty.txt", "d\n"));
    std::shared_ptr<EditorDocument> clean = opened(serverFile("clean.txt", "c\n"));
    ASSERT_TRUE(dirty && clean);
    edit(*dirty, QStringLiteral("x"));
    EditorDraft draft;
    draft.identity = dirty->identity();
    draft.text = dirty->text();
    draft.savedAt = QDateTime::currentDateTimeUtc();
    QFuture<void> stored = EditorDraftStore::shared().save(draft);
    ASSERT_TRUE(panelpeers::settle([&] { return stored.isFinished(); }));
    ASSERT_TRUE(orveltest::resultOf(EditorDraftStore::shared().load(dirty->identity())).has_value());

    const qsizetype before = recorded(QStringLiteral("ui.editor.close")).size();
    Json reply = call({{"cmd", "ui.editor.close"}, {"connection", "dav"}});
    EXPECT_EQ(reply, Json({{"ok", false}, {"error", "missing path"}}));
    EXPECT_EQ(recorded(QStringLiteral("ui.editor.close")).size(), before + 1);

    reply = call({{"cmd", "ui.editor.close"}, {"connection", "dav"}, {"path", "dirty.txt"}});
    EXPECT_EQ(reply.value("error", ""), "dirty.txt has unsaved changes; save it or pass force");
    EXPECT_EQ(session(webdav).documents().size(), 2);
    reply = call({{"cmd", "ui.editor.close"}, {"connection", "dav"}, {"path", "dirty.txt"}, {"force", true}});
    EXPECT_EQ(reply, Json({{"ok", true}, {"closed", "dirty.txt"}, {"remaining", 1}}));
    EXPECT_FALSE(orveltest::resultOf(EditorDraftStore::shared().load(draft.identity)).has_value());
    // force on a clean document closes it like a plain close.
    reply = call({{"cmd", "ui.editor.close"}, {"connection", "dav"}, {"path", "clean.txt"}, {"force", true}});
    EXPECT_EQ(reply, Json({{"ok", true}, {"closed", "clean.txt"}, {"remaining", 0}}));
    EXPECT_EQ(session(webdav).pendingClose(), std::nullopt);
}

}  // namespace

}  // namespace ui_editor_verbs_test
