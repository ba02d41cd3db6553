// The remote panel as a person meets it over SFTP against OpenSSH: listing the home folder,
// opening a folder, Up and Refresh, a changed host key answered with Trust Once or Trust, and
// the file operations through their keys, buttons and prompts.

#include "../browser/RemotePanelPeers.h"

#include "files/ui/PathBreadcrumb.h"
#include "files/ui/RemotePanel.h"
#include "files/ui/RemotePanelDialogs.h"
#include "security/PendingTrustRequests.h"
#include "files/ui/FileListDelegate.h"
#include "security/ui/TrustSheet.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <pwd.h>
#include <unistd.h>

namespace remote_panel_sshd_view_test {

using namespace panelpeers;

// Runs a real RemotePanel over an SFTP server whose login home can also be reached through this
// machine's file system. Each test gets a folder of its own there, so that what the panel does
// over the connection can be prepared or checked with QFile and QFileInfo. The model comes from
// the base fixture; this class adds the connection, the panel and the helpers that wait for it and
// click in it.
class RemotePanelSshdView : public PanelPeerFixture {
protected:
    void SetUp() override {
        PanelPeerFixture::SetUp();
        wrap(ConnectionKind::sftp);
        suite = std::make_unique<DefaultsSuite>(dir.filePath(QStringLiteral("appgroup.json")));
        // getpwnam gives null for an unknown account, and otherwise a pointer to storage that a
        // later call may overwrite, so the entry is used within SetUp and not kept.
        const passwd* pw = ::getpwnam("tester");
        ASSERT_TRUE(pw);
        // Twelve random hex digits keep this test's folder apart from whatever else lies in the
        // home folder.
        folder = QStringLiteral("orvel-view-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        onDisk = QString::fromLocal8Bit(pw->pw_dir) + u'/' + folder;
        ASSERT_TRUE(QDir().mkpath(onDisk));
        QFile hello(onDisk + QStringLiteral("/hello.txt"));
        ASSERT_TRUE(hello.open(QIODevice::WriteOnly));
        hello.write("hello");
        // Closing writes the five bytes out before the server is asked about the file.
        hello.close();
        // The login user works in it.
        for (const QString& path : {onDisk, hello.fileName()})
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid), 0);
    }
    void TearDown() override {
        // The panel goes first, because it was built on the base fixture's model, which the next
        // call may take down.
        view.reset();
        PanelPeerFixture::TearDown();
        // SetUp can stop before onDisk is set, and a QDir made from an empty path means the
        // working directory, which must not be removed.
        if (!onDisk.isEmpty()) QDir(onDisk).removeRecursively();
    }
    // The pin decides how the test begins: the pin of the server's own key lists at once, while a
    // pin of another key brings up the trust sheet.
    Connection* sshdConnection(std::optional<QString> pinned) {
        ConnectionFields f;
        f.host = peerText(sshd, "host");
        f.port = sshd.port();
        f.pinnedCertSHA256 = std::move(pinned);
        return stored(ConnectionKind::sftp, QStringLiteral("files"), f, peerText(sshd, "user"),
                      peerText(sshd, "password"));
    }
    // The reference holds until view is set again or reset in TearDown.
    RemotePanel& showPanel(Connection* c) {
        view = std::make_unique<RemotePanel>(c, model.get(), *suite);
        view->resize(800, 500);
        view->show();
        return *view;
    }
    // Gives the rows as the view shows them, the ".." row included.
    QStringList shownNames() const {
        QStringList out;
        for (const FileListRow& row : view->rows()->rows()) out.append(row.name);
        return out;
    }
    // Nothing loads and the list shows rows with these names among them.
    bool showing(const QStringList& names) {
        return settle(
            [&] {
                // Both conditions are needed: while a folder loads the rows may still be those of
                // the folder before, and an error state is no listing.
                if (view->panelModel()->isLoading() || view->content()->currentWidget() != view->listState())
                    return false;
                // Other names are allowed beside the wanted ones, since the home folder may hold
                // more than this test's folder.
                const QStringList shown = shownNames();
                return std::all_of(names.begin(), names.end(), [&](const QString& n) { return shown.contains(n); });
            },
            60000);
    }
    void doubleClickRow(const QString& name) {
        for (int i = 0; i < view->rows()->rowCount(); ++i)
            if (view->rows()->rowAt(i)->name == name) {
                // Item views take their mouse events at the viewport, and visualRect is in
                // viewport coordinates, so the centre of the row can be passed on as it is.
                QTest::mouseDClick(view->list()->viewport(), Qt::LeftButton, {},
                                   view->list()->visualRect(view->rows()->index(i)).center());
                return;
            }
        // Reports the missing row but does not stop the test; the caller's next wait then fails
        // too.
        ADD_FAILURE() << "no row " << name.toStdString();
    }

