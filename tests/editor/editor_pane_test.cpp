// The editor pane over real documents on local temp files, with the session and bridge a host
// gives it, offscreen with QTest: the content and bottom area for each load state, the banner,
// the go-to-line prompt and the two notifications. States a file cannot reach are set through
// the document's test hooks.
#include "support/ShownTexts.h"
#include "common/text/ByteCount.h"
#include "common/prefs/PreferencesHub.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/EditorSession.h"
#include "common/prefs/OrvelPreferences.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorViewBridge.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/ConflictComparisonSheet.h"
#include "editor/ui/EditorBanner.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/EditorStatusBar.h"
#include "editor/ui/FindBar.h"
#include "editor/ui/GoToLinePrompt.h"
#include "editor/ui/binary/HexDocumentView.h"
#include "editor/ui/binary/ImageDocumentView.h"
#include "editor/ui/OrvelTextView.h"
#include "support/TestEnv.h"
#include "widgets/ui/UiStyle.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace editor_pane_test {

// Runs the event loop between checks, so queued signals, timers and results posted from other
// threads can arrive while it waits. The condition is tested before the clock, so one that already
// holds returns true without handling any event. A timeout returns false and records nothing,
// which is why callers wrap the call in ASSERT_TRUE.
template <typename F>
bool paneEventually(F condition, int ms = 20000) {
    // The limit is looked at between rounds of events, so a handler that blocks can carry the wait
    // past ms. The 10 below caps the time of one round; with no events pending the round returns
    // at once.
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Three fixed rounds let a change that queues another update in its turn reach the widgets. It
// waits for nothing, so work that ends on a timer or another thread needs paneEventually instead.
void paneSettle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// isVisibleTo the window leaves out buttons that are hidden themselves or sit in a hidden parent,
// without asking whether the window is on screen. Titles come in findChildren order, not by
// position, and the tests compare whole lists, so that order is part of what they check. A null
// area gives an empty list.
QStringList paneButtonTitles(const QWidget* area) {
    QStringList titles;
    if (!area) return titles;
    for (const QPushButton* button : area->findChildren<QPushButton*>())
        if (button->isVisibleTo(area->window())) titles << orveltest::shownText(button->text());
    return titles;
}

// Finds the first button with this exact shown title. Unlike paneButtonTitles it also matches
// hidden buttons, and it needs an area that is not null. A missing title is recorded as a failure
// here, with its text, before nullptr goes back to the caller.
QPushButton* paneButton(const QWidget* area, const QString& title) {
    for (QPushButton* button : area->findChildren<QPushButton*>())
        if (orveltest::shownText(button->text()) == title) return button;
    ADD_FAILURE() << "no button " << title.toStdString();
    return nullptr;
}

// A file in the test's home that says it lives on an SFTP server.
class PaneSftpBackend : public LocalDocumentBackend {
public:
    using LocalDocumentBackend::LocalDocumentBackend;
    // Just the provider and the authority are replaced. The path and all other behaviour stay
    // those of the local backend, so the document counts as remote while its bytes are still in
    // the test's own file.
    DocumentIdentity identity() const override {
        DocumentIdentity id = LocalDocumentBackend::identity();
        id.provider = DocumentProvider::sftp;
        id.authority = QStringLiteral("server1");
        return id;
    }
};

// One open document of a session, shown in a pane the way a host makes it: the session's
// bridge, made without a document, handed to the pane.
class EditorPaneTest : public ::testing::Test {
protected:
    // The counter is shared by all tests in the process, so two calls with the same name get
    // separate folders, pane-0 and pane-1 for instance. That lets the file keep a plain name,
    // which the notices and banners show. The QFile closes as the function returns, so the bytes
    // are written out before the caller opens the path.
    QString file(const QByteArray& bytes, const QString& name = QStringLiteral("text.txt")) {
        static std::atomic<int> counter{0};
        const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/pane-%1").arg(counter++);
        QDir().mkpath(dir);
        const QString path = dir + u'/' + name;
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
    // The announced size is handed to the session apart from the real one, so a tiny file can be
    // treated as a huge one; -1 is the default. An ASSERT that fails in here returns from this
    // helper and not from the test that called it.
    void open(const QString& path, qint64 announced = -1, bool waitForLoad = true, bool remote = false) {
        // The old pane holds a raw pointer to the old session, so it has to go before the session
        // is replaced. This matters to a test that calls open() twice.
        pane.reset();
        session = std::make_unique<EditorSession>();
        if (remote)
            document = session->open(std::make_shared<PaneSftpBackend>(QUrl::fromLocalFile(path)), announced);
        else
            document =
                session->openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), announced);
        // Any state but loading ends the wait, refusals and the large-file question included. A
        // test that depends on one outcome has to assert it after open().
        if (waitForLoad) {
            ASSERT_TRUE(paneEventually([&] { return document->loadState().kind != DocumentLoadState::Kind::loading; }));
        }
        // The session and the pane must get the same bridge object, since the tests drive the
        // search and read the caret line and line count through this member.
        bridge = std::make_shared<EditorViewBridge>(document->id());
        session->setBridge(document->id(), bridge);
        pane = std::make_unique<EditorPane>(document, bridge, session.get());
        // The window has to be really shown, because isVisible() on a child such as the status bar
        // is false as long as one of its ancestors is hidden.
        pane->resize(900, 600);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        paneSettle();
    }
    void openText(const QByteArray& bytes, const QString& name = QStringLiteral("text.txt")) {
        open(file(bytes, name));
    }
    // The same order as in open(): the pane goes before the session whose raw pointer it holds.
    void TearDown() override {
        pane.reset();
        session.reset();
    }

    // Null when the pane shows another kind of content, so ASSERT_TRUE(notice()) is itself a check
    // of what is on screen. It asks the pane anew on each call because the content widget can be
    // replaced when the state changes.
    EditorMessageView* notice() const { return qobject_cast<EditorMessageView*>(pane->content()); }
    HexDocumentView* hex() const { return qobject_cast<HexDocumentView*>(pane->content()); }
    bool statusBarShown() const { return pane->statusBar()->isVisible(); }
    // Puts the document straight into the failed state. No save runs, so the text and the file on
    // disk stay as they were.
    void failSave(DocumentError::Kind kind, const QString& message, std::optional<QString> hint = std::nullopt) {
        DocumentError error;
        error.kind = kind;
        error.message = message;
        error.hint = std::move(hint);
        document->setSaveState(DocumentSaveState::failed(error));
    }

    // Members are destroyed from the last to the first, so the pane goes before the bridge, the
    // document and the session it was built from, even without TearDown.
    std::unique_ptr<EditorSession> session;
    std::shared_ptr<EditorDocument> document;
    std::shared_ptr<EditorViewBridge> bridge;
    std::unique_ptr<EditorPane> pane;
};

