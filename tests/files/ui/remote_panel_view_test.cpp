// The remote panel's view over a store in memory: header, listing, states, drops, dialogs.

#include "../browser/RecordingAutomation.h"
#include "../transfers/StandInBackend.h"
#include "../transfers/transfer_support.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/PreferencesHub.h"
#include "files/browser/FileBrowserModel.h"
#include "files/browser/LocalFolderAccess.h"
#include "files/browser/RemoteCompareService.h"
#include "files/browser/RemotePanelModel.h"
#include "files/ui/FileColumnsHeader.h"
#include "files/ui/FileListDelegate.h"
#include "files/ui/HiddenFilesToggle.h"
#include "files/ui/PathBreadcrumb.h"
#include "files/ui/RemotePanel.h"
#include "files/ui/RemotePanelDialogs.h"
#include "library/records/Connection.h"
#include "security/ui/TrustSheet.h"

#include <QDragEnterEvent>
#include <QLabel>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace remote_panel_view_test {

using transfertest::drain;
using transfertest::settle;
using transfertest::StandInBackend;

// Holds listings while `holding` is set; asks for trust while `challenge` is not pinned.
class RemoteViewBackend : public StandInBackend {
public:
    // Only list looks at this flag, and releaseAll turns it off.
    bool holding = false;
    // The listings asked for while holding, in order, each with its path so that releaseAll can
    // find the page that answers it.
    QList<std::pair<QString, std::shared_ptr<QPromise<RemoteListing>>>> held;
    // Compared with the pin in the connect request. Once trust has been given, the request carries
    // this fingerprint and the connection goes through.
    std::optional<TrustChallenge> challenge;
    // Counts held and answered listings alike, so a test can tell a new listing from an old result
    // that still shows.
    int listCalls = 0;
    // Holds the answer of `stat` while set, so an operation keeps running.
    bool holdingStat = false;
    // There is room for one answer: another stat while holding would replace this promise, so a
    // test holds one at a time.
    std::shared_ptr<QPromise<RemoteStatOutcome>> heldStat;

    QFuture<RemoteStatOutcome> stat(std::shared_ptr<RemoteSession> s, const QString& path) override {
        if (!holdingStat) return StandInBackend::stat(std::move(s), path);
        heldStat = std::make_shared<QPromise<RemoteStatOutcome>>();
        heldStat->start();
        return heldStat->future();
    }

    QFuture<RemoteListing> list(std::shared_ptr<RemoteSession> s, const QString& path,
                                const std::optional<QString>& token) override {
        ++listCalls;
        if (!holding) return StandInBackend::list(std::move(s), path, token);
        auto p = std::make_shared<QPromise<RemoteListing>>();
        p->start();
        held.append({path, p});
        return p->future();
    }
    QFuture<RemoteConnectOutcome> connect(const ConnectorRequest& request) override {
        // An empty pin also differs from the fingerprint, so a connection that has pinned nothing
        // is asked as well.
        if (challenge && request.fields.pinnedCertSHA256 != challenge->fingerprintSHA256)
            return transfertest::ready(RemoteConnectOutcome::needsTrust(*challenge));
        return StandInBackend::connect(request);
    }
    // Answers each held listing with the first page stored for its path, or with "No such folder"
    // if there is none. Holding goes off first, so that a listing asked for in reply is answered
    // directly and not added to the list while the loop walks over it.
    void releaseAll() {
        holding = false;
        for (auto& [path, promise] : held) {
            promise->addResult(pages.value(path).value(QString(), transfertest::failedListing("No such folder")));
            promise->finish();
        }
        held.clear();
    }
};

// A comparison the test answers when it likes.
class HeldCompare : public RemoteCompareService {
public:
    // Leaves the comparison running until answer is called. A further request would replace the
    // promise, so a test answers one before it starts the next.
    QFuture<std::optional<QString>> compare(const RemoteCompareRequest& request) override {
        asked.append(request);
        promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        return promise->future();
    }
    // Needs a compare before it, since the promise is null until then. An empty optional means
    // success, and a text is the reason for the failure.
    void answer(const std::optional<QString>& failure) {
        promise->addResult(failure);
        promise->finish();
    }
    // The requests in the order they came, for checking how many were made and what they asked
    // for.
    QList<RemoteCompareRequest> asked;
    std::shared_ptr<QPromise<std::optional<QString>>> promise;
};

