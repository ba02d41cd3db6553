// A draft of a file on an SFTP server, opened from the list column's drafts popover through
// start-up's own registration: the document source comes from the real factory, so the document
// opens with the draft's identity, loads from sshd and offers the draft back.

#include "../files/core/CorePeerSupport.h"
#include "../files/documents/DocumentPeerSupport.h"
#include "../library/store_support.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/EditorSession.h"
#include "library/records/Connection.h"
#include "library/records/Credential.h"
#include "security/KeychainStore.h"
#include "security/MemorySecretBackend.h"
#include "shell/UIState.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/menus/ListMenus.h"
#include "sidebar/ui/RecoveryBanners.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <pwd.h>

namespace drafts_remote_open_test {

// Takes one unsaved draft through the whole chain: it is stored, listed into the window's state,
// shown by the banner and popover, and opened by a click into an editor session that loads the
// file over SFTP. The helper here keeps the event loop turning while a condition is awaited, since
// the futures and the network load finish in the background. The draft's identity ties the steps
// together: the same value finds the popover row, is compared with the opened document, and
// removes the draft at the end. The secrets backend, draft services and view registry are
// process-wide, so the test puts them back when it finishes.
template <typename F>
bool draftsEventually(F condition, int ms = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more after the loop, so a condition met during the last turn still counts. The
    // condition therefore runs at least twice and must be harmless to repeat.
    return condition();
}

TEST(DraftsRemoteOpen, ThePopoverOpensAnSFTPDraftThroughTheRealFactory) {
    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    OrvelApp::registerAreas();
    auto secrets = std::make_shared<MemorySecretBackend>();
    // Has to be in place before the password is saved below, so that the secret goes to memory and
    // not to a real keychain.
    KeychainStore::setBackend(secrets);

    // The file on the server, in the peer user's home.
    const passwd* pw = ::getpwnam("tester");
    ASSERT_TRUE(pw);
    // Eight characters of a fresh UUID keep this run's folder apart from one that an earlier or
    // parallel run left in the same home.
    const QString folder = QStringLiteral("orvel-draft-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    const QString onDisk = QString::fromLocal8Bit(pw->pw_dir) + u'/' + folder;
    remotedocs::plant(onDisk + QStringLiteral("/plan.txt"), "on the server\n", 0644);

    auto container = storetest::open(storetest::tempStorePath(QStringLiteral("drafts-remote-open")));
    ModelContext* context = container->mainContext();
    auto* login = new Credential(QStringLiteral("login"), CredentialType::usernamePassword,
                                 corepeer::peerText(sshd, "user"), QString(), 0);
    context->insert(login);
    // The secret is filed under the credential's own id, which is how the connection's login leads
    // to the password. True means stored here, unlike the context's save below.
    ASSERT_TRUE(KeychainStore::save(corepeer::peerText(sshd, "password"), login->id(), SecretSlot::secret,
                                    SecretScope::thisDevice));
    auto* files = new Connection(QUuid::createUuid(), QStringLiteral("web files"), QString(), ConnectionKind::sftp,
                                 false, QString(), nullptr, login);
    ConnectionFields fields;
    fields.host = corepeer::peerText(sshd, "host");
    fields.port = sshd.port();
    // For this SFTP connection the certificate field carries a pin made from the peer's ed25519
    // host key.
    fields.pinnedCertSHA256 = corepeer::hostKeyPin(corepeer::peerText(sshd, "host_ed25519"));
    files->setFields(fields);
    context->insert(files);
    // save() gives back something that tests true on failure, so false is the good outcome.
    ASSERT_FALSE(context->save());

    // The draft the last run left: where the factory places this file, and the unsaved text.
    EditorDraft draft;
    // The identity has to equal, field for field, the one the factory builds for this file. With
    // any part different, the comparison with the opened document's identity further down fails.
    draft.identity.provider = DocumentProvider::sftp;
    draft.identity.connectionID = files->id();
    draft.identity.authority = *fields.host;
    draft.identity.port = fields.port;
    // Relative to the login's home, whereas the file was planted by its absolute path:
    // "orvel-draft-1a2b3c4d/plan.txt" here is the home directory plus the same two parts on disk.
    draft.identity.path = folder + QStringLiteral("/plan.txt");
    draft.text = QStringLiteral("my unsaved edits\n");
    draft.savedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    // The draft must be stored before the list is asked for, so the save is waited for and not
    // just started.
    ASSERT_TRUE(draftsEventually([f = EditorDraftStore::shared().save(draft)] { return f.isFinished(); }));
    const QFuture<QList<EditorDraftSummary>> listed = EditorDraftStore::shared().drafts();
    ASSERT_TRUE(draftsEventually([&] { return listed.isFinished(); }));

    UIState ui;
    // Set before the view is built, so the banner has drafts to show from the start.
    ui.setPendingDrafts(listed.result());
    ConnectionListView view(&ui, context, std::make_shared<ListMenus::Parts>());
    view.resize(640, 480);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::processEvents();

    DraftsBanner* banner = nullptr;
    // The view can hold more than one drafts banner; the one that is visible within it is the one
    // a person could click.
    for (DraftsBanner* b : view.findChildren<DraftsBanner*>())
        if (b->isVisibleTo(&view)) banner = b;
    ASSERT_TRUE(banner);
    DraftsPopover* popover = banner->showDrafts();
    ASSERT_TRUE(popover);
    const auto rows = popover->rows();
    // The draft store is shared and may hold other drafts, so the row is found by identity and not
    // taken by position.
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const DraftsPopover::Row& r) { return r.draft.identity == draft.identity; });
    ASSERT_NE(row, rows.end());
    ASSERT_TRUE(row->open->isEnabled());
    // The checks that follow read the state without waiting, so the click itself has to activate
    // the connection and create the session and document.
    row->open->click();

    EXPECT_EQ(ui.activeConnectionID(), std::optional<QUuid>(files->id()));
    auto* session = qobject_cast<EditorSession*>(ui.editorSession(*files));
    ASSERT_TRUE(session);
    ASSERT_EQ(session->documents().size(), 1);
    const std::shared_ptr<EditorDocument> document = session->documents().first();
    EXPECT_EQ(document->identity(), draft.identity);
    // The offer is awaited for up to a minute because the load from the server runs first. On a
    // timeout the load state is printed, which tells a failed load from a missing offer.
    ASSERT_TRUE(draftsEventually([&] { return session->recoveryOffer().has_value(); }))
        << "load state " << int(document->loadState().kind);
    // The editor shows the server's text while the draft is only offered; opening a draft must not
    // put the unsaved text in place unasked.
    EXPECT_EQ(document->storage()->toPlainText(), QStringLiteral("on the server\n"));
    EXPECT_EQ(session->recoveryOffer()->draft.text, draft.text);

    // The documents are closed first, while the secrets backend and draft services they were
    // opened with are still installed; the folder and the process-wide settings follow.
    session->closeAll();
    (void)EditorDraftStore::shared().remove(draft.identity);
    QDir(onDisk).removeRecursively();
    KeychainStore::setBackend(nullptr);
    DraftServices::install({});
    ViewRegistry::shared().reset();
}

}  // namespace drafts_remote_open_test