TEST_F(EditorPaneTest, ReadyShowsTheCodeEditorUnderTheFindBarAndOverTheStatusBar) {
    openText("int main(void) {\n    return 0;\n}\n", QStringLiteral("main.c"));
    ASSERT_TRUE(pane->codeEditor());
    EXPECT_EQ(pane->codeEditor()->accessibleName(), QStringLiteral("main.c editor"));
    EXPECT_TRUE(statusBarShown());
    EXPECT_EQ(pane->banner(), nullptr);
    // The find bar exists from the start and is merely hidden, whereas the banner and the source
    // bar are null when there is nothing to show.
    EXPECT_FALSE(pane->findBar()->isVisible());
    EXPECT_EQ(pane->sourceBar(), nullptr);
    // The host's bridge searches the text the pane shows.
    bridge->showFindBar(false);
    paneSettle();
    EXPECT_TRUE(pane->findBar()->isVisible());
    // The word occurs once in the text, so the status is match 1 of a total of 1, and setting the
    // text is enough to reach that match.
    bridge->setFindText(QStringLiteral("return"));
    EXPECT_EQ(bridge->matchStatus(), QStringLiteral("1 of 1"));
    // The same document keeps its view while it stays ready.
    CodeEditorView* view = pane->codeEditor();
    // A ready document ignores the hex flag. Comparing the pointers, not just the type of the
    // content, also catches an editor that was torn down and built again.
    document->setShowingHex(true);
    paneSettle();
    EXPECT_EQ(pane->codeEditor(), view);
}

TEST_F(EditorPaneTest, LoadingAndLargeFileNotices) {
    openText("small\n");
    // A real load of a few bytes can be over before the test looks. Set by hand, the loading state
    // stays until the next change.
    EditorDocumentTesting::setLoadState(*document, DocumentLoadState::loading());
    paneSettle();
    ASSERT_TRUE(pane->content());
    EXPECT_EQ(pane->content()->objectName(), QStringLiteral("editorLoading"));
    EXPECT_EQ(pane->content()->accessibleName(), QStringLiteral("Opening text.txt…"));
    EXPECT_TRUE(statusBarShown());

    // A size of -1 reads as zero, so its title equals the one made with formatByteCount(0). The
    // expected titles use the formatter itself, which keeps this test independent of how sizes are
    // written.
    const struct {
        qint64 bytes;
        QString title;
    } cases[] = {
        {10000000, QStringLiteral("text.txt is ") + formatByteCount(10000000)},
        {-1, QStringLiteral("text.txt is ") + formatByteCount(0)},
    };
    for (const auto& c : cases) {
        // The second round goes from one confirmation state to another, so the title has to follow
        // the new size although the kind of content stays the same.
        EditorDocumentTesting::setLoadState(*document, DocumentLoadState::needsConfirmation(c.bytes));
        paneSettle();
        ASSERT_TRUE(notice());
        EXPECT_EQ(notice()->titleLabel()->text(), c.title);
        EXPECT_EQ(notice()->messageLabel()->text(),
                  QStringLiteral("Files this size open without syntax highlighting so the editor stays responsive."));
        EXPECT_EQ(notice()->property("orvelSymbol").toString(), QStringLiteral("doc.badge.clock"));
        EXPECT_EQ(paneButtonTitles(notice()), QStringList{QStringLiteral("Open Anyway")});
        EXPECT_TRUE(statusBarShown());
    }
}

TEST_F(EditorPaneTest, OpenAnywayLoadsALargeFile) {
    // The file holds about forty bytes; the announced 10000000 alone brings up the question. No
    // large file is needed, and the short text can be compared in full after loading.
    open(file("a large file, as its source announced it\n"), 10000000);
    ASSERT_EQ(document->loadState(), DocumentLoadState::needsConfirmation(10000000));
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->titleLabel()->text(), QStringLiteral("text.txt is ") + formatByteCount(10000000));
    paneButton(notice(), QStringLiteral("Open Anyway"))->click();
    ASSERT_TRUE(paneEventually([&] { return pane->codeEditor() != nullptr; }));
    EXPECT_EQ(document->text(), QStringLiteral("a large file, as its source announced it\n"));
}

