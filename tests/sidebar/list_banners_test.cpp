// The list column's banners, drafts popover, footer and empty views as a person meets them,
// driven offscreen over a real library store and the window's state.

#include "sidebar_support.h"

#include "common/FileRevealer.h"
#include "common/text/RelativeTime.h"
#include "connect/TabModel.h"
#include "shell/SessionState.h"
#include "sidebar/ui/ConnectionListView.h"
#include "sidebar/ui/EmptyStates.h"
#include "sidebar/ui/menus/ListMenus.h"
#include "sidebar/ui/RecoveryBanners.h"
#include "sidebar/ui/StatusWatches.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "common/prefs/DefaultsSuite.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEnterEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <new>

namespace list_banners_test {

using namespace sidebartest;

namespace {

// Records the paths it is handed instead of opening a file manager, so a test can check which path
// a button passed on and through which of the two calls.
class BannerRevealer : public FileRevealer {
public:
    void revealFolder(const QString& path) override { folders << path; }
    void revealFile(const QString& path) override { files << path; }
    QStringList folders, files;
};

// Flattens each event to its name, a colon and its "Target" parameter, so a click on the database
// button reads "EmptyStateClicked:database". The other parameters are dropped, and no test here
// can check them.
class BannerAnalytics : public AnalyticsSeam {
public:
    // Reports itself active so that code which asks before sending still reaches send().
    bool isActive() const override { return true; }
    void send(const QString& name, const AnalyticsParameters& parameters) override {
        events << name + QLatin1Char(':') + parameters.value(QStringLiteral("Target"));
    }
    QStringList events;
};

// Searches the whole widget tree below the parent and returns the first T that is not hidden, or
// null. isVisibleTo() leaves the parent's own visibility out of the answer, so a hidden leftover
// is skipped even while it still exists. The pointer is good only until the view replaces that
// widget, so fetch it again after a change.
template <typename T>
T* visibleIn(QWidget& parent) {
    for (T* w : parent.findChildren<T*>())
        if (w->isVisibleTo(&parent)) return w;
    return nullptr;
}

// Finds a button by its exact label and returns null when none matches. Callers click the result
// at once, so a changed label has to be changed in the tests too.
QPushButton* buttonOf(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// What the drafts popover asks of the documents area, over a list the test holds.
struct DraftsDouble {
    // The backing list: drafts() hands it out and remove() shrinks it, which lets a test see
    // whether the list was loaded again after a discard.
    QList<EditorDraftSummary> stored;
    QList<DocumentIdentity> removed;
    // One entry for each open(): "1" when a document source was passed or "0" when it was null,
    // then the index exactly as given.
    QList<QPair<QString, int>> opened;
    QList<QUrl> openedLocal;
    // Set to false to make the services hand out no source, which plays the case of a remote
    // document that cannot be reached.
    bool makesSource = true;

    // The returned services keep a reference to this double, not a copy, so tests can change
    // stored and makesSource after installing them. The double must therefore be alive whenever a
    // service is called.
    std::shared_ptr<DraftServices> services() {
        struct Services : DraftServiceStandIns {
            DraftsDouble& d;
            explicit Services(DraftsDouble& d) : d(d) {}
            // The future is already finished and holds its own copy of the list, so a later
            // remove() shows only to a caller that asks again.
            QFuture<QList<EditorDraftSummary>> drafts() override { return QtFuture::makeReadyFuture(d.stored); }
            void remove(const DocumentIdentity& identity) override {
                d.removed << identity;
                // Matches by identity alone, so every summary with this identity goes, whatever
                // its saved time.
                d.stored.removeIf([&](const EditorDraftSummary& s) { return s.identity == identity; });
            }
            // The "host:" prefix marks text that came through this service, so a row that showed
            // the bare path would fail the comparison.
            QString locationDescription(const DocumentIdentity& identity) override {
                return QStringLiteral("host:") + identity.path;
            }
            std::shared_ptr<DocumentBackend> makeRemoteDocumentBackend(Connection&, const QString&) override {
                if (!d.makesSource) return nullptr;
                // Only whether the pointer is null matters here. It addresses a heap int and not a
                // DocumentBackend, so nothing may call through it, and the deleter casts it back
                // so that the int is deleted as an int.
                return std::shared_ptr<DocumentBackend>(reinterpret_cast<DocumentBackend*>(new int(0)),
                                                        [](DocumentBackend* p) { delete reinterpret_cast<int*>(p); });
            }
            void open(EditorSessionModel&, std::shared_ptr<DocumentBackend> source, int index) override {
                d.opened << qMakePair(QString::number(source != nullptr), index);
            }
            void openLocalFile(EditorSessionModel&, const QUrl& file) override { d.openedLocal << file; }
        };
        return std::make_shared<Services>(*this);
    }
};

// Sets only the fields the tests look at; the rest keep their defaults. Local drafts pass nullopt
// for the connection, since no connection owns them.
EditorDraftSummary draftOf(DocumentProvider provider, std::optional<QUuid> connectionID, const QString& path,
                           QDateTime savedAt) {
    EditorDraftSummary d;
    d.identity.provider = provider;
    d.identity.connectionID = connectionID;
    d.identity.path = path;
    d.savedAt = savedAt;
    return d;
}

// Gives each test a fresh library, window state and recording doubles. The doubles, the clock and
// the draft services are process-wide, so what SetUp() or a test installs has to be taken out
// again in TearDown().
class Banners : public ::testing::Test {
protected:
    void SetUp() override {
        // The session lives in shared defaults that outlast a test, so what an earlier one saved
        // under this key is removed before the test body runs.
        appGroupDefaults().remove(QString::fromLatin1(SessionState::storageKey));
        FileRevealer::install(revealer);
        AnalyticsSeam::install(analytics);
        // Pins relative times to the fixed now, which makes texts such as "saved 5 min. ago"
        // exact. The lambda captures this fixture, so the clock must be reset before the fixture
        // goes away.
        RelativeTime::setClock([this] { return now; });
    }
    void TearDown() override {
        // The view goes first, while the revealer, the analytics and the draft services it may
        // still call during destruction are in place.
        view_.reset();
        FileRevealer::install(nullptr);
        AnalyticsSeam::install(nullptr);
        DraftServices::install({});
        RelativeTime::setClock({});
    }

    // Builds and shows the view on first use and returns the same one afterwards. A test can thus
    // fill the library and the state beforehand, or call this early to check that an open view
    // follows later changes.
    ConnectionListView& view() {
        if (!view_) {
            view_ = std::make_unique<ConnectionListView>(&ui, library.context, std::make_shared<ListMenus::Parts>());
            view_->resize(640, 480);
            view_->show();
            // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not
            // compile in a function that returns a reference.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        }
        return *view_;
    }

    // Lets the view catch up with a change. Deferred deletions are sent explicitly because
    // processEvents() alone does not run them outside an event loop, and replaced widgets would
    // linger. Deletions queued during processEvents() wait for the next call.
    void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
    Library library{storeFile()};
    UIState ui;
    std::shared_ptr<BannerRevealer> revealer = std::make_shared<BannerRevealer>();
    std::shared_ptr<BannerAnalytics> analytics = std::make_shared<BannerAnalytics>();
    // Declared last so that it is destroyed before ui and library, which it points into, even if
    // TearDown() did not reset it.
    std::unique_ptr<ConnectionListView> view_;
};

}  // namespace

TEST_F(Banners, StoreRecoverySaysWhatHappenedAndShowsTheMovedFile) {
    // The view is open before any recovery is set, so the banners below have to appear through a
    // change of state and not through construction.
    view();
    // The banner's text names only the last part of this path, "2026-03-10-115900", while the
    // revealer must receive the whole path.
    const QString moved = QStringLiteral("/data/Orvel/Quarantined Stores/2026-03-10-115900");
    // The first four cases have no moved file and differ in the advice given. The fourth leaves
    // the cause out and gets the general wording. The last has a moved file, which changes both
    // title and detail. In each, the store's own message ends the detail in parentheses.
    const struct {
        OrvelStore::StoreRecovery recovery;
        const char* title;
        QString detail;
    } cases[] = {
        {{std::nullopt, QStringLiteral("disk full"), true, OrvelStore::StoreRecovery::Cause::noSpace},
         "Your library cannot be saved right now",
         QStringLiteral("A new library file could not be created, so changes made now will not survive quitting. "
                        "Free up disk space and relaunch. (disk full)")},
        // The cause is named: a link or a folder that cannot be written is no full disk.
        {{std::nullopt, QStringLiteral("unable to open database file"), true, OrvelStore::StoreRecovery::Cause::link},
         "Your library cannot be saved right now",
         QStringLiteral("The library file is a symbolic link, which Orvel does not follow, so changes made now will "
                        "not survive quitting. Put the file itself in place of the link and relaunch. (unable to "
                        "open database file)")},
        {{std::nullopt, QStringLiteral("attempt to write a readonly database"), true,
          OrvelStore::StoreRecovery::Cause::readOnlyFolder},
         "Your library cannot be saved right now",
         QStringLiteral("The library folder cannot be written, so changes made now will not survive quitting. Make the "
                        "folder writable and relaunch. (attempt to write a readonly database)")},
        {{std::nullopt, QStringLiteral("database is locked"), true},
         "Your library cannot be saved right now",
         QStringLiteral("The library file could not be opened, so changes made now will not survive quitting. The "
                        "file was left as it is; relaunch once the cause below is resolved. (database is locked)")},
        {{QUrl::fromLocalFile(moved), QStringLiteral("file is not a database"), false},
         "Your library could not be opened, so this one started empty",
         QStringLiteral(
             "Nothing was deleted. The previous file was moved to 2026-03-10-115900. (file is not a database)")},
    };
    for (const auto& c : cases) {
        ui.setStoreRecovery(c.recovery);
        settle();
        // Fetched again on each pass, because the previous pass closed its banner and let it be
        // removed.
        auto* banner = visibleIn<StoreRecoveryBanner>(view());
        ASSERT_TRUE(banner) << c.title;
        EXPECT_EQ(banner->titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(banner->detailLabel()->text(), c.detail);
        // The button exists exactly when there is a moved file to show; otherwise the accessor
        // returns null.
        EXPECT_EQ(banner->showButton() != nullptr, c.recovery.quarantinedURL.has_value()) << c.title;
        if (banner->showButton()) {
            EXPECT_EQ(banner->showButton()->text(), QStringLiteral("Show in File Manager"));
            QTest::mouseClick(banner->showButton(), Qt::LeftButton);
            // The recorded list is not cleared between passes. The comparison holds because a
            // single case has a moved file; a second one would find two paths here.
            EXPECT_EQ(revealer->files, QStringList{moved});
        }
        QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
        // Closing clears the recovery in the window's state and does not merely hide the widget,
        // so the next pass starts with none.
        EXPECT_EQ(ui.storeRecovery(), std::nullopt);
        settle();
        EXPECT_FALSE(visibleIn<StoreRecoveryBanner>(view()));
    }
}

TEST_F(Banners, DraftsBannerCountsAndClosesForThisRun) {
    view();
    const auto one = draftOf(DocumentProvider::local, std::nullopt, QStringLiteral("/tmp/a.txt"), now);
    const auto two = draftOf(DocumentProvider::local, std::nullopt, QStringLiteral("/tmp/b.txt"), now);
    ui.setPendingDrafts({one});
    settle();
    ASSERT_TRUE(visibleIn<DraftsBanner>(view()));
    // A single draft is spelled out as "One document has"; from two on the title uses the digit
    // and the plural.
    EXPECT_EQ(visibleIn<DraftsBanner>(view())->titleLabel()->text(),
              QStringLiteral("One document has unsaved edits from a previous session"));
    ui.setPendingDrafts({one, two});
    settle();
    auto* banner = visibleIn<DraftsBanner>(view());
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->titleLabel()->text(), QStringLiteral("2 documents have unsaved edits from a previous session"));
    QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
    // Closing empties the pending list in the window's state. No draft services are installed
    // here, so nothing is asked to delete the drafts themselves.
    EXPECT_TRUE(ui.pendingDrafts().isEmpty());
    settle();
    EXPECT_FALSE(visibleIn<DraftsBanner>(view()));
}

TEST_F(Banners, PopoverOpensWhatItCanAndDiscardsAfterAsking) {
    Workspace* w = library.workspace(QStringLiteral("W"));
    Credential* login = library.credential(QStringLiteral("login"));
    Connection* files = library.connection(QStringLiteral("files"), QStringLiteral("sftp"), w);
    files->setCredential(login);
    Connection* db = library.connection(QStringLiteral("db"), QStringLiteral("postgres"), w);
    Connection* local = library.connection(QStringLiteral("local db"), QStringLiteral("sqlite"), w);
    library.save();

    DraftsDouble documents;
    // The ages are chosen to fall into different units against the fixed clock: 5 * 60 seconds
    // reads "5 min. ago", and 2 * 86400 seconds reads "2 days ago".
    const auto remote =
        draftOf(DocumentProvider::sftp, files->id(), QStringLiteral("/srv/a.txt"), now.addSecs(-5 * 60));
    const auto cell =
        draftOf(DocumentProvider::cellValue, db->id(), QStringLiteral("public.t/1/body"), now.addSecs(-3600));
    const auto onDisk =
        draftOf(DocumentProvider::local, std::nullopt, QStringLiteral("/tmp/notes.md"), now.addSecs(-2 * 86400));
    // The order matters: the popover lists drafts as stored, so below row 0 is the sftp draft, row
    // 1 the cell value and row 2 the local file.
    documents.stored = {remote, cell, onDisk};
    DraftServices::install(documents.services());
    ui.setPendingDrafts(documents.stored);
    view();
    settle();

    DraftsPopover* popover = visibleIn<DraftsBanner>(view())->showDrafts();
    ASSERT_TRUE(popover);
    EXPECT_TRUE(popover->isVisible());
    // The popover sizes itself to its content, within these limits.
    EXPECT_GE(popover->width(), 420);
    EXPECT_LE(popover->width(), 560);
    ASSERT_EQ(popover->rows().size(), 3);
    const auto& rows = popover->rows();
    EXPECT_EQ(rows[0].name->text(), QStringLiteral("a.txt"));
    EXPECT_EQ(rows[0].detail->text(), QStringLiteral("host:/srv/a.txt  \u00B7  saved 5 min. ago"));
    EXPECT_EQ(rows[2].detail->text(), QStringLiteral("host:/tmp/notes.md  \u00B7  saved 2 days ago"));
    // Dividers separate rows, so the last row has none.
    EXPECT_EQ((QList<bool>{rows[0].hasDivider, rows[1].hasDivider, rows[2].hasDivider}),
              (QList<bool>{true, true, false}));
    EXPECT_TRUE(rows[0].open->isEnabled());
    // The cell value's row cannot be opened even though its connection was saved to the library
    // above: an id that resolves is not enough for this provider.
    EXPECT_FALSE(rows[1].open->isEnabled());
    EXPECT_EQ(rows[1].open->toolTip(),
              QStringLiteral("Its connection is no longer in the library. Open the file from a tab to recover it."));
    // A local draft opens only while a tab is in front.
    EXPECT_FALSE(rows[2].open->isEnabled());
    // A tab comes to the front while the popover is open. The next line reads the rows without
    // settling first, so the button must be enabled as part of this call.
    ASSERT_TRUE(ui.openTab(*local));
    EXPECT_TRUE(popover->rows()[2].open->isEnabled());
    popover->rows()[2].open->click();
    // A local file takes the openLocalFile() path and needs no document source; a successful open
    // also closes the popover.
    EXPECT_EQ(documents.openedLocal, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/notes.md"))});
    EXPECT_FALSE(popover->isVisible());
    settle();

    // Without a document source nothing happens and the popover stays.
    popover = visibleIn<DraftsBanner>(view())->showDrafts();
    documents.makesSource = false;
    popover->rows()[0].open->click();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(documents.opened.isEmpty());
    // The tab list is unchanged, so the source has to be obtained before the connection's tab is
    // opened. In the other order a failure would leave an empty tab behind.
    EXPECT_EQ(ui.openConnections(), QList<Connection*>{local});
    // The sftp draft opens its connection's tab and the document after the others.
    documents.makesSource = true;
    // The same popover is used for the second try, which shows that a failed open leaves its rows
    // usable.
    popover->rows()[0].open->click();
    EXPECT_EQ(ui.openConnections(), (QList<Connection*>{local, files}));
    EXPECT_EQ(ui.activeConnectionID(), std::optional<QUuid>(files->id()));
    EXPECT_EQ(documents.opened, (QList<QPair<QString, int>>{{QStringLiteral("1"), -1}}));
    EXPECT_FALSE(popover->isVisible());
    settle();

    // Discard asks; Keep changes nothing.
    popover = visibleIn<DraftsBanner>(view())->showDrafts();
    popover->rows()[0].discard->click();
    // The popover remembers which draft the question is about for as long as the question is open;
    // either answer clears it.
    ASSERT_TRUE(popover->draftToDiscard().has_value());
    QMessageBox* ask = waitForMessageBox(view(), QStringLiteral("discardDraft"));
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->text(), QStringLiteral("Discard this draft?"));
    EXPECT_EQ(ask->informativeText(),
              QStringLiteral("The unsaved edits to \u201Ca.txt\u201D will be lost. The file itself is not touched."));
    buttonOf(ask, QStringLiteral("Keep"))->click();
    settle();
    EXPECT_FALSE(popover->draftToDiscard().has_value());
    EXPECT_TRUE(documents.removed.isEmpty());
    // All three are still pending: opening a draft, as was done twice above, does not take it off
    // the list.
    EXPECT_EQ(ui.pendingDrafts().size(), 3);

    // Discard removes and reloads from the store; the banner stays while drafts are left.
    for (int left = 2; left >= 0; --left) {
        // A discard closes the popover, so each pass opens it again. Row 0 is then the first draft
        // still stored, which is why the removals come in the stored order: sftp, cell value,
        // local.
        popover = visibleIn<DraftsBanner>(view())->showDrafts();
        popover->rows()[0].discard->click();
        QMessageBox* box = waitForMessageBox(view(), QStringLiteral("discardDraft"));
        ASSERT_TRUE(box);
        buttonOf(box, QStringLiteral("Discard"))->click();
        settle();
        // The popover is read after settle() on every pass, the last included, so it must not be
        // deleted as soon as the list runs empty.
        EXPECT_FALSE(popover->draftToDiscard().has_value());
        EXPECT_EQ(ui.pendingDrafts().size(), left);
        EXPECT_FALSE(popover->isVisible());
        if (left > 0) {
            EXPECT_EQ(popover->rows().size(), left);
            EXPECT_TRUE(visibleIn<DraftsBanner>(view()));
        }
    }
    EXPECT_EQ(documents.removed, (QList<DocumentIdentity>{remote.identity, cell.identity, onDisk.identity}));
    EXPECT_FALSE(visibleIn<DraftsBanner>(view()));
}

// The key that tells one document's drafts from another's: separators inside the host or the
// path must not make two documents one.
TEST(DocumentKeys, DifferentDocumentsNeverShareAKey) {
    // Builds identities that differ only in host, port and path, so the provider cannot be what
    // keeps two keys apart.
    const auto at = [](const QString& authority, std::optional<int> port, const QString& path) {
        DocumentIdentity i;
        i.provider = DocumentProvider::sftp;
        i.authority = authority;
        i.port = port;
        i.path = path;
        return i;
    };
    // Each pair moves a separator or a backslash across a field or within one. Joined plainly with
    // "|", both sides of the first pair would read "h|22||p". The last two pairs add backslashes,
    // so escaping the separator without regard to the escape character is put to the test too.
    const QList<std::pair<DocumentIdentity, DocumentIdentity>> pairs{
        {at("h|22", std::nullopt, "p"), at("h", 22, "|p")},
        {at("h", std::nullopt, "a|b"), at("h|", std::nullopt, "a|b")},
        {at("h\\", std::nullopt, "|p"), at("h", std::nullopt, "\\|p")},
        {at("h", std::nullopt, "a\\|b"), at("h", std::nullopt, "a|\\b")},
    };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(QString(a.authority + " " + a.path + " / " + b.authority + " " + b.path).toStdString());
        EXPECT_NE(documentKey(a), documentKey(b));
        // Equal fields must give equal keys. Without this check a key that differed on every call
        // would pass the comparison above.
        EXPECT_EQ(documentKey(a), documentKey(DocumentIdentity(a)));
    }
}

TEST_F(Banners, FooterCountsTheListedConnections) {
    EnglishLocale english;
    const QString localOnly = QStringLiteral("Local only \u00B7 sync unavailable");
    const QString hint = QStringLiteral("Ctrl+N New Connection");
    ui.setSelection(SidebarItem::library(LibraryFilter::all));
    // This pointer is kept to the end of the test, so the footer has to update its texts in place
    // and not be rebuilt.
    auto* footer = visibleIn<StatusFooter>(view());
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->texts(), (QStringList{QStringLiteral("0 connections"), localOnly, hint}));
    // It spans the footer: the counts at the leading edge, the hints at the trailing one.
    EXPECT_EQ(footer->width(), view().footer()->contentsRect().width() - 28);