// Shows a real RemotePanel over a browser model and a backend in memory. SetUp fills the folders
// and registers the backend for SFTP, show makes a connection and a panel, and the other helpers
// wait for listings, read the rows, and send clicks and drops. Tests may change the backend's
// pages later; the next listing picks the change up.
class RemotePanelView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<DefaultsSuite>(dir.filePath("standard.json"));
        suite = std::make_unique<DefaultsSuite>(dir.filePath("appgroup.json"));
        model = std::make_unique<FileBrowserModel>(nullptr, defaults.get());
        backend = std::make_shared<RemoteViewBackend>();
        // The entries are deliberately not in shown order. Their parent is given as an empty
        // string, so that the paths come out as "/logs" and the like.
        backend->folder("/", {StandInBackend::dir("", "logs"), StandInBackend::dir("", "empty"),
                              StandInBackend::dir("", "secret"), StandInBackend::file("", "a.txt")});
        backend->folder("/logs", {StandInBackend::dir("/logs", "old"), StandInBackend::file("/logs", "x.log")});
        backend->folder("/empty", {});
        backend->folder("/secret", {StandInBackend::file("/secret", ".a"), StandInBackend::file("/secret", ".b")});
        // The factory keeps its own reference to the backend, so the backend lives as long as it
        // is registered.
        RemoteFileBackends::registerFactory(ConnectionKind::sftp, [b = backend] { return b; });
    }
    // The order matters: the panel goes first, then drain lets leftover work run out while the
    // model and the backend still exist. The factory is cleared last, because the registration is
    // not part of the fixture and would reach into the next test.
    void TearDown() override {
        panel.reset();
        drain(50);
        RemoteFileBackends::registerFactory(ConnectionKind::sftp, {});
    }
    // Makes a new connection and a new panel over the same model. A second call destroys the panel
    // of the first, so an earlier reference must not be used after it. The model keeps its stack,
    // which decides where the new panel starts.
    RemotePanel& show(ConnectionKind kind = ConnectionKind::sftp, bool readOnly = false) {
        connection = new Connection(QUuid::createUuid(), QStringLiteral("box"), QString(), kind, false, QString(),
                                    nullptr, nullptr);
        // The owner object deletes the connection along with the fixture; the member is a plain
        // pointer to the latest one.
        connection->setParent(&owner);
        // Set before the panel is built, so the panel knows from the start that the connection is
        // read-only.
        if (readOnly) connection->setAccessMode(ConnectionAccessMode::readOnly);
        panel = std::make_unique<RemotePanel>(connection, model.get(), *suite);
        panel->resize(800, 500);
        panel->show();
        return *panel;
    }
    // Waits until loading has ended and the model names this path as the loaded one. If the path
    // was loaded before and nothing is running, this is true at once, so on its own it does not
    // prove a new listing.
    bool listed(const QString& path) {
        return settle([&] { return !panel->panelModel()->isLoading() && model->remoteLoadedPath() == path; }, 10000);
    }
    // The placeholder row of an empty folder appears here as an empty string.
    QStringList rowNames() const {
        QStringList out;
        for (const FileListRow& row : panel->rows()->rows()) out.append(row.name);
        return out;
    }
    // Uses EXPECT because a function that returns a value cannot contain an ASSERT. The point is
    // in the viewport's coordinates, as the clicks and drops need it.
    QPoint centreOf(const QVariant& tag) const {
        const QModelIndex index = panel->rows()->indexOfTag(tag);
        EXPECT_TRUE(index.isValid()) << tag.toString().toStdString();
        return panel->list()->visualRect(index).center();
    }
    void doubleClick(const QVariant& tag) {
        QTest::mouseDClick(panel->list()->viewport(), Qt::LeftButton, {}, centreOf(tag));
    }
    // Sends a drag of these URLs over the list and drops it; whether the drop was taken.
    bool dropUrls(const QList<QUrl>& urls, const QPoint& at, bool* entered = nullptr, bool* outlined = nullptr) {
        // The events only point to this data, so it has to outlive both of them.
        QMimeData data;
        data.setUrls(urls);
        // A scroll area gets its drags at the viewport, so the events go there and not to the list
        // itself.
        QWidget* viewport = panel->list()->viewport();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Starting from not accepted, the flag read below can only come from the panel's side.
        enter.setAccepted(false);
        QCoreApplication::sendEvent(viewport, &enter);
        if (entered) *entered = enter.isAccepted();
        // Has to be read between the two events, because the drop ends the outline.
        if (outlined) *outlined = panel->isDropTargeted() && panel->dropBadge()->isVisible();
        // The drop is sent even when the enter was refused, so a refusal is checked at both steps.
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        QCoreApplication::sendEvent(viewport, &drop);
        return drop.isAccepted();
    }

    QTemporaryDir dir;
    // Declared before the panel and therefore destroyed after it, so the connection it owns
    // outlasts the panel.
    QObject owner;
    browsertest::RecordingAutomation bridge;
    std::unique_ptr<DefaultsSuite> defaults;
    std::unique_ptr<DefaultsSuite> suite;
    std::unique_ptr<FileBrowserModel> model;
    std::shared_ptr<RemoteViewBackend> backend;
    Connection* connection = nullptr;
    std::unique_ptr<RemotePanel> panel;
};

TEST_F(RemotePanelView, HeaderAndNavigation) {
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    EXPECT_EQ(p.content()->currentWidget(), p.listState());
    EXPECT_EQ(p.pathBar()->segments(), QStringList{"stand-in"});
    // One crumb: Up is disabled and there is no ".." row; hidden entries stay out.
    EXPECT_FALSE(p.upButton()->isEnabled());
    // Folders come before files, and each group is sorted by name: logs, empty, secret, a.txt from
    // the backend show as empty, logs, secret, a.txt.
    EXPECT_EQ(rowNames(), (QStringList{"empty", "logs", "secret", "a.txt"}));

    doubleClick(QStringLiteral("/logs"));
    ASSERT_TRUE(listed("/logs"));
    EXPECT_EQ(p.pathBar()->segments(), (QStringList{"stand-in", "logs"}));
    EXPECT_TRUE(p.upButton()->isEnabled());
    EXPECT_EQ(rowNames(), (QStringList{"..", "old", "x.log"}));

    // Choosing the last segment keeps the stack and lists again.
    const int before = backend->listCalls;
    // With two segments, 1 is the last. The folder is loaded already, so the wait alone would pass
    // without a listing; the count taken before the click is what proves one.
    p.chooseCrumb(1);
    ASSERT_TRUE(listed("/logs"));
    EXPECT_EQ(backend->listCalls, before + 1);
    EXPECT_EQ(model->remoteStack().size(), 2);

    // A double-click on a file does not open it in the panel; it goes out as a signal that carries
    // the whole row.
    QSignalSpy edits(&p, &RemotePanel::editRequested);
    doubleClick(QStringLiteral("/logs/x.log"));
    ASSERT_EQ(edits.count(), 1);
    EXPECT_EQ(edits.last().at(0).value<RemoteRow>().path, "/logs/x.log");

    // The ".." row has a tag of its own instead of a path.
    doubleClick(RemotePanelModel::parentRowSelection());
    ASSERT_TRUE(listed("/"));
    EXPECT_EQ(p.pathBar()->segments(), QStringList{"stand-in"});
    // Up is disabled with one crumb, and click() does nothing on a disabled button, so the stack
    // keeps its single entry.
    p.upButton()->click();
    EXPECT_EQ(model->remoteStack().size(), 1);

    // Refresh gives way to the spinner while the folder loads.
    backend->holding = true;
    doubleClick(QStringLiteral("/logs"));
    // The listing is held, so the panel stays in its loading state for as long as the checks below
    // need it.
    ASSERT_TRUE(p.panelModel()->isLoading());
    EXPECT_FALSE(p.refreshButton()->isVisible());
    EXPECT_TRUE(p.loadingSpinner()->isVisible());
    EXPECT_FALSE(p.upButton()->isEnabled());
    EXPECT_EQ(p.loadingSpinner()->toolTip(), "Loading \u201clogs\u201d\u2026");
    EXPECT_EQ(p.loadingSpinner()->accessibleName(), "Loading \u201clogs\u201d");
    backend->releaseAll();
    ASSERT_TRUE(listed("/logs"));
    EXPECT_TRUE(p.refreshButton()->isVisible());
    EXPECT_FALSE(p.loadingSpinner()->isVisible());
}