TEST_F(EditorPaneTest, UnavailableNoticesAndTheirRetry) {
    openText("text\n");
    // Both texts carry markup on purpose of the checks below: the tags have to appear letter by
    // letter, with the hint on a new line after the message.
    DocumentError connectivity;
    connectivity.kind = DocumentError::Kind::connectivity;
    connectivity.message = QStringLiteral("<img src=x> dial tcp 10.0.0.1:22: i/o timeout");
    connectivity.hint = QStringLiteral("Check the <b>network</b>.");
    DocumentError tooLarge;
    tooLarge.kind = DocumentError::Kind::tooLarge;
    tooLarge.message = QStringLiteral("“text.txt” is 70 MB.");
    const struct {
        DocumentError error;
        QString symbol, title, message;
        QStringList buttons;
    } cases[] = {
        {connectivity,
         QStringLiteral("exclamationmark.triangle"),
         QStringLiteral("Can't reach the server"),
         connectivity.message + u'\n' + *connectivity.hint,
         {QStringLiteral("Try Again")}},
        {tooLarge, QStringLiteral("doc.badge.ellipsis"), QStringLiteral("Too large"), tooLarge.message, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        EditorDocumentTesting::setLoadState(*document, DocumentLoadState::unavailable(c.error));
        // No bottom area, even with a failed save and a summary waiting.
        failSave(DocumentError::Kind::server, QStringLiteral("refused"));
        paneSettle();
        ASSERT_TRUE(notice());
        EXPECT_EQ(notice()->property("orvelSymbol").toString(), c.symbol);
        EXPECT_EQ(notice()->titleLabel()->text(), c.title);
        // Server texts stay plain text.
        EXPECT_EQ(notice()->messageLabel()->text(), c.message);
        // QLabel::text() returns the string as it was set, whatever the format, so comparing the
        // text proves nothing about rendering. This check is the one that shows the tags are not
        // interpreted.
        EXPECT_EQ(notice()->messageLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(paneButtonTitles(notice()), c.buttons);
        EXPECT_FALSE(statusBarShown());
        EXPECT_EQ(pane->banner(), nullptr);
        // The failed save must not last into the next round or into the retry below, where a
        // banner could then appear over the editor.
        document->setSaveState(DocumentSaveState::idle());
    }
    // "Try Again" reads the file again.
    EditorDocumentTesting::setLoadState(*document, DocumentLoadState::unavailable(connectivity));
    paneSettle();
    paneButton(notice(), QStringLiteral("Try Again"))->click();
    // The failure was set on the document alone and the file is still readable, so the retry ends
    // in the editor with its status bar.
    ASSERT_TRUE(paneEventually([&] { return pane->codeEditor() != nullptr; }));
    EXPECT_TRUE(statusBarShown());
}

// VmHWM is the highest resident size the process has reached, in kB, and it does not fall when
// memory is freed. A line like "VmHWM:   12345 kB" loses its six-character label, is trimmed and
// split, and gives 12345. Where the file does not exist both readings are -1, and their difference
// is 0.
qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// "Try Again" opens with no size, which passes the size limits; the file is still refused, by
// what it holds, before it is read.
TEST_F(EditorPaneTest, TryAgainOnAFileOverTheLimitReadsNothing) {
    // The file is written empty and then stretched, so the test never holds 70000000 bytes itself.
    // Doing so would raise the peak beforehand and hide a later read of the same size.
    const QString path = file(QByteArray());
    ASSERT_TRUE(QFile::resize(path, 70000000));
    open(path, 70000000);
    ASSERT_EQ(document->loadState().kind, DocumentLoadState::Kind::unavailable);
    EXPECT_EQ(notice()->titleLabel()->text(), QStringLiteral("Too large"));
    // The "Too large" notice has no button, so a connectivity error is put in its place to get a
    // "Try Again" to click.
    DocumentError lost;
    lost.kind = DocumentError::Kind::connectivity;
    lost.message = QStringLiteral("lost");
    EditorDocumentTesting::setLoadState(*document, DocumentLoadState::unavailable(lost));
    paneSettle();
    // Taken just before the click: the peak only rises, so the difference at the end covers the
    // retry and what follows it.
    const qint64 before = peakResidentKiB();
    paneButton(notice(), QStringLiteral("Try Again"))->click();
    // The state is already unavailable when the button is clicked, so waiting for that kind alone
    // would succeed at once. The error kind is what tells the new refusal from the "lost" one set
    // above.
    ASSERT_TRUE(paneEventually([&] {
        return document->loadState().kind == DocumentLoadState::Kind::unavailable && document->loadState().error &&
               document->loadState().error->kind == DocumentError::Kind::tooLarge;
    }));
    paneSettle();
    EXPECT_EQ(notice()->titleLabel()->text(), QStringLiteral("Too large"));
    EXPECT_FALSE(document->rawData());
    // Reading the whole file would add about 68359 KiB (70000000 / 1024). The bound of 30000
    // leaves room for other allocations and still lies well below that.
    EXPECT_LT(peakResidentKiB() - before, 30000);
}

TEST_F(EditorPaneTest, NotEditableNoticesAndTheHexView) {
    QByteArray zip("PK\x03\x04", 4);
    // The NUL bytes are what the hex view's verdict refers to further down, while the notice
    // speaks of an archive.
    zip.append(QByteArray(200, '\0'));
    open(file(zip, QStringLiteral("bundle.zip")));
    ASSERT_EQ(document->loadState().kind, DocumentLoadState::Kind::notEditable);
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->titleLabel()->text(), QStringLiteral("bundle.zip is a zip archive"));
    EXPECT_EQ(notice()->property("orvelSymbol").toString(), QStringLiteral("doc.badge.gearshape"));
    EXPECT_TRUE(statusBarShown());
    paneButton(notice(), QStringLiteral("View as Hex"))->click();
    ASSERT_TRUE(paneEventually([&] { return hex() != nullptr; }));
    ASSERT_TRUE(hex()->verdictLabel());
    EXPECT_EQ(hex()->verdictLabel()->text(),
              QStringLiteral("It contains NUL bytes, which means it is binary data rather than text."));
    EXPECT_TRUE(statusBarShown());

    // Unrecognised bytes that are gone: no way to the hex view.
    document->setShowingHex(false);
    // With no raw bytes there is nothing for a hex view to show, so the notice must come without
    // its button. The verdict and the size in the text come from the state set next: 2000 is
    // shown, although the file on disk has 204 bytes.
    EditorDocumentTesting::setRawData(*document, std::nullopt);
    EditorDocumentTesting::setLoadState(*document,
                                        DocumentLoadState::notEditable(BinaryVerdict::controlCharacterDensity, 2000));
    paneSettle();
    ASSERT_TRUE(notice());
    EXPECT_EQ(notice()->titleLabel()->text(), QStringLiteral("bundle.zip isn't a text file"));
    EXPECT_EQ(
        notice()->messageLabel()->text(),
        QStringLiteral("It is mostly control characters, which means it is binary data rather than text.\n\nIt is ") +
            formatByteCount(2000) +
            QStringLiteral(". Editing it here would corrupt it, so Orvel won't open it -- download it or open it in "
                           "another app instead."));
    EXPECT_TRUE(paneButtonTitles(notice()).isEmpty());
}

TEST_F(EditorPaneTest, ImagesShowAsPicturesOrHexWithoutABottomArea) {
    // Encoded in memory by Qt, so the document gets a genuine PNG and is recognised by its own
    // loading, without a test hook.
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    open(file(png, QStringLiteral("dot.png")));
    ASSERT_EQ(document->loadState().kind, DocumentLoadState::Kind::image);
    // An image has no bottom area, so even a failed save must bring up neither the banner nor the
    // status bar.
    failSave(DocumentError::Kind::server, QStringLiteral("refused"));
    paneSettle();
    auto* image = qobject_cast<ImageDocumentView*>(pane->content());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->accessibleName(), QStringLiteral("dot.png image"));
    EXPECT_FALSE(statusBarShown());
    EXPECT_EQ(pane->banner(), nullptr);

    ASSERT_TRUE(document->rawData());
    document->setShowingHex(true);
    paneSettle();
    ASSERT_TRUE(hex());
    EXPECT_EQ(hex()->verdictLabel()->text(), QStringLiteral("png image"));
    EXPECT_FALSE(statusBarShown());
    // The hex flag is still set here. Without raw bytes the pane falls back to the picture instead
    // of showing an empty hex view.
    EditorDocumentTesting::setRawData(*document, std::nullopt);
    paneSettle();
    EXPECT_TRUE(qobject_cast<ImageDocumentView*>(pane->content()));
}