    Connection* a = library.connection(QStringLiteral("alpha"));
    library.save();
    settle();
    EXPECT_EQ(footer->texts(), (QStringList{QStringLiteral("1 connection"), localOnly, hint}));
    // A status the footer does not recognise counts as no status, so the plain total stays.
    a->setStatusRaw(QStringLiteral("mystery"));
    EXPECT_EQ(footer->texts(), (QStringList{QStringLiteral("1 connection"), localOnly, hint}));

    Connection* b = library.connection(QStringLiteral("beta"));
    Connection* c = library.connection(QStringLiteral("gamma"));
    Connection* d = library.connection(QStringLiteral("delta"));
    library.save();
    settle();
    // Once any status is worth counting, the counts replace the total: alpha and beta give "2
    // connected", gamma gives "1 needs attention", and delta, with no status yet, is not
    // mentioned.
    a->setStatusRaw(QStringLiteral("connected"));
    b->setStatusRaw(QStringLiteral("connected"));
    c->setStatusRaw(QStringLiteral("error"));
    // There is no settle() after a status change: the footer must follow it synchronously, unlike
    // the changes to the library above.
    EXPECT_EQ(footer->texts(),
              (QStringList{QStringLiteral("2 connected"), QStringLiteral("1 needs attention"), localOnly, hint}));
    // A warning and an error fall into one count, 1 + 1 = 2.
    d->setStatusRaw(QStringLiteral("warning"));
    EXPECT_EQ(footer->texts(),
              (QStringList{QStringLiteral("2 connected"), QStringLiteral("2 needs attention"), localOnly, hint}));