    // Set while the fixture object is built, which is before SetUp runs, and done anew for each
    // test.
    const orveltest::Peer sshd = orveltest::requirePeer("sshd");
    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<RemotePanel> view;
    // The same folder twice: its bare name as the panel lists it, and its full path on this
    // machine.
    QString folder, onDisk;
};

TEST_F(RemotePanelSshdView, ListsOpensGoesUpAndRefreshes) {
    // The stored pin matches the server's key, so the listing is expected without a trust sheet.
    RemotePanel& p = showPanel(sshdConnection(hostKeyPin(peerText(sshd, "host_ed25519"))));
    ASSERT_TRUE(showing({folder})) << p.panelModel()->errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(p.pathBar()->segments().size(), 1);
    EXPECT_FALSE(p.upButton()->isEnabled());

    doubleClickRow(folder);
    ASSERT_TRUE(showing({"..", "hello.txt"}));
    // The first segment is compared with itself because its text is not fixed here. What counts is
    // that exactly one more segment follows, and that it is the folder.
    EXPECT_EQ(p.pathBar()->segments(), (QStringList{p.pathBar()->segments().first(), folder}));
    ASSERT_TRUE(p.upButton()->isEnabled());

    p.upButton()->click();
    ASSERT_TRUE(showing({folder}));
    EXPECT_EQ(p.pathBar()->segments().size(), 1);

    // A file made meanwhile shows after Refresh.
    QFile later(onDisk + QStringLiteral("/../") + folder + QStringLiteral("-later.txt"));
    // The path steps out of the test's folder again, so the file lies beside it in the home
    // folder, where the panel is now.
    ASSERT_TRUE(later.open(QIODevice::WriteOnly));
    later.close();
    p.refreshButton()->click();
    ASSERT_TRUE(showing({folder, folder + "-later.txt"}));
    // This file lies outside onDisk, so TearDown would leave it behind.
    QFile::remove(later.fileName());
}

TEST_F(RemotePanelSshdView, AChangedHostKeyAsksAndTrustOnceLists) {
    // A pin of another key stands for a changed key.
    RemotePanel& p = showPanel(sshdConnection(QString(64, u'1')));
    ASSERT_TRUE(settle([&] { return p.trustSheet() != nullptr; }, 60000));
    // Checked before the click, which needs a widget to send its events to.
    ASSERT_TRUE(p.trustSheet()->trustOnceButton());
    QTest::mouseClick(p.trustSheet()->trustOnceButton(), Qt::LeftButton);
    ASSERT_TRUE(showing({folder})) << p.panelModel()->errorMessage().value_or(QString()).toStdString();
    // Once the question is answered, the panel must no longer hold a sheet.
    EXPECT_FALSE(p.trustSheet());
}