TEST_F(RemotePanelView, EmptyFoldersHiddenCountsAndLoadMore) {
    // Only the first page is marked as truncated and names a token. The second is stored under
    // that token and names none, which ends the paging.
    RemoteListing first = transfertest::listingOf({StandInBackend::file("/big", "1.txt")});
    first.isTruncated = true;
    first.continuationToken = QStringLiteral("next");
    backend->pages["/big"][QString()] = first;
    backend->pages["/big"]["next"] = transfertest::listingOf({StandInBackend::file("/big", "2.txt")});
    backend->pages["/"][QString()].entries.append(StandInBackend::dir("", "big"));
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));

    // Both folders show ".." and one placeholder. The hidden count tells them apart: 0 for a
    // folder that is really empty, 2 for one that holds just ".a" and ".b".
    const struct {
        const char* folder;
        QStringList rows;
        int hidden;
    } cases[] = {{"/empty", {"..", ""}, 0}, {"/secret", {"..", ""}, 2}};
    for (const auto& c : cases) {
        // The stack is set by hand and reload then lists its last crumb. Dropping the first
        // character turns "/empty" into the crumb title "empty".
        model->setRemoteStack({Crumb{"stand-in", "/"}, Crumb{QString::fromUtf8(c.folder).mid(1), c.folder}});
        p.reload();
        ASSERT_TRUE(listed(c.folder));
        EXPECT_EQ(rowNames(), c.rows) << c.folder;
        EXPECT_EQ(p.rows()->rows().last().kind, FileListRow::Kind::empty);
        EXPECT_EQ(p.rows()->rows().last().hiddenCount, c.hidden) << c.folder;
    }
    // With hidden files shown, the hidden entries are rows.
    ASSERT_TRUE(suite->setBool(HiddenFilesToggle::showHiddenKey, true));
    // The setting was written straight into the suite, so the hub has to announce it. The rows are
    // read right afterwards, with no wait, so they must be rebuilt from the listing at hand.
    PreferencesHub::instance().postDidChange();
    EXPECT_EQ(rowNames(), (QStringList{"..", ".a", ".b"}));

    // More pages: no empty row, and "Load More…" brings the next page.
    model->setRemoteStack({Crumb{"stand-in", "/"}, Crumb{"big", "/big"}});
    p.reload();
    ASSERT_TRUE(listed("/big"));
    EXPECT_EQ(rowNames(), (QStringList{"..", "1.txt"}));
    ASSERT_TRUE(p.loadMoreButton()->isVisible());
    p.loadMoreButton()->click();
    // The loaded path is "/big" before and after, so the wait is for the rows and not for the
    // path.
    ASSERT_TRUE(settle([&] { return rowNames() == QStringList({"..", "1.txt", "2.txt"}); }));
    EXPECT_FALSE(p.loadMoreButton()->isVisible());
}

TEST_F(RemotePanelView, LocalFilesDropIntoTheFolderShown) {
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    doubleClick(QStringLiteral("/logs"));
    ASSERT_TRUE(listed("/logs"));
    QSignalSpy uploads(&p, &RemotePanel::dropLocalRequested);
    const QList<QUrl> three{QUrl::fromLocalFile("/tmp/1"), QUrl::fromLocalFile("/tmp/2"),
                            QUrl::fromLocalFile("/tmp/3")};
    bool entered = false;
    bool outlined = false;
    // On a folder row: into the folder shown, not the row's.
    EXPECT_TRUE(dropUrls(three, centreOf(QStringLiteral("/logs/old")), &entered, &outlined));
    EXPECT_TRUE(entered);
    EXPECT_TRUE(outlined);
    // The text names the folder shown, logs, although the pointer was over the row of old.
    EXPECT_EQ(p.dropBadge()->text(), "Drop to upload to logs");
    ASSERT_EQ(uploads.count(), 1);
    EXPECT_EQ(uploads.last().at(0).value<QList<QUrl>>(), three);
    EXPECT_EQ(uploads.last().at(1).toString(), "/logs");
    EXPECT_FALSE(p.isDropTargeted());

    // Web addresses are no local files: alone they are refused; beside a file they are left out.
    EXPECT_FALSE(dropUrls({QUrl("http://example.invalid/x")}, centreOf(QStringLiteral("/logs/old")), &entered));
    // The flag was still true from the first drop, so false here is the answer to this drag.
    EXPECT_FALSE(entered);
    EXPECT_TRUE(dropUrls({QUrl("http://example.invalid/x"), QUrl::fromLocalFile("/tmp/1")},
                         centreOf(QStringLiteral("/logs/old"))));
    EXPECT_EQ(uploads.last().at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile("/tmp/1")});

    // With no crumbs there is no folder name to show, and the text falls back to the server.
    model->setRemoteStack({});
    EXPECT_EQ(p.dropBadgeText(), "Drop to upload to the server");
}

