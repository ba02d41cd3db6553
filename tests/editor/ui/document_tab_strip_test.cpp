// The document tab strip over a real editor session (offscreen): the browser tab, one tab per
// document with its dot, cross and spinner, the close prompt, the source check on a click, the
// accessible names and the scrolling row.

#include "editor/document/EditorSession.h"
#include "editor/ui/DocumentTabStrip.h"
#include "support/SteppedDelayScheduler.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QPromise>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <deque>

namespace document_tab_strip_test {

// Drives a DocumentTabStrip through a live EditorSession, with a scripted backend in place of real
// storage. The fixture's opened() hands a ScriptedBackend to the session and waits until the
// document is ready; the tests then click tabs or change the document and read the outcome from
// both the strip's widgets and the session. Loads and stats answer at once with matching stamps,
// while a save stays open until the test finishes its promise. The stepped clock is installed
// before any document is opened, so a test moves delays on by hand.
class ScriptedBackend : public DocumentBackend {
public:
    explicit ScriptedBackend(QString path, DocumentProvider provider = DocumentProvider::local) {
        m_identity.provider = provider;
        m_identity.path = std::move(path);
    }
    DocumentIdentity identity() const override { return m_identity; }
    DocumentCapabilities capabilities() const override {
        DocumentCapabilities c;
        c.canWrite = true;
        return c;
    }
    QFuture<LoadResult> load() const override {
        LoadedDocument loaded;
        loaded.data = "text\n";
        loaded.stamp.size = 5;
        return QtFuture::makeReadyFuture(LoadResult(loaded));
    }
    // Counts the call, then reports the same size as load() did (four letters and a newline make
    // 5), so the source looks unchanged after loading.
    QFuture<StatResult> stat() const override {
        ++stats;
        DocumentStamp stamp;
        stamp.size = 5;
        return QtFuture::makeReadyFuture(StatResult(std::optional<DocumentStamp>(stamp)));
    }
    // Leaves the save running: the promise is started but gets no result here, and it is kept in
    // held so that the test can add the receipt and finish it when it wants the save to end.
    QFuture<SaveResult> save(const QByteArray&, const std::optional<DocumentStamp>&, const DocumentPayload&,
                             bool) const override {
        held.push_back(std::make_shared<QPromise<SaveResult>>());
        held.back()->start();
        return held.back()->future();
    }
    // Mutable because the const overrides above record into them.
    mutable int stats = 0;
    mutable std::deque<std::shared_ptr<QPromise<SaveResult>>> held;

private:
    DocumentIdentity m_identity;
};

// Runs the event loop until the condition holds or 30 seconds have passed. The condition is
// evaluated once more at the end, so a timeout comes back as false instead of hanging the test.
template <typename F>
bool eventually(F condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

// Renders the widget into an image that starts out transparent, so two shots of the same state
// compare equal and uninitialised pixels cannot make them differ.
QImage shot(QWidget* widget) {
    QImage image(widget->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

class DocumentTabStripTest : public ::testing::Test {
protected:
    void SetUp() override { clock = orveltest::SteppedDelayScheduler::install(); }
    void TearDown() override { DelayScheduler::install(nullptr); }

    // Opens a document on a new backend and returns once it is ready. Backends are appended in the
    // order of opening, so backends[1] belongs to the second document opened.
    std::shared_ptr<EditorDocument> opened(const QString& path, DocumentProvider provider = DocumentProvider::local) {
        auto backend = std::make_shared<ScriptedBackend>(path, provider);
        backends.append(backend);
        auto doc = session.open(backend);
        EXPECT_TRUE(eventually([&] { return doc->loadState().kind == DocumentLoadState::Kind::ready; }));
        return doc;
    }

    std::shared_ptr<orveltest::SteppedDelayScheduler> clock;
    QList<std::shared_ptr<ScriptedBackend>> backends;
    // Declared last and so destroyed first, while the backends and the clock still exist.
    EditorSession session;
};

TEST_F(DocumentTabStripTest, WithoutDocumentsTheBrowserTabStandsAlone) {
    // The strip is built on an empty session, so the tab that appears later shows that it follows
    // the session's changes and does not just read the documents once.
    DocumentTabStrip strip(session, QStringLiteral("Staging"), QStringLiteral("server.rack"));
    strip.resize(600, strip.height());
    strip.show();
    EXPECT_EQ(strip.height(), 30);
    EXPECT_TRUE(strip.documentTabs().isEmpty());
    EXPECT_TRUE(strip.browserTab()->isActive());
    EXPECT_EQ(strip.browserTab()->title(), QStringLiteral("Staging"));
    // isHidden() reads the widget's own hidden flag, so the answer does not depend on whether the
    // parent is on screen.
    EXPECT_TRUE(strip.divider()->isHidden());
    EXPECT_EQ(strip.accessibleName(), QStringLiteral("Open documents"));
    EXPECT_EQ(strip.browserTab()->accessibleName(), QStringLiteral("File browser"));

    // A document brings the divider and its tab, in front; the browser tab takes it back.
    const auto doc = opened(QStringLiteral("/w/a.sql"));
    ASSERT_EQ(strip.documentTabs().size(), 1);
    EXPECT_FALSE(strip.divider()->isHidden());
    EXPECT_TRUE(strip.documentTabs()[0]->isActive());
    EXPECT_FALSE(strip.browserTab()->isActive());
    QTest::mouseClick(strip.browserTab(), Qt::LeftButton);
    EXPECT_EQ(session.activeDocumentID(), std::nullopt);
    EXPECT_TRUE(strip.browserTab()->isActive());
}

TEST_F(DocumentTabStripTest, CloseControlsDotsCrossesAndPrompts) {
    const auto clean = opened(QStringLiteral("/w/clean.txt"));
    const auto dirty = opened(QStringLiteral("/w/dirty.txt"), DocumentProvider::sftp);
    DocumentTabStrip strip(session, QStringLiteral("Box"), QStringLiteral("server.rack"));
    strip.resize(800, strip.height());
    strip.show();
    ASSERT_EQ(strip.documentTabs().size(), 2);
    DocumentStripTab* dirtyTab = strip.documentTabs()[1];
    // The text is edited in storage directly and the dirty flag is then set by hand, so the test
    // does not lean on the edit alone to mark the document.
    QTextCursor(dirty->storage()).insertText(QStringLiteral("x"));
    dirty->setDirty(true);

    // The dot, then the cross while pointed at.
    DocumentTabCloseControl* control = dirtyTab->closeControl();
    EXPECT_TRUE(control->isDirty());
    EXPECT_EQ(control->accessibleName(), QStringLiteral("Close, unsaved changes"));
    const QImage dot = shot(control);
    // Enter and leave events are sent straight to the control, which makes the hover state
    // independent of where the real pointer is.
    QEnterEvent enter(QPointF(6, 11), QPointF(6, 11), QPointF(6, 11));
    QCoreApplication::sendEvent(control, &enter);
    EXPECT_TRUE(control->isHovering());
    EXPECT_NE(shot(control), dot);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(control, &leave);
    EXPECT_FALSE(control->isHovering());
    // Leaving must bring back exactly the picture taken before the pointer came in, not merely
    // clear the hover flag.
    EXPECT_EQ(shot(control), dot);
    EXPECT_EQ(dirtyTab->accessibleName(), QStringLiteral("dirty.txt, SFTP, unsaved changes"));

    // Clicking it keeps the document and asks.
    QTest::mouseClick(control, Qt::LeftButton);
    EXPECT_EQ(session.documents().size(), 2);
    ASSERT_TRUE(session.pendingClose());
    EXPECT_EQ(session.pendingClose()->document, dirty);

    // A clean tab's control closes it; the active tab moves as the session says.
    DocumentStripTab* cleanTab = strip.documentTabs()[0];
    EXPECT_EQ(cleanTab->closeControl()->accessibleName(), QStringLiteral("Close"));
    // The clean document is made active first, so that closing it forces the session to choose
    // another; dirty is the one left.
    session.setActiveDocumentID(clean->id());
    QTest::mouseClick(cleanTab->closeControl(), Qt::LeftButton);
    EXPECT_EQ(session.documents(), QList<std::shared_ptr<EditorDocument>>{dirty});
    EXPECT_EQ(session.activeDocumentID(), dirty->id());
    // Carries out pending deleteLater() calls now, so the tabs looked up below are read after such
    // deletions.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(strip.documentTabs().size(), 1);
    EXPECT_TRUE(strip.documentTabs()[0]->isActive());

    // The tab's own "Close" action for assistive technology asks the same.
    session.setPendingClose(std::nullopt);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(strip.documentTabs()[0]);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QStringLiteral("Close")));
    accessible->actionInterface()->doAction(QStringLiteral("Close"));
    EXPECT_TRUE(session.pendingClose());
    EXPECT_TRUE(accessible->state().selected);
}

TEST_F(DocumentTabStripTest, ASavingDocumentShowsTheSpinner) {
    const auto doc = opened(QStringLiteral("/b/data.csv"), DocumentProvider::s3);
    DocumentTabStrip strip(session, QStringLiteral("Bucket"), QStringLiteral("cloud"));
    strip.resize(600, strip.height());
    strip.show();
    DocumentStripTab* tab = strip.documentTabs()[0];
    EXPECT_FALSE(tab->isBusy());
    QTextCursor(doc->storage()).insertText(QStringLiteral("x"));
    doc->setDirty(true);
    const QFuture<bool> saving = doc->save(false);
    // The accessible name mentions saving at once, while the spinner is checked after the clock
    // has been stepped 200 ms, with no real waiting.
    EXPECT_TRUE(tab->accessibleName().endsWith(QStringLiteral(", unsaved changes, saving")));
    clock->advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(tab->isBusy());
    EXPECT_EQ(tab->accessibleName(), QStringLiteral("data.csv, Amazon S3, unsaved changes, saving"));
    SaveReceipt receipt;
    // The save must already have reached the backend here, since front() needs an entry in held.
    // The result is added before finish(), because a finished promise takes no more results.
    backends[0]->held.front()->addResult(DocumentBackend::SaveResult(receipt));
    backends[0]->held.front()->finish();
    ASSERT_TRUE(eventually([&] { return saving.isFinished(); }));
    EXPECT_FALSE(tab->isBusy());
    EXPECT_EQ(tab->accessibleName(), QStringLiteral("data.csv, Amazon S3"));
    EXPECT_EQ(DocumentTabStrip::documentSymbol(*doc), QStringLiteral("cloud"));
}

TEST_F(DocumentTabStripTest, ClickingTheActiveTabChecksItsSourceAgain) {
    const auto a = opened(QStringLiteral("/srv/app/sql/report.sql"));
    const auto b = opened(QStringLiteral("/opt/b/report.sql"));
    DocumentTabStrip strip(session, QStringLiteral("Box"), QStringLiteral("server.rack"));
    strip.resize(800, strip.height());
    strip.show();
    // Both files are called report.sql, so each title takes in the parent folder to tell them
    // apart: /srv/app/sql/report.sql becomes sql/report.sql and /opt/b/report.sql becomes
    // b/report.sql.
    EXPECT_EQ(strip.documentTabs()[0]->title(), QStringLiteral("sql/report.sql"));
    EXPECT_EQ(strip.documentTabs()[1]->title(), QStringLiteral("b/report.sql"));
    ASSERT_EQ(session.activeDocumentID(), b->id());
    // Taken as a starting point because opening the document may already have asked for a stat;
    // the clicks are judged by the difference, one more for each click on the active tab.
    const int before = backends[1]->stats;
    QTest::mouseClick(strip.documentTabs()[1], Qt::LeftButton);
    EXPECT_EQ(backends[1]->stats, before + 1);
    QTest::mouseClick(strip.documentTabs()[1], Qt::LeftButton);
    EXPECT_EQ(backends[1]->stats, before + 2);
    QTest::mouseClick(strip.documentTabs()[0], Qt::LeftButton);
    EXPECT_EQ(session.activeDocumentID(), a->id());
    EXPECT_TRUE(strip.documentTabs()[0]->isActive());
    EXPECT_FALSE(strip.documentTabs()[1]->isActive());
}

TEST_F(DocumentTabStripTest, ManyTabsScrollWhileTheBrowserTabStays) {
    for (int i = 0; i < 20; ++i) opened(QStringLiteral("/many/file-with-a-long-name-%1.txt").arg(i));
    DocumentTabStrip strip(session, QStringLiteral("Box"), QStringLiteral("server.rack"));
    strip.resize(500, strip.height());
    strip.show();
    // Lets the layout settle before the scroll range is read.
    QCoreApplication::processEvents();
    ASSERT_EQ(strip.documentTabs().size(), 20);
    QScrollBar* bar = strip.scrollArea()->horizontalScrollBar();
    // With a range of zero the scroll below would move nothing, and the browser tab would stay in
    // place without proving anything.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(strip.scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Measured in the strip's coordinates, so a browser tab placed inside the scrolled row would
    // show up as a changed position.
    const QPoint browserAt = strip.browserTab()->mapTo(&strip, QPoint(0, 0));
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.browserTab()->mapTo(&strip, QPoint(0, 0)), browserAt);
    EXPECT_TRUE(strip.browserTab()->isVisible());
    EXPECT_EQ(DocumentTabStrip::documentSymbol(*session.documents()[0]), QStringLiteral("doc.text"));
}

}  // namespace document_tab_strip_test