TEST_F(EditorPaneTest, GeometryShowsItsVerdictInHexUntilItsViewIsInstalled) {
    openText("text\n");
    // The verdict is made from the type name and the SRID, giving "Point, SRID 4326"; the
    // coordinates and the length passed below do not appear in it.
    DocumentGeometry point;
    point.typeName = QStringLiteral("Point");
    point.srid = 4326;
    point.points = {QPointF(1, 2)};
    // A text file was opened, so the bytes for the hex view are supplied by hand, ahead of the
    // state that needs them. The hex view then appears without setShowingHex(true).
    EditorDocumentTesting::setRawData(*document, QByteArray("\x01\x01\x00\x00\x00", 5));
    EditorDocumentTesting::setLoadState(*document, DocumentLoadState::geometryValue(point, 21));
    paneSettle();
    ASSERT_TRUE(hex());
    EXPECT_EQ(hex()->verdictLabel()->text(), QStringLiteral("Point, SRID 4326"));
    EXPECT_FALSE(statusBarShown());
}

TEST_F(EditorPaneTest, FailedSaveBanners) {
    // A title is a fixed opening plus the message with its first letter capitalised: "permission
    // denied" becomes "Permission denied", a message starting with "<" stays as it is, and an
    // empty one leaves the title ending in a colon and a space. The kind picks the first button:
    // server errors offer "Retry", encoding errors "Switch to UTF-8", and authorization errors
    // neither. A hint becomes the detail; authorization without one gets a detail of its own.
    const struct {
        DocumentError::Kind kind;
        QString message;
        std::optional<QString> hint;
        bool remote;
        QString title;
        std::optional<QString> detail;
        QStringList buttons;
    } cases[] = {
        {DocumentError::Kind::authorization,
         QStringLiteral("permission denied"),
         std::nullopt,
         false,
         QStringLiteral("Couldn't save “text.txt”: Permission denied"),
         QStringLiteral("Check the file's permissions. Your edits are still here."),
         {QStringLiteral("Save a Copy…"), QStringLiteral("Dismiss")}},
        {DocumentError::Kind::server,
         QStringLiteral("refused"),
         std::nullopt,
         false,
         QStringLiteral("Couldn't save “text.txt”: Refused"),
         std::nullopt,
         {QStringLiteral("Retry"), QStringLiteral("Save a Copy…"), QStringLiteral("Dismiss")}},
        {DocumentError::Kind::encoding,
         QStringLiteral("This document contains characters that ASCII can't represent."),
         QStringLiteral("Change the encoding to UTF-8 in the status bar, then save again."),
         false,
         QStringLiteral("Couldn't save “text.txt”: This document contains characters that ASCII can't represent."),
         QStringLiteral("Change the encoding to UTF-8 in the status bar, then save again."),
         {QStringLiteral("Switch to UTF-8"), QStringLiteral("Save a Copy…"), QStringLiteral("Dismiss")}},
        {DocumentError::Kind::server,
         QString(),
         std::nullopt,
         false,
         QStringLiteral("Couldn't save “text.txt”: "),
         std::nullopt,
         {QStringLiteral("Retry"), QStringLiteral("Save a Copy…"), QStringLiteral("Dismiss")}},
        {DocumentError::Kind::server,
         QStringLiteral("<img src=x>ß"),
         std::nullopt,
         false,
         QStringLiteral("Couldn't save “text.txt”: <img src=x>ß"),
         std::nullopt,
         {QStringLiteral("Retry"), QStringLiteral("Save a Copy…"), QStringLiteral("Dismiss")}},
    };
    openText("text\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        failSave(c.kind, c.message, c.hint);
        paneSettle();
        ASSERT_TRUE(pane->banner());
        EXPECT_EQ(pane->banner()->titleLabel()->text(), c.title);
        EXPECT_EQ(pane->banner()->titleLabel()->textFormat(), Qt::PlainText);
        // A banner without a detail has no label at all rather than an empty one. Mapping the null
        // label to nullopt keeps "no detail" apart from "empty detail".
        EXPECT_EQ(pane->banner()->detailLabel() ? std::optional(pane->banner()->detailLabel()->text()) : std::nullopt,
                  c.detail);
        EXPECT_EQ(paneButtonTitles(pane->banner()), c.buttons);
        // Back to idle, the banner has to vanish. This also makes each case start without one, so
        // a banner left from the previous case cannot pass for the new one.
        document->setSaveState(DocumentSaveState::idle());
        paneSettle();
        EXPECT_EQ(pane->banner(), nullptr);
    }
    // A remote document hears about the account, not the file's permissions.
    open(file("text\n"), -1, true, true);
    // The same error as in the first row of the table, so the different detail comes from the
    // identity of the document. open() has replaced the session, the document and the pane by now.
    failSave(DocumentError::Kind::authorization, QStringLiteral("permission denied"));
    paneSettle();
    ASSERT_TRUE(pane->banner());
    EXPECT_EQ(pane->banner()->titleLabel()->text(), QStringLiteral("Couldn't save “text.txt”: Permission denied"));
    ASSERT_TRUE(pane->banner()->detailLabel());
    EXPECT_EQ(
        pane->banner()->detailLabel()->text(),
        QStringLiteral("The account may not have write access to this file or its folder. Your edits are still here."));
    EXPECT_EQ(paneButtonTitles(pane->banner()),
              (QStringList{QStringLiteral("Save a Copy…"), QStringLiteral("Dismiss")}));
    // Capitalising has to work beyond ASCII. The helper is static and is tested without a banner.
    EXPECT_EQ(EditorPane::withCapitalFirst(QStringLiteral("éclair")), QStringLiteral("Éclair"));

    // Dismiss leaves the edits and takes the banner away.
    failSave(DocumentError::Kind::authorization, QStringLiteral("permission denied"));
    paneSettle();
    paneButton(pane->banner(), QStringLiteral("Dismiss"))->click();
    paneSettle();
    // The banner follows the save state, and "Dismiss" clears it by setting that state back to
    // idle.
    EXPECT_EQ(document->saveState(), DocumentSaveState::idle());
    EXPECT_EQ(pane->banner(), nullptr);
}