// A server's names and errors show without controls or direction overrides; the rows keep
// their paths.
TEST_F(RemotePanelView, ServerTextsShowWithoutControlsOrOverrides) {
    // The override turns round the text after it, so the first name would be displayed as
    // "invoiceexe.pdf" although it ends in ".exe". The second name carries a control character.
    backend->folder("/spoof", {StandInBackend::file("/spoof", QStringLiteral("invoice\u202Efdp.exe")),
                               StandInBackend::file("/spoof", QStringLiteral("bell\u0007.txt"))});
    // In the message only the override and the escape character go; the printable "[2J" after it
    // stays as ordinary text. The hint loses a direction isolate.
    RemoteListing refused = transfertest::failedListing(QStringLiteral("Denied \u202Eyes\u001b[2J"));
    refused.errorHint = QStringLiteral("hint\u2066x");
    backend->pages["/bad"][QString()] = refused;
    backend->pages["/"][QString()].entries.append(StandInBackend::dir("", "spoof"));
    backend->pages["/"][QString()].entries.append(StandInBackend::dir("", "bad"));
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    // The crumb's title carries an override too, to cover the path bar and the drop text beside
    // the rows.
    model->setRemoteStack({Crumb{"stand-in", "/"}, Crumb{QStringLiteral("sp\u202Eoof"), "/spoof"}});
    p.reload();
    ASSERT_TRUE(listed("/spoof"));
    EXPECT_EQ(rowNames(), (QStringList{"..", "bell.txt", "invoicefdp.exe"}));
    // The tag keeps the raw path, since an operation has to send the name the server knows and not
    // the one shown.
    EXPECT_TRUE(p.rows()->indexOfTag(QStringLiteral("/spoof/invoice\u202Efdp.exe")).isValid());
    EXPECT_EQ(p.pathBar()->segments(), (QStringList{"stand-in", "spoof"}));
    EXPECT_EQ(p.dropBadgeText(), "Drop to upload to spoof");

    model->setRemoteStack({Crumb{"stand-in", "/"}, Crumb{"bad", "/bad"}});
    p.reload();
    // This folder fails to list, so the wait is for the error state instead of a loaded path.
    ASSERT_TRUE(settle([&] { return p.content()->currentWidget() == p.errorState(); }));
    EXPECT_EQ(p.errorMessageLabel()->text(), "Denied yes[2J");
    EXPECT_EQ(p.errorHintLabel()->text(), "hintx");

    // A file URL naming another host is no local file.
    EXPECT_TRUE(RemotePanel::localFileUrls({QUrl("file://elsewhere/etc/passwd")}).isEmpty());
    // An empty host and "localhost" both mean this machine, so both URLs count as local files.
    EXPECT_EQ(RemotePanel::localFileUrls({QUrl("file://localhost/tmp/a"), QUrl("file:///tmp/b")}).size(), 2);
}

TEST_F(RemotePanelView, AReadOnlyConnectionTakesNoDrop) {
    RemotePanel& p = show(ConnectionKind::sftp, true);
    ASSERT_TRUE(listed("/"));
    QSignalSpy uploads(&p, &RemotePanel::dropLocalRequested);
    // Both start as true, so the false values expected below must have been written by dropUrls.
    bool entered = true;
    bool outlined = true;
    // A fixed point is enough, because the drop is refused for the connection and not for what
    // lies under the pointer.
    EXPECT_FALSE(dropUrls({QUrl::fromLocalFile("/tmp/1")}, QPoint(20, 20), &entered, &outlined));
    EXPECT_FALSE(entered);
    EXPECT_FALSE(outlined);
    EXPECT_EQ(uploads.count(), 0);
    EXPECT_FALSE(p.canManageFiles());
}