    // The counts follow the search.
    ui.setSearchText(QStringLiteral("gam"));
    settle();
    EXPECT_EQ(footer->texts(), (QStringList{QStringLiteral("1 needs attention"), localOnly, hint}));
    c->setStatusRaw(QStringLiteral("connecting"));
    EXPECT_EQ(footer->texts(), (QStringList{QStringLiteral("1 connecting"), localOnly, hint}));
}

// Watches of the listed connections' status: each change of a watched connection runs the
// callback once, however often the same list is watched again; one no longer listed, or after
// clear(), runs nothing; and a new connection listed where a watched one was is watched.
TEST(StatusWatching, RunsOnceForEachChangeOfTheWatchedAndForNoOther) {
    QObject receiver;
    int runs = 0;
    StatusWatches watches;
    QObject::connect(&watches, &StatusWatches::changed, &receiver, [&runs] { ++runs; });
    // Returns an owning pointer with no workspace or library behind it; the unique_ptrs below take
    // it over.
    const auto made = [](const QString& name) {
        return new Connection(QUuid::createUuid(), name, QString(), ConnectionKind::ssh, false, QString(), nullptr,
                              nullptr);
    };
    std::unique_ptr<Connection> a(made(QStringLiteral("a"))), b(made(QStringLiteral("b")));
    // Counts only what runs before setStatusRaw() returns, so a queued notification would read as
    // 0. The status passed must differ from the current one to be a change.
    const auto runsFor = [&](Connection* c, const char* status) {
        runs = 0;
        c->setStatusRaw(QString::fromLatin1(status));
        return runs;
    };
    watches.watch({a.get(), b.get()});
    // The same list again: if watch() added to its connections without dropping the old ones, the
    // next change would count 2.
    watches.watch({a.get(), b.get()});
    EXPECT_EQ(runsFor(a.get(), "connected"), 1);
    EXPECT_EQ(runsFor(b.get(), "connected"), 1);
    // A new list replaces the old one, so b is no longer watched although it is still alive.
    watches.watch({a.get()});
    EXPECT_EQ(runsFor(a.get(), "error"), 1);
    EXPECT_EQ(runsFor(b.get(), "error"), 0);
    watches.clear();
    EXPECT_EQ(runsFor(a.get(), "connecting"), 0);

    // The same place, another object: the list reads the same, the watch is gone with the old one.
    alignas(Connection) unsigned char place[sizeof(Connection)];
    auto* first = new (place) Connection(QUuid::createUuid(), QStringLiteral("first"), QString(), ConnectionKind::ssh,
                                         false, QString(), nullptr, nullptr);
    watches.watch({first});
    EXPECT_EQ(runsFor(first, "connected"), 1);
    // Ends the object but keeps its memory. Qt drops an object's signal connections when it is
    // destroyed, so the watch goes with it while its address stays the same.
    first->~Connection();
    auto* second = new (place) Connection(QUuid::createUuid(), QStringLiteral("second"), QString(), ConnectionKind::ssh,
                                          false, QString(), nullptr, nullptr);
    // Checks the premise of this case: a comparison of the two lists by pointer would find them
    // equal and skip the new watch.
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
    watches.watch({second});
    EXPECT_EQ(runsFor(second, "connected"), 1);
    // Cleared before the destructor runs, so that no watch is held on a destroyed object.
    // Placement objects are destroyed by hand and not deleted.
    watches.clear();
    second->~Connection();
}

TEST_F(Banners, LibraryEmptyViewSaysWhyAndOffersTheNextStep) {
    // An id that belongs to no workspace, standing for what an earlier add flow left pending.
    const QUuid stale = QUuid::createUuid();
    const struct {
        LibraryFilter filter;
        const char* title;
        const char* button;
        bool chooser;
    } cases[] = {
        {LibraryFilter::all, "No All Connections", "Add Connection\u2026", false},
        {LibraryFilter::recent, "Nothing Recent", "Add Connection\u2026", false},
        {LibraryFilter::cloudStorage, "No Cloud Storage", "Add Connection\u2026", false},
        {LibraryFilter::databases, "No Databases", "Add Database\u2026", true},
    };
    for (const auto& c : cases) {
        // Each pass has its own state, so a sheet or chooser flag set by the previous case cannot
        // satisfy this one.
        UIState state;
        state.setPendingKind(ConnectionKind::ssh);
        state.setPendingWorkspaceID(stale);
        // The recorder belongs to the fixture and outlives the pass, so its events are cleared
        // here.
        analytics->events.clear();
        LibraryEmptyView empty(&state, c.filter);
        EXPECT_EQ(empty.titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(empty.addButton()->text(), QString::fromUtf8(c.button));
        empty.addButton()->click();
        EXPECT_EQ(state.isShowingDatabaseChooser(), c.chooser) << c.title;
        EXPECT_EQ(state.isShowingAddSheet(), !c.chooser) << c.title;
        // Only the databases button reports a click; the plain add button sends nothing.
        EXPECT_EQ(analytics->events,
                  c.chooser ? QStringList{QStringLiteral("EmptyStateClicked:database")} : QStringList{})
            << c.title;
        EXPECT_EQ(state.pendingKind(), std::optional<ConnectionKind>(ConnectionKind::ssh));
        // A library filter is no workspace, so the click clears the stale preset, while the
        // pending kind is left as it was.
        EXPECT_EQ(state.pendingWorkspaceID(), std::nullopt) << c.title;
    }
    EXPECT_EQ(LibraryEmptyView::detailFor(LibraryFilter::all),
              QStringLiteral("Add your first database, SSH server, file server, S3 bucket,\nor Git repository."));

    // The list shows it for an empty filter.
    ui.setSelection(SidebarItem::library(LibraryFilter::recent));
    view();
    settle();
    auto* shown = qobject_cast<LibraryEmptyView*>(view().currentContent());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->titleLabel()->text(), QStringLiteral("Nothing Recent"));
}

TEST_F(Banners, WorkspaceEmptyViewCardsStartTheirFlowInThatWorkspace) {
    Workspace* home = library.workspace(QStringLiteral("Home"));
    home->setIsDefault(true);
    Workspace* other = library.workspace(QStringLiteral("Other"));
    library.save();

    // "No Connections Yet" needs both the default workspace and the first flag. The next two
    // checks drop one condition each and get the general title.
    EXPECT_EQ(WorkspaceEmptyView(&ui, home, true, false).titleLabel()->text(), QStringLiteral("No Connections Yet"));
    EXPECT_EQ(WorkspaceEmptyView(&ui, home, false, false).titleLabel()->text(),
              QStringLiteral("This Workspace Is Empty"));
    EXPECT_EQ(WorkspaceEmptyView(&ui, other, true, false).titleLabel()->text(),
              QStringLiteral("This Workspace Is Empty"));

    int samplesShown = 0;
    WorkspaceEmptyView empty(&ui, other, false, true);
    // The lambda has no context object and captures the counter by reference, so the counter is
    // declared before the view and outlives it.
    QObject::connect(&empty, &WorkspaceEmptyView::showSamplesRequested, [&] { ++samplesShown; });
    EXPECT_EQ(empty.detailLabel()->text(),
              QStringLiteral(
                  "Add connections to Other. Connections in a workspace\nshare its tags, secrets and notes, and can "
                  "reuse credentials and SSH tunnels."));
    // The order is fixed, and the indices below rely on it: 0 is the postgres card and 4 the Git
    // one.
    const QList<SuggestionCard*> cards = empty.cards()->cards();
    QList<ConnectionKind> kinds;
    for (const SuggestionCard* c : cards) kinds << c->kind();
    EXPECT_EQ(kinds, (QList<ConnectionKind>{ConnectionKind::postgres, ConnectionKind::ssh, ConnectionKind::sftp,
                                            ConnectionKind::s3, ConnectionKind::gitRepository,
                                            ConnectionKind::svnWorkingCopy}));
    EXPECT_EQ(cards[0]->size(), QSize(190, 148));
    EXPECT_EQ(cards[0]->cursor().shape(), Qt::PointingHandCursor);

    // The Git card: its kind's stored name, the add sheet for that kind, this workspace preset
    // (whatever an earlier flow left).
    ui.setPendingWorkspaceID(home->id());
    cards[4]->click();
    // Compares the whole list, so building the views above must not have sent any event.
    EXPECT_EQ(analytics->events, QStringList{QStringLiteral("EmptyStateClicked:gitRepository")});
    EXPECT_EQ(ui.pendingKind(), std::optional<ConnectionKind>(ConnectionKind::gitRepository));
    EXPECT_TRUE(ui.isShowingAddSheet());
    EXPECT_EQ(ui.pendingWorkspaceID(), std::optional<QUuid>(other->id()));
    // The database card opens the chooser.
    ui.setPendingWorkspaceID(std::nullopt);
    cards[0]->click();
    // The card's kind is postgres, but it reports "database", as the next step is to choose among
    // databases.
    EXPECT_EQ(analytics->events.last(), QStringLiteral("EmptyStateClicked:database"));
    EXPECT_TRUE(ui.isShowingDatabaseChooser());
    EXPECT_EQ(ui.pendingWorkspaceID(), std::optional<QUuid>(other->id()));

    // Samples: only with the action, which it calls after the event.
    ASSERT_TRUE(empty.samplesButton());
    EXPECT_EQ(empty.samplesButton()->text(), QStringLiteral("Explore the Samples Workspace"));
    ASSERT_TRUE(empty.samplesNote());
    empty.samplesButton()->click();
    EXPECT_EQ(samplesShown, 1);
    EXPECT_EQ(analytics->events.last(), QStringLiteral("EmptyStateClicked:samples"));
    EXPECT_FALSE(WorkspaceEmptyView(&ui, other, false, false).samplesButton());

    // One row when it fits, else three columns.
    empty.resize(1400, 700);
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    settle();
    EXPECT_EQ(empty.cards()->columnCount(), 6);
    // 700 is too narrow for the row of 1200, while three columns need 3 * 190 + 2 * 12 = 594.
    empty.resize(700, 700);
    settle();
    EXPECT_EQ(empty.cards()->columnCount(), 3);
    // With three columns, card 3 starts the second row. QRect's bottom() and right() are the last
    // pixel inside, so 1 is added before the gap of 12: a card at top 0 has bottom 147, and the
    // next row starts at 160.
    EXPECT_EQ(cards[3]->geometry().top(), cards[0]->geometry().bottom() + 1 + 12);
    EXPECT_EQ(cards[1]->geometry().left(), cards[0]->geometry().right() + 1 + 12);

    // Hover: the accent border.
    EXPECT_FALSE(cards[0]->isHovered());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The event is sent straight to the card, so the result does not depend on where the pointer
    // is, and it is handled before the call returns.
    QCoreApplication::sendEvent(cards[0], &enter);
    EXPECT_TRUE(cards[0]->isHovered());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(cards[0], &leave);
    EXPECT_FALSE(cards[0]->isHovered());
}

}  // namespace list_banners_test