TEST_F(EditorPaneTest, ConflictBannersFollowTheUnsavedEdits) {
    openText("first\n");
    DocumentError conflict;
    conflict.kind = DocumentError::Kind::conflict;
    conflict.message = QStringLiteral("“text.txt” changed on disk since you opened it.");
    conflict.hint = QStringLiteral("Compare the versions, or choose which one to keep.");
    document->setSaveState(DocumentSaveState::conflict(conflict));
    paneSettle();
    ASSERT_TRUE(pane->banner());
    // Unlike other failed saves, a conflict shows its message as it stands, without the "Couldn't
    // save" opening.
    EXPECT_EQ(pane->banner()->titleLabel()->text(), conflict.message);
    EXPECT_EQ(pane->banner()->detailLabel()->text(), *conflict.hint);
    EXPECT_EQ(paneButtonTitles(pane->banner()),
              (QStringList{QStringLiteral("Reload"), QStringLiteral("Keep Editing")}));
    // The save state is untouched; the change of the dirty flag alone must rebuild the buttons.
    // With no edits there is nothing of the user's to compare or lose, so "Reload" is enough; with
    // edits, each way of losing one side is spelled out.
    document->setDirty(true);
    paneSettle();
    EXPECT_EQ(paneButtonTitles(pane->banner()),
              (QStringList{QStringLiteral("Compare…"), QStringLiteral("Overwrite"),
                           QStringLiteral("Discard Mine & Reload"), QStringLiteral("Keep Editing")}));
    paneButton(pane->banner(), QStringLiteral("Keep Editing"))->click();
    paneSettle();
    EXPECT_EQ(pane->banner(), nullptr);
    EXPECT_TRUE(document->isDirty());
}