TEST_F(RemotePanelView, NoBrowserAndErrorStates) {
    {
        // A kind without a file browser gets a state of its own, and the panel must not ask the
        // backend for anything.
        RemotePanel& p = show(ConnectionKind::postgres);
        EXPECT_EQ(p.content()->currentWidget(), p.noBrowserState());
        QStringList texts;
        // The texts are gathered from the labels, so the check does not depend on how the state
        // arranges them.
        for (const QLabel* label : p.noBrowserState()->findChildren<QLabel*>()) texts.append(label->text());
        EXPECT_TRUE(texts.contains("No file browser for PostgreSQL")) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains(
            "Orvel browses Amazon S3, SFTP, FTP, WebDAV, SMB, and Azure Blob Storage connections here."));
        // Gives a listing the time to start, so that the count of zero means something.
        drain(50);
        EXPECT_EQ(backend->listCalls, 0);
    }
    RemoteListing refused = transfertest::failedListing("Permission denied");
    refused.errorHint = QStringLiteral("Ask the server's administrator.");
    backend->pages["/logs"][QString()] = refused;
    // Replaces the panel of the block above, whose reference ended with that block.
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    doubleClick(QStringLiteral("/logs"));
    ASSERT_TRUE(settle([&] { return p.content()->currentWidget() == p.errorState(); }));
    EXPECT_EQ(p.errorMessageLabel()->text(), "Permission denied");
    EXPECT_EQ(p.errorHintLabel()->text(), "Ask the server's administrator.");
    // The way back to another folder is not offered here, since the folder exists and was only
    // refused.
    EXPECT_FALSE(p.goToButton()->isVisible());
    EXPECT_TRUE(p.editConnectionButton()->isVisible());
    QSignalSpy edits(&p, &RemotePanel::editConnectionRequested);
    p.editConnectionButton()->click();
    EXPECT_EQ(edits.count(), 1);
    // The button only emits its signal; the error stays until something is listed again.
    EXPECT_EQ(p.content()->currentWidget(), p.errorState());

    // Try Again lists the folder anew.
    backend->folder("/logs", {StandInBackend::file("/logs", "x.log")});
    // The page was replaced just before, so the same folder now lists where it was refused.
    p.tryAgainButton()->click();
    ASSERT_TRUE(listed("/logs"));
    EXPECT_EQ(p.content()->currentWidget(), p.listState());
    EXPECT_EQ(rowNames(), (QStringList{"..", "x.log"}));
}

// A folder that is gone offers the way back to the top folder, which lists it; the stored
// fields stay.
TEST_F(RemotePanelView, AMissingFolderOffersGoToTopFolder) {
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    // No page is set up for "/gone", so the backend answers with a failed listing.
    model->setRemoteStack({Crumb{"stand-in", "/"}, Crumb{"gone", "/gone"}});
    p.reload();
    ASSERT_TRUE(settle([&] { return p.content()->currentWidget() == p.errorState(); }));
    EXPECT_EQ(p.errorMessageLabel()->text(), "No such folder");
    // This failure brings no hint, and the label is hidden instead of being left empty.
    EXPECT_FALSE(p.errorHintLabel()->isVisible());
    ASSERT_TRUE(p.goToButton()->isVisible());
    EXPECT_EQ(p.goToButton()->text(), "Go to Top Folder");
    EXPECT_TRUE(p.editConnectionButton()->isVisible());
    EXPECT_TRUE(p.tryAgainButton()->isVisible());
    p.goToButton()->click();
    ASSERT_TRUE(listed("/"));
    EXPECT_EQ(p.content()->currentWidget(), p.listState());
    // The missing folder's crumb is dropped and only the root crumb is left.
    EXPECT_EQ(p.pathBar()->segments(), QStringList{"stand-in"});
    EXPECT_FALSE(connection->fields().path.has_value());
}

// The trust sheet shows first; "The server refused" waits until it is closed.
TEST_F(RemotePanelView, TrustSheetThenTheRefusalAlert) {
    // The new connection has not pinned this fingerprint, so the backend asks for trust before it
    // lists anything.
    TrustChallenge challenge;
    challenge.subject = "box:22";
    challenge.fingerprintSHA256 = QString(64, 'c');
    backend->challenge = challenge;
    RemotePanel& p = show();
    ASSERT_TRUE(settle([&] { return p.trustSheet() != nullptr; }));
    p.panelModel()->setOperationError(QStringLiteral("Disk full <b>now</b>"));
    // Nothing should happen here, so there is no condition to wait for; drain gives an early alert
    // the time to show itself.
    drain(20);
    EXPECT_FALSE(p.refusedAlert());
    ASSERT_TRUE(p.trustSheet()->trustOnceButton());
    // Answering the sheet lets two things go on: the listing that waited for the connection, and
    // the alert that waited for the sheet to close.
    p.trustSheet()->trustOnceButton()->click();
    ASSERT_TRUE(listed("/"));
    ASSERT_TRUE(settle([&] { return p.refusedAlert() != nullptr; }));
    QMessageBox* alert = p.refusedAlert();
    EXPECT_EQ(alert->text(), "The server refused");
    // The angle brackets of the server's text are kept as characters.
    EXPECT_EQ(alert->informativeText(), "Disk full <b>now</b>");
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().first()->text(), "OK");
    alert->buttons().first()->click();
    // Closing the alert has to clear the error in the model too, not just take the box away.
    ASSERT_TRUE(settle([&] { return !p.panelModel()->operationError().has_value(); }));
    EXPECT_EQ(rowNames(), (QStringList{"empty", "logs", "secret", "a.txt"}));
}