TEST_F(RemotePanelSshdView, TrustSavesThePinAndAnswersAutomationsWaitingRequests) {
    QList<QUuid> removed;
    // Records the ids handed to the removal hook. The list is captured by reference, so the hook
    // must be gone before the list is.
    PendingTrustRequests::setRemoval([&](const QUuid& id) { removed.append(id); });
    // A shared_ptr that holds no object but still runs its deleter at the end of the scope. The
    // hook is thus taken out even when an ASSERT leaves the test early, and before the list above
    // is destroyed.
    const std::shared_ptr<void> uninstall(nullptr, [](void*) { PendingTrustRequests::setRemoval({}); });
    Connection* c = sshdConnection(QString(64, u'1'));
    RemotePanel& p = showPanel(c);
    ASSERT_TRUE(settle([&] { return p.trustSheet() != nullptr; }, 60000));
    ASSERT_TRUE(p.trustSheet()->trustButton());
    QTest::mouseClick(p.trustSheet()->trustButton(), Qt::LeftButton);
    ASSERT_TRUE(showing({folder})) << p.panelModel()->errorMessage().value_or(QString()).toStdString();
    // Trust replaces the stored pin of 64 ones by the pin of the key the server showed.
    EXPECT_EQ(c->fields().pinnedCertSHA256, hostKeyPin(peerText(sshd, "host_ed25519")));
    // One removal, for this connection's id and no other.
    EXPECT_EQ(removed, QList<QUuid>{c->id()});
}

TEST_F(RemotePanelSshdView, FilesAreMadeRenamedAndDeletedThroughThePrompts) {
    RemotePanel& p = showPanel(sshdConnection(hostKeyPin(peerText(sshd, "host_ed25519"))));
    ASSERT_TRUE(showing({folder}));
    doubleClickRow(folder);
    ASSERT_TRUE(showing({"..", "hello.txt"}));
    // Finds a row's tag by its shown name, because the selection takes tags, not names. An unknown
    // name gives a null string.
    const auto rowTag = [&](const QString& name) {
        for (const FileListRow& row : p.rows()->rows())
            if (row.name == name) return row.tag.toString();
        return QString();
    };

    // New Folder: the button, a name, Create.
    QTest::mouseClick(p.newFolderButton(), Qt::LeftButton);
    ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
    EXPECT_EQ(p.namePrompt()->message(), "Created in \u201c" + folder + "\u201d.");
    QTest::keyClicks(p.namePrompt()->field(), "made");
    QTest::mouseClick(p.namePrompt()->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(showing({"made", "hello.txt"}));
    // Looking at the disk shows that the server made the folder, not just that the panel lists
    // one.
    EXPECT_TRUE(QFileInfo(onDisk + "/made").isDir());

    // Return renames the selected file.
    model->setRemoteSelection(rowTag("hello.txt"));
    p.list()->setFocus();
    QTest::keyClick(p.list(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
    // The field starts with the old name, so it is selected first; otherwise the typed text would
    // be added to "hello.txt" instead of replacing it.
    p.namePrompt()->field()->selectAll();
    QTest::keyClicks(p.namePrompt()->field(), "greeting.txt");
    QTest::keyClick(p.namePrompt()->field(), Qt::Key_Return);
    ASSERT_TRUE(showing({"made", "greeting.txt"}));
    EXPECT_TRUE(QFileInfo::exists(onDisk + "/greeting.txt"));
    EXPECT_FALSE(QFileInfo::exists(onDisk + "/hello.txt"));

    // Delete asks first, then deletes the folder.
    model->setRemoteSelection(rowTag("made"));
    QTest::keyClick(p.list(), Qt::Key_Delete);
    ASSERT_TRUE(settle([&] { return p.deleteConfirmation() != nullptr; }));
    EXPECT_EQ(p.deleteConfirmation()->text(), "Delete the folder \u201cmade\u201d and everything in it?");
    QAbstractButton* destructive = nullptr;
    // The role identifies the button whatever its text or position.
    for (QAbstractButton* b : p.deleteConfirmation()->buttons())
        if (p.deleteConfirmation()->buttonRole(b) == QMessageBox::DestructiveRole) destructive = b;
    ASSERT_NE(destructive, nullptr);
    QTest::mouseClick(destructive, Qt::LeftButton);
    // Waits for both ends, the folder gone from the disk and the row gone from the list, since the
    // two need not happen at the same moment.
    ASSERT_TRUE(settle([&] { return !QFileInfo::exists(onDisk + "/made") && !shownNames().contains("made"); }, 60000));
    // Making, renaming and deleting must not have left a refusal behind.
    EXPECT_EQ(p.refusedAlert(), nullptr);
}

}  // namespace remote_panel_sshd_view_test