// A real conflict: the file changes on disk under unsaved edits. "Compare…" opens the sheet;
// "Overwrite" without a remote stamp keeps the baseline and writes with overwrite.
TEST_F(EditorPaneTest, ConflictCompareAndOverwrite) {
    const QString path = file("first\n");
    open(path);
    // The caret of a newly opened text is at its start, so the typed "mine " goes before "first"
    // and the document becomes "mine first".
    pane->codeEditor()->textView()->setFocus();
    QTest::keyClicks(pane->codeEditor()->textView(), QStringLiteral("mine "));
    {
        // The inner block closes the file, so the other version is on disk before the save starts.
        // It differs in length as well as in content, which tells the two apart even if their
        // modification times are equal.
        QFile out(path);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write("theirs, longer\n");
    }
    document->save(false);
    ASSERT_TRUE(paneEventually([&] { return document->saveState().kind == DocumentSaveState::Kind::conflict; }));
    paneSettle();
    paneButton(pane->banner(), QStringLiteral("Compare…"))->click();
    ASSERT_TRUE(paneEventually([&] { return pane->conflictSheet() && pane->conflictSheet()->isVisible(); }));
    EXPECT_EQ(pane->conflictSheet()->mineText()->toPlainText(), QStringLiteral("mine first\n"));
    EXPECT_EQ(pane->conflictSheet()->theirsText()->toPlainText(), QStringLiteral("theirs, longer\n"));
    // Closing clears the pane's comparison; the banner stays.
    pane->conflictSheet()->doneButton()->click();
    ASSERT_TRUE(paneEventually([&] { return !pane->conflictSheet(); }));
    ASSERT_TRUE(pane->banner());

    // A copy of the real error, with its stamp taken away. The longer message makes the new state
    // differ visibly from the one already set.
    DocumentError withoutStamp = *document->saveState().error;
    withoutStamp.remoteStamp.reset();
    withoutStamp.message += QStringLiteral(" Again.");
    document->setSaveState(DocumentSaveState::conflict(withoutStamp));
    paneSettle();
    const std::optional<DocumentStamp> baseline = document->baseline();
    // The saving state can pass between two polls: it is caught as it is announced.
    bool sawSaving = false;
    std::optional<DocumentStamp> baselineWhileSaving;
    // The slot writes to locals of this test. The sawSaving flag keeps the first saving state, so
    // the recorded baseline is the one the write started with and not one a finished save has
    // moved on to.
    QObject::connect(document.get(), &EditorDocument::saveStateChanged, pane.get(), [&] {
        if (sawSaving || document->saveState().kind != DocumentSaveState::Kind::saving) return;
        sawSaving = true;
        baselineWhileSaving = document->baseline();
    });
    paneButton(pane->banner(), QStringLiteral("Overwrite"))->click();
    ASSERT_TRUE(
        paneEventually([&] { return sawSaving && document->saveState().kind == DocumentSaveState::Kind::idle; }));
    EXPECT_EQ(baselineWhileSaving, baseline);
    // The file is read back from disk: the overwrite has replaced the other version with the text
    // of the editor.
    QFile written(path);
    written.open(QIODevice::ReadOnly);
    EXPECT_EQ(written.readAll(), QByteArray("mine first\n"));
}

TEST_F(EditorPaneTest, AFailedSaveComesBeforeTheReplaceAllSummary) {
    openText("a a a\n");
    bridge->showFindBar(true);
    paneSettle();
    // The text holds three separate matches, which is the number the summary gives after the
    // replacement.
    bridge->setFindText(QStringLiteral("a"));
    bridge->setReplaceText(QStringLiteral("b"));
    pane->findBar()->replaceAllButton()->click();
    paneSettle();
    ASSERT_TRUE(pane->banner());
    EXPECT_EQ(pane->banner()->titleLabel()->text(), QStringLiteral("Replaced 3 matches."));
    EXPECT_EQ(paneButtonTitles(pane->banner()), QStringList{QStringLiteral("OK")});
    // The failed save covers the summary without dropping it: "Dismiss" brings the summary back,
    // and "OK" is what finally removes it.
    failSave(DocumentError::Kind::server, QStringLiteral("refused"));
    paneSettle();
    EXPECT_EQ(pane->banner()->titleLabel()->text(), QStringLiteral("Couldn't save “text.txt”: Refused"));
    paneButton(pane->banner(), QStringLiteral("Dismiss"))->click();
    paneSettle();
    EXPECT_EQ(pane->banner()->titleLabel()->text(), QStringLiteral("Replaced 3 matches."));
    paneButton(pane->banner(), QStringLiteral("OK"))->click();
    paneSettle();
    EXPECT_EQ(pane->banner(), nullptr);
    // Save warnings come last.
    EditorDocumentTesting::setLastSaveWarnings(
        *document, {QStringLiteral("Saved without a backup."), QStringLiteral("Mode kept.")});
    // Both warnings share one banner, joined by a space in the order they were given.
    paneSettle();
    ASSERT_TRUE(pane->banner());
    EXPECT_EQ(pane->banner()->titleLabel()->text(), QStringLiteral("Saved without a backup. Mode kept."));
}