TEST_F(RemotePanelView, NewFolderAndCompareInTheHeader) {
    auto compare = std::make_shared<HeldCompare>();
    // The service is installed for the whole process and not for this panel.
    RemoteCompareService::install(compare);
    // Holds no object but runs its deleter at the end of the scope, so the service is removed even
    // if an ASSERT leaves the test early. Otherwise later tests would find it installed.
    const std::shared_ptr<void> uninstall(nullptr, [](void*) { RemoteCompareService::install(nullptr); });
    // Done before the panel is made, so the button has to be disabled from the start.
    model->local()->setCurrentURL(std::nullopt);
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    EXPECT_TRUE(p.newFolderButton()->isVisible());
    EXPECT_EQ(p.newFolderButton()->toolTip(), "New Folder");
    // No local folder: nothing to compare with.
    EXPECT_TRUE(p.compareButton()->isVisible());
    EXPECT_FALSE(p.compareButton()->isEnabled());
    EXPECT_EQ(p.compareButton()->accessibleName(), "Compare with Local Folder");
    model->local()->setCurrentURL(QUrl::fromLocalFile(dir.path()));
    // Read right after the folder is set: the button follows the local side without a new remote
    // listing.
    EXPECT_TRUE(p.compareButton()->isEnabled());

    doubleClick(QStringLiteral("/logs"));
    ASSERT_TRUE(listed("/logs"));
    p.compareButton()->click();
    // The request is made within the click. Its label joins the connection's name and the remote
    // path: "box" and "/logs".
    ASSERT_EQ(compare->asked.size(), 1);
    EXPECT_EQ(compare->asked[0].displayLabel, "box: /logs");
    // The comparison runs until it is answered below, which leaves time to look at the spinner in
    // the button's place.
    EXPECT_FALSE(p.compareButton()->isVisible());
    EXPECT_TRUE(p.compareSpinner()->isVisible());
    EXPECT_EQ(p.compareSpinner()->toolTip(), "Downloading logs to compare it");
    // A text counts as failure and becomes the end of the alert's sentence, after the folder's
    // name.
    compare->answer(QStringLiteral("Nothing was downloaded."));
    ASSERT_TRUE(settle([&] { return p.refusedAlert() != nullptr; }));
    EXPECT_EQ(p.refusedAlert()->informativeText(), "Couldn't compare logs: Nothing was downloaded.");
    EXPECT_TRUE(p.compareButton()->isVisible());
    EXPECT_FALSE(p.compareSpinner()->isVisible());
    // The alert has to be closed first, since a prompt waits while another dialog is shown.
    p.refusedAlert()->buttons().first()->click();

    // New Folder opens its prompt, which names the folder shown.
    p.newFolderButton()->click();
    ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
    EXPECT_EQ(p.namePrompt()->windowTitle(), "New Folder");
    EXPECT_EQ(p.namePrompt()->message(), "Created in \u201clogs\u201d.");
    p.namePrompt()->field()->setText(QStringLiteral("made"));
    p.namePrompt()->acceptButton()->click();
    // Waits for the end of the whole operation and not just for the call, so the flags checked
    // below have settled.
    ASSERT_TRUE(settle([&] { return backend->calls().contains("mkdir /logs/made") && !p.panelModel()->isWorking(); }));
    // The name is looked up before the folder is made; mkdir goes out only when stat finds nothing
    // there.
    EXPECT_TRUE(backend->calls().contains("stat /logs/made"));
    EXPECT_FALSE(p.panelModel()->isCreatingFolder());

    // Without crumbs the helps name "this folder".
    model->setRemoteStack({});
    // The texts follow the stack at once, without a reload.
    EXPECT_EQ(p.compareSpinner()->toolTip(), "Downloading this folder to compare it");
    EXPECT_EQ(p.loadingSpinner()->toolTip(), "Loading this folder\u2026");

    // Read-only: no New Folder button.
    RemotePanel& readOnly = show(ConnectionKind::sftp, true);
    // The stack was emptied above, so the new panel starts at the top folder again. The first
    // panel is gone, and its reference must not be used from here on.
    ASSERT_TRUE(listed("/"));
    EXPECT_FALSE(readOnly.newFolderButton()->isVisible());
    EXPECT_TRUE(readOnly.compareButton()->isVisible());
}

TEST_F(RemotePanelView, DeleteAndReturnOpenTheirPromptsForTheSelectedRow) {
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    p.list()->setFocus();
    // The selection is set in the model instead of by a click; the keys act on that selection.
    model->setRemoteSelection(QStringLiteral("/a.txt"));
    QTest::keyClick(p.list(), Qt::Key_Delete);
    ASSERT_TRUE(settle([&] { return p.deleteConfirmation() != nullptr; }));
    EXPECT_EQ(p.deleteConfirmation()->text(), "Delete \u201ca.txt\u201d?");
    // Escape closes it, and nothing is deleted.
    QTest::keyClick(p.deleteConfirmation(), Qt::Key_Escape);
    ASSERT_TRUE(settle([&] { return p.deleteConfirmation() == nullptr; }));
    // Closing by Escape must also empty the model's pending list, not just hide the box.
    EXPECT_TRUE(p.panelModel()->pendingDelete().isEmpty());
    EXPECT_FALSE(backend->calls().contains("remove /a.txt"));

    // The row is still selected after the refusal, so the same key asks again.
    QTest::keyClick(p.list(), Qt::Key_Delete);
    ASSERT_TRUE(settle([&] { return p.deleteConfirmation() != nullptr; }));
    QAbstractButton* destructive = nullptr;
    // Picks the button by its role, so that its text can be checked separately below.
    for (QAbstractButton* b : p.deleteConfirmation()->buttons())
        if (p.deleteConfirmation()->buttonRole(b) == QMessageBox::DestructiveRole) destructive = b;
    ASSERT_NE(destructive, nullptr);
    EXPECT_EQ(destructive->text(), "Delete");
    destructive->click();
    // The end of the operation is awaited too, because the keys open nothing while one is running.
    ASSERT_TRUE(settle([&] { return backend->calls().contains("remove /a.txt") && !p.panelModel()->isWorking(); }));

    // Return renames the selected row; the prompt starts with its name.
    model->setRemoteSelection(QStringLiteral("/logs"));
    QTest::keyClick(p.list(), Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
    EXPECT_EQ(p.namePrompt()->windowTitle(), "Rename");
    EXPECT_EQ(p.namePrompt()->field()->text(), "logs");
    p.namePrompt()->field()->setText(QStringLiteral("logs2"));
    p.namePrompt()->acceptButton()->click();
    // The new name is looked up on the server before it is taken, so the stat shows that the typed
    // name was used.
    ASSERT_TRUE(settle([&] { return backend->calls().contains("stat /logs2") && !p.panelModel()->isWorking(); }));
    EXPECT_FALSE(p.panelModel()->renaming().has_value());
    // The selection was the old path "/logs", so it is dropped with the rename.
    EXPECT_FALSE(model->remoteSelection().has_value());

    // While an operation runs, neither key opens anything and New Folder waits.
    backend->holdingStat = true;
    // Opened through the model this time, without the button. The held stat below then keeps the
    // creation running.
    p.panelModel()->askNewFolder();
    ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
    p.namePrompt()->field()->setText(QStringLiteral("made"));
    p.namePrompt()->acceptButton()->click();
    // Both are needed: the operation may count as working before it has asked for the stat, and
    // the answer below goes through heldStat.
    ASSERT_TRUE(settle([&] { return p.panelModel()->isWorking() && backend->heldStat; }));
    EXPECT_FALSE(p.newFolderButton()->isEnabled());
    model->setRemoteSelection(QStringLiteral("/a.txt"));
    QTest::keyClick(p.list(), Qt::Key_Delete);
    QTest::keyClick(p.list(), Qt::Key_Return);
    // No prompt is expected, so the test gives a wrong one the time to appear before it looks.
    drain(20);
    EXPECT_EQ(p.deleteConfirmation(), nullptr);
    EXPECT_EQ(p.namePrompt(), nullptr);
    backend->holdingStat = false;
    // Not found means the name is free, so the operation goes on to mkdir.
    backend->heldStat->addResult(RemoteStatOutcome::notFound());
    backend->heldStat->finish();
    // Loading is awaited as well, because the folder may be listed anew after the operation.
    ASSERT_TRUE(settle([&] { return !p.panelModel()->isWorking() && !p.panelModel()->isLoading(); }));
    EXPECT_TRUE(backend->calls().contains("mkdir /made"));
    EXPECT_TRUE(p.newFolderButton()->isEnabled());

    // The ".." row is no row to rename: Return goes on to the list.
    doubleClick(QStringLiteral("/logs"));
    ASSERT_TRUE(listed("/logs"));
    model->setRemoteSelection(RemotePanelModel::parentRowSelection());
    // Shows that Return reached the list itself and was not used up as the rename key.
    QSignalSpy activated(p.list(), &QAbstractItemView::activated);
    QTest::keyClick(p.list(), Qt::Key_Return);
    drain(20);
    EXPECT_EQ(p.namePrompt(), nullptr);
    EXPECT_EQ(activated.count(), 1);
    QTest::keyClick(p.list(), Qt::Key_Delete);
    drain(20);
    EXPECT_EQ(p.deleteConfirmation(), nullptr);

    // Read-only: neither key opens anything.
    RemotePanel& readOnly = show(ConnectionKind::sftp, true);
    // The model's stack still ends at "/logs", so the new panel starts there and not at the top.
    // From here on the first panel is gone.
    ASSERT_TRUE(listed("/logs"));
    model->setRemoteSelection(QStringLiteral("/logs/x.log"));
    readOnly.list()->setFocus();
    QTest::keyClick(readOnly.list(), Qt::Key_Delete);
    QTest::keyClick(readOnly.list(), Qt::Key_Return);
    drain(20);
    EXPECT_EQ(readOnly.deleteConfirmation(), nullptr);
    EXPECT_EQ(readOnly.namePrompt(), nullptr);
}

// The list's context menu, as a secondary click opens it: its items open the prompts and
// start a comparison with the local namesake.
TEST_F(RemotePanelView, TheContextMenuOpensThePromptsAndCompares) {
    auto compare = std::make_shared<HeldCompare>();
    RemoteCompareService::install(compare);
    const std::shared_ptr<void> uninstall(nullptr, [](void*) { RemoteCompareService::install(nullptr); });
    QTemporaryDir local;
    ASSERT_TRUE(QDir(local.path()).mkdir("logs"));
    model->local()->setRoot(QUrl::fromLocalFile(local.path()), false);
    // The local folder is read in the background. Without its entry "logs" the menu would have no
    // namesake and so no comparison to offer.
    ASSERT_TRUE(settle([&] { return !model->local()->entries().isEmpty(); }));
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    // Opens the menu at the row (none: empty space) and chooses the item.
    const auto choose = [&](const std::optional<QString>& tag, const QString& title) {
        // Without a tag the point lies near the bottom left corner, below the few rows of the top
        // folder, where the click meets empty space.
        const QPoint at = tag ? centreOf(*tag) : QPoint(5, p.list()->viewport()->height() - 5);
        // Emits the signal that a secondary click would cause, so the panel's own handler builds
        // and shows the menu.
        Q_EMIT p.list()->customContextMenuRequested(at);
        const QList<QMenu*> menus = p.findChildren<QMenu*>();
        // An ASSERT in here leaves only this lambda; the caller goes on to its own wait, which
        // then fails as well.
        ASSERT_FALSE(menus.isEmpty());
        // A menu of an earlier call may still be a child of the panel, so the last one found is
        // taken as the newest.
        QMenu* menu = menus.last();
        QAction* chosen = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == title) chosen = a;
        ASSERT_NE(chosen, nullptr) << title.toStdString();
        EXPECT_TRUE(chosen->isEnabled()) << title.toStdString();
        // Triggering an action in code does not close its menu, hence the close after it.
        chosen->trigger();
        menu->close();
    };
    choose(QStringLiteral("/a.txt"), QStringLiteral("Rename…"));
    ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
    EXPECT_EQ(p.namePrompt()->windowTitle(), "Rename");
    EXPECT_EQ(p.namePrompt()->field()->text(), "a.txt");
    p.namePrompt()->reject();
    // The prompt has to be gone before the next step, since a dialog still open would hold the
    // next one back.
    ASSERT_TRUE(settle([&] { return p.namePrompt() == nullptr; }));

    choose(QStringLiteral("/a.txt"), QStringLiteral("Delete…"));
    ASSERT_TRUE(settle([&] { return p.deleteConfirmation() != nullptr; }));
    EXPECT_EQ(p.deleteConfirmation()->text(), "Delete \u201ca.txt\u201d?");
    p.deleteConfirmation()->reject();
    ASSERT_TRUE(settle([&] { return p.deleteConfirmation() == nullptr; }));

    for (const QString& title : {QStringLiteral("New Folder…"), QStringLiteral("New File…")}) {
        choose(std::nullopt, title);
        ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
        // The menu title is the window title plus an ellipsis: "New Folder" and "New Folder…".
        EXPECT_EQ(p.namePrompt()->windowTitle() + QStringLiteral("…"), title);
        p.namePrompt()->reject();
        ASSERT_TRUE(settle([&] { return p.namePrompt() == nullptr; }));
    }

    choose(QStringLiteral("/logs"), QStringLiteral("Compare with Local Folder"));
    ASSERT_EQ(compare->asked.size(), 1);
    EXPECT_EQ(compare->asked[0].remotePath, "/logs");
    EXPECT_EQ(compare->asked[0].displayLabel, "box: /logs");
    EXPECT_TRUE(compare->asked[0].isFolder);
    // The local side is the namesake inside the temporary folder, not that folder itself.
    EXPECT_EQ(compare->asked[0].localURL.fileName(), "logs");
    EXPECT_TRUE(p.panelModel()->isComparing());
    // An empty optional is success, so the comparison ends without leaving an error.
    compare->answer(std::nullopt);
    ASSERT_TRUE(settle([&] { return !p.panelModel()->isComparing(); }));
    EXPECT_FALSE(p.panelModel()->operationError().has_value());
}