TEST_F(EditorPaneTest, GoToLineMovesOnlyToAWholeLineNumberThatExists) {
    QByteArray twelve;
    for (int i = 1; i <= 12; ++i) twelve += "line " + QByteArray::number(i) + '\n';
    twelve.chop(1);
    openText(twelve);
    ASSERT_EQ(bridge->totalLines(), 12);
    // Three kinds of refusal are covered: text that is not a whole number (" 5", "5a", "5.0",
    // empty), numbers outside 1 to 12 (0, -3, 13), and one too large for 64 bits. A leading plus
    // is accepted. No case types 1, which could not be told from a refusal.
    const struct {
        QString typed;
        qsizetype line;  // where the caret ends; 1 means it stayed
    } cases[] = {
        {QStringLiteral("+5"), 5},
        {QStringLiteral(" 5"), 1},
        {QStringLiteral("5a"), 1},
        {QStringLiteral("5.0"), 1},
        {QString(), 1},
        {QStringLiteral("0"), 1},
        {QStringLiteral("-3"), 1},
        {QStringLiteral("13"), 1},
        {QStringLiteral("99999999999999999999"), 1},
        {QStringLiteral("12"), 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        pane->codeEditor()->coordinator()->select({0, 0}, false);
        PreferencesHub::instance().postEditorGoToLine();
        ASSERT_TRUE(paneEventually([&] { return pane->goToLinePrompt() && pane->goToLinePrompt()->isVisible(); }));
        GoToLinePrompt* prompt = pane->goToLinePrompt();
        EXPECT_EQ(prompt->windowTitle(), QStringLiteral("Go to Line"));
        EXPECT_EQ(prompt->messageLabel()->text(), QStringLiteral("Enter a line number between 1 and 12."));
        EXPECT_EQ(prompt->field()->placeholderText(), QStringLiteral("Line number"));
        // What the previous case typed must not come back. Left-over text would run together with
        // the new keys, turning "+5" and then " 5" into another entry.
        EXPECT_TRUE(prompt->field()->text().isEmpty());
        QTest::keyClicks(prompt->field(), c.typed);
        prompt->goButton()->click();
        paneSettle();
        EXPECT_EQ(bridge->line(), c.line);
        // The prompt closes even when the number is refused. Waiting for that keeps the next case
        // from picking up the old prompt instead of its own.
        ASSERT_TRUE(paneEventually([&] { return !pane->goToLinePrompt(); }));
    }
    // Cancel moves nothing and empties the field.
    pane->codeEditor()->coordinator()->select({0, 0}, false);
    PreferencesHub::instance().postEditorGoToLine();
    ASSERT_TRUE(paneEventually([&] { return pane->goToLinePrompt() != nullptr; }));
    QTest::keyClicks(pane->goToLinePrompt()->field(), QStringLiteral("7"));
    pane->goToLinePrompt()->cancelButton()->click();
    paneSettle();
    EXPECT_EQ(bridge->line(), 1);
    // Parsing and the range check are separate: the parser takes the full 64-bit range, negative
    // numbers included, and gives nullopt one step above the maximum. A lone sign is no number,
    // and digits other than the ASCII ones are refused as well.
    EXPECT_EQ(GoToLinePrompt::parseLineNumber(QStringLiteral("-9223372036854775808")),
              std::numeric_limits<qint64>::min());
    EXPECT_EQ(GoToLinePrompt::parseLineNumber(QStringLiteral("9223372036854775807")),
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(GoToLinePrompt::parseLineNumber(QStringLiteral("9223372036854775808")), std::nullopt);
    EXPECT_EQ(GoToLinePrompt::parseLineNumber(QStringLiteral("+")), std::nullopt);
    EXPECT_EQ(GoToLinePrompt::parseLineNumber(QStringLiteral("٣")), std::nullopt);

    // Over a notice the prompt opens too, and "Go" has nothing to move.
    EditorDocumentTesting::setLoadState(*document, DocumentLoadState::needsConfirmation(9000000));
    paneSettle();
    PreferencesHub::instance().postEditorGoToLine();
    ASSERT_TRUE(paneEventually([&] { return pane->goToLinePrompt() != nullptr; }));
    QTest::keyClicks(pane->goToLinePrompt()->field(), QStringLiteral("3"));
    pane->goToLinePrompt()->goButton()->click();
    paneSettle();
    EXPECT_EQ(bridge->line(), 1);
}

TEST_F(EditorPaneTest, NotificationsReachEveryVisiblePaneAndReadyRecountsLines) {
    openText("one\ntwo\n");
    // The preferences are applied again to the text view on screen.
    ASSERT_TRUE(pane->codeEditor());
    // The view is kept from before the change, so the test sees the font change on this same
    // widget and not on a new one.
    OrvelTextView* view = pane->codeEditor()->textView();
    const QFont before = view->font();
    OrvelPreferences::shared().defaults().setDouble(QStringLiteral("editorFontSize"), 20.0);
    PreferencesHub::instance().postEditorPreferencesChanged();
    ASSERT_TRUE(paneEventually([&] { return view->font() != before; }));
    // The preferences are shared by the whole process. Removing the key, and announcing it, keeps
    // the size of 20 from reaching later tests.
    OrvelPreferences::shared().defaults().remove(QStringLiteral("editorFontSize"));
    PreferencesHub::instance().postEditorPreferencesChanged();
    paneSettle();

    // A second pane of the same document, and a hidden one that does not answer.
    auto second =
        std::make_unique<EditorPane>(document, std::make_shared<EditorViewBridge>(document->id()), session.get());
    second->show();
    auto hidden =
        std::make_unique<EditorPane>(document, std::make_shared<EditorViewBridge>(document->id()), session.get());
    PreferencesHub::instance().postEditorGoToLine();
    ASSERT_TRUE(paneEventually([&] { return pane->goToLinePrompt() && second->goToLinePrompt(); }));
    // Checked after both visible panes have answered, so the request has gone round by now. The
    // hidden pane differs from the second one solely in that show() was not called.
    EXPECT_EQ(hidden->goToLinePrompt(), nullptr);
    pane->goToLinePrompt()->cancelButton()->click();
    second->goToLinePrompt()->cancelButton()->click();
    second.reset();
    hidden.reset();
    paneSettle();

    // Coming back to ready counts the lines of the new text.
    const QString path = document->identity().path;
    {
        QFile rewrite(path);
        rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate);
        rewrite.write("1\n2\n3\n4\n5\n");
    }
    // Writing the file changes nothing in the pane: the bridge keeps the count of the loaded text
    // until load() reads the new one.
    ASSERT_EQ(bridge->totalLines(), 2);
    document->load();
    ASSERT_TRUE(paneEventually([&] { return document->loadState().kind == DocumentLoadState::Kind::ready; }));
    // Read without settling first, so the count has to be right by the time the wait above sees
    // the ready state.
    EXPECT_EQ(bridge->totalLines(), 5);
}

}  // namespace editor_pane_test