// Several presentations set at once show one after the other: the delete confirmation, the
// prompts, then "The server refused".
TEST_F(RemotePanelView, ModalsShowOneAtATimeInTheirOrder) {
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    doubleClick(QStringLiteral("/logs"));
    ASSERT_TRUE(listed("/logs"));
    RemotePanelModel* m = p.panelModel();
    // While one is shown the others wait, whatever order they came in.
    m->setOperationError(QStringLiteral("Refused"));
    ASSERT_TRUE(settle([&] { return p.refusedAlert() != nullptr; }));
    const QList<RemoteRow> two = {m->rows().at(0), m->rows().at(1)};
    // New File is asked for before Delete, yet the confirmation has to show first: the order goes
    // by the kind of dialog and not by arrival.
    m->askNewFile();
    m->askDelete(two);
    drain(20);
    EXPECT_EQ(p.deleteConfirmation(), nullptr);
    EXPECT_EQ(p.namePrompt(), nullptr);
    // Closing the alert clears its error and makes room for exactly one of the two that wait.
    p.refusedAlert()->buttons().first()->click();
    ASSERT_TRUE(settle([&] { return p.deleteConfirmation() != nullptr; }));
    EXPECT_EQ(p.namePrompt(), nullptr);
    EXPECT_EQ(p.refusedAlert(), nullptr);
    EXPECT_FALSE(m->operationError().has_value());
    // A new error set meanwhile goes behind the New File prompt, which was waiting already.
    m->setOperationError(QStringLiteral("Refused again"));
    drain(20);
    EXPECT_EQ(p.refusedAlert(), nullptr);
    EXPECT_EQ(p.deleteConfirmation()->text(), "Delete 2 items?");
    p.deleteConfirmation()->reject();
    ASSERT_TRUE(settle([&] { return p.namePrompt() != nullptr; }));
    // Rejecting clears the pending rows; the prompt comes up next because its request was kept all
    // the while.
    EXPECT_TRUE(m->pendingDelete().isEmpty());
    EXPECT_EQ(p.namePrompt()->windowTitle(), "New File");
    EXPECT_EQ(p.namePrompt()->message(), "Creates an empty file in \u201clogs\u201d.");
    EXPECT_EQ(p.refusedAlert(), nullptr);
    // A name is typed and then cancelled, so the checks below show that the text is dropped from
    // the model and no file is created with it.
    p.namePrompt()->field()->setText(QStringLiteral("typed"));
    p.namePrompt()->cancelButton()->click();
    ASSERT_TRUE(settle([&] { return p.refusedAlert() != nullptr; }));
    EXPECT_FALSE(m->isCreatingFile());
    EXPECT_EQ(m->newFileName(), QString());
    EXPECT_EQ(p.refusedAlert()->informativeText(), "Refused again");
    EXPECT_FALSE(backend->calls().contains("upload /logs/typed"));
}

TEST_F(RemotePanelView, TheDateColumnFollowsTheListAreaWidth) {
    RemotePanel& p = show();
    ASSERT_TRUE(listed("/"));
    const struct {
        // The widths 539 and 540 lie on either side of the limit: the date column appears from 540
        // on and stays for wider panels.
        int width;
        bool date;
    } widths[] = {{539, false}, {540, true}, {900, true}};
    for (const auto& w : widths) {
        p.resize(w.width, 400);
        EXPECT_EQ(p.panelWidth(), w.width);
        // The header and the rows' delegate each keep this flag. They must agree, or the titles
        // would not stand over their columns.
        EXPECT_EQ(p.columnsHeader()->showsDate(), w.date) << w.width;
        EXPECT_EQ(p.delegate()->showsDate(), w.date) << w.width;
    }
}

}  // namespace remote_panel_view_test