namespace editor_pane_test {

// How late a 10 ms timer fires at worst while the GUI thread does other work: the longest time
// the window could not answer.
class LatenessProbe final : public QObject {
public:
    // The timer fires through the event loop of the GUI thread, so work that blocks the thread
    // delays it. Lateness is the gap since the previous firing less the interval: firings at 100
    // ms and 600 ms give 600 - 100 - 10 = 490. One delay does not add to the next, and a delay is
    // counted once the timer fires again.
    LatenessProbe() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            worst = std::max(worst, now - last_ - interval);
            last_ = now;
        });
        clock_.start();
        timer_.start(int(interval));
    }
    static constexpr qint64 interval = 10;
    // Starting at 0 means that a timer firing slightly early, which gives a negative lateness,
    // does not count.
    qint64 worst = 0;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
};

// Builds an array without a single newline. An item with its comma takes fewer than 80 bytes here,
// so stopping 80 short keeps the result just under the size asked for; a size of 81 or less gives
// "[]". The ids are scattered but repeatable: item 1 has 7919, and item 127 has 1005713 % 1000003
// = 5710.
QByteArray oneLineJson(qsizetype bytes) {
    QByteArray out = "[";
    for (int n = 0; out.size() < bytes - 80; ++n) {
        if (n > 0) out += ',';
        out += "{\"id\":" + QByteArray::number(n * 7919 % 1000003) + ",\"name\":\"item" + QByteArray::number(n) +
               "\",\"ok\":true,\"tags\":[\"a\",\"b(c)\"]}";
    }
    return out + "]";
}

TEST_F(EditorPaneTest, AOneMegabyteLineOpensAndShowsWithoutFreezingTheWindow) {
    const QByteArray json = oneLineJson(1000 * 1000);
    const QString path = file(json, QStringLiteral("minified.json"));
    // Started before open(), whose waits run the event loop, so the probe covers loading, building
    // the pane and the first display.
    LatenessProbe probe;
    QElapsedTimer clock;
    clock.start();
    open(path);
    ASSERT_TRUE(pane->codeEditor());
    OrvelTextView* view = pane->codeEditor()->textView();
    // Shown: painted at least once, with its first line coloured.
    view->viewport()->repaint();
    // Lets the probe's timer fire after the repaint, so time spent painting is included in its
    // worst figure.
    paneSettle();
    const qint64 shown = clock.elapsed();
    std::printf("1 MB one-line open: shown after %lld ms; the GUI thread answered %lld ms late at worst\n",
                static_cast<long long>(shown), static_cast<long long>(probe.worst));
    // The whole line must come back byte for byte, with nothing cut or wrapped for the sake of
    // display.
    EXPECT_EQ(document->text().toUtf8(), json);
    // A generous bound, robust on a loaded machine and in a debug build; the figure is the bench's.
    EXPECT_LT(probe.worst, 20000);
    // Typing at the end of the line, which the person sees after End, keeps the whole text.
    QTextCursor end(view->document());
    // The cursor is a separate object: moving it leaves the view's caret alone until setTextCursor
    // hands it over. With no newline in the text, the end of the document is also the end of the
    // line.
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    QTest::keyClick(view, 'x');
    paneSettle();
    EXPECT_EQ(document->text().toUtf8(), json + "x");
}

}  // namespace editor_pane_test
