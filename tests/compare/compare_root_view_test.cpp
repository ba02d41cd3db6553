// The comparison root view offscreen on real files: comparing again, swapping and replacing
// sides with the window's temporary copies kept in step, the failure alert, the sides bar, and
// drops sent as Qt drag events.
#include "CompareTestFiles.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEngine.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/CompareDropOverlay.h"
#include "compare/ui/CompareRootView.h"
#include "compare/ui/CompareRootViewTesting.h"
#include "compare/ui/CompareSidesBar.h"
#include "compare/ui/merge/EditQuestion.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/FolderComparisonView.h"
#include "widgets/ui/text/MiddleElidedLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include "support/QtestEntry.h"

namespace compare_root_view_test {

namespace {

// A failed write ends the whole run through qFatal. QVERIFY would leave only the function it
// stands in, so the calling test would go on without its file and fail later for a misleading
// reason. Callers pass paths such as local/index.html without making the folder first, so
// writeTestFile has to create it.
void put(const QString& path, const QByteArray& bytes) {
    if (!writeTestFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
}

// CompareEngine::session answers with a variant: a session, or something else when the two paths
// can't be compared. Anything but a session is fatal here, so a test that expects a refusal has to
// go through the model instead.
CompareSession sessionOf(const QString& a, const QString& b) {
    auto result = CompareEngine::session(a, b);
    if (!std::holds_alternative<CompareSession>(result))
        qFatal("no session for %s and %s", qPrintable(a), qPrintable(b));
    return std::get<CompareSession>(result);
}

// A "download" of a folder into the scratch folder, read-only on B, whose rescan downloads it
// afresh: the shape of a remote folder snapshot.
CompareSession downloaded(const QString& local, const QString& remote) {
    // Index 0 of the variant holds the copy's path, index 1 the text saying why there is none.
    const auto copy = CompareEngine::temporaryCopy(remote);
    if (copy.index() != 0) qFatal("no copy: %s", qPrintable(std::get<1>(copy)));
    // The session compares with the copy and not with remote itself. A later change in remote
    // therefore stays unseen until a rescan makes a new copy.
    CompareSession session = sessionOf(local, std::get<0>(copy));
    session.rightDisplay = QStringLiteral("server:/srv/site");
    session.rightReadOnly = true;
    session.label = QStringLiteral("site on server");
    // Lists the copy as belonging to this session. The tests expect a listed folder to stay while
    // a session in use names it, and to be deleted once an applied session doesn't.
    session.temporaryRoots = {std::get<0>(copy)};
    // Both paths are captured by value, since the function is called long after this one returned.
    // It calls downloaded() again, so the new session carries a rescan of its own and can be
    // compared again in turn. The copying is done inside the call; the future is ready when it is
    // returned.
    session.rescan = [local, remote] {
        return QtFuture::makeReadyFuture(std::optional<CompareSession>(downloaded(local, remote)));
    };
    return session;
}

// One comparison window without its real frame. The order of the members matters because they are
// destroyed in reverse: the window goes first and takes the view, its child, along, while the edit
// state and the defaults the view was given still exist. The folder is declared first because the
// defaults file lies in it, and so it goes last.
struct Harness {
    QTemporaryDir dir;
    DefaultsSuite suite{dir.filePath("defaults.json")};
    CompareEditState state;
    QWidget window;
    CompareRootView* view = nullptr;
    QList<CompareEditState::Question> asked;
    // With Cancel as the default, a test that marks unsaved edits and sets nothing else sees its
    // change refused.
    CompareEditState::Answer answer = CompareEditState::Answer::Cancel;

    QString path(const QString& name) const { return dir.filePath(name); }

    CompareRootView& open(CompareSession session) {
        state.setWindow(&window);
        // Stands in for the question on screen. It records the question and answers before it
        // returns, so no dialog has to be found and clicked. The function holds a pointer to this
        // harness, which therefore must stay where it was built.
        state.setPresenter(
            [this](const CompareEditState::Question& q, std::function<void(CompareEditState::Answer)> done) {
                asked.append(q);
                done(answer);
            });
        // Has to come before the session is moved into the view, after which its list can't be
        // relied on. The view's temporary folders are checked against this list in the edit state.
        for (const QString& root : session.temporaryRoots) state.temporaryRoots.append(root);
        view = new CompareRootView(std::move(session), &state, suite, &window);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        window.resize(1000, 600);
        window.show();
        // The layout gives the view its size as the window shows. The drag tests work out the two
        // halves from that size, and the visibility checks need a shown window.
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("window not exposed");
        return *view;
    }
    CompareRootModel& model() const { return *view->model(); }
    // Waits for the operation in flight to end.
    bool settled(int generation) const {
        // Both conditions are needed. Not working is also true before anything has started, and
        // the generation can rise while another operation is still running. A failed comparison
        // leaves the generation alone, so waiting for the next number then gives false after ten
        // seconds; tests of failures wait for the alert instead.
        return QTest::qWaitFor([&] { return !view->model()->working() && view->model()->generation() >= generation; },
                               10000);
    }
    void markUnsaved() {
        // Marks B as holding edits whose save would succeed. The name given here is the one the
        // question quotes: "Save the changes in B before comparing something else?"
        state.setUnsaved(
            QStringLiteral("B"), [] { return true; }, [] {});
    }
};

// The caller owns the result and has to keep it until the last event using it is delivered, as
// drag events hold just a pointer to it. Local files come first, then the extra URLs, so empty
// paths with one web address make a drag without any local file.
QMimeData* filesData(const QStringList& paths, const QList<QUrl>& extra = {}) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
    urls.append(extra);
    data->setUrls(urls);
    return data;
}

// Straight to the view's handlers: the application delivers moves and drops only to the target
// of a drag its own drag manager runs.
void deliver(QWidget& view, QEvent* event) { static_cast<QObject&>(view).event(event); }

}  // namespace

// Every test builds its own Harness and with it its own folder, edit state and window. The checks
// lean on the model's generation: it is 0 for the session the view opened with and goes up by one
// with each session applied, be it a swap, a rescan or a replacement. Cancelled and failed changes
// leave it as it was, which is how the tests tell that nothing was applied.
class TestCompareRootView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The clipboard belongs to the whole process, so text set by one test would still be there in
    // the next.
    void init() { QGuiApplication::clipboard()->clear(); }
    // The drag test installs a clock that reads one of its local variables. Resetting it here, and
    // not at the end of that test, also covers a check that failed and returned early.
    void cleanup() { CompareRootViewTesting::setClock({}); }

    void aClipboardComparisonComparedAgainKeepsItsCopy() {
        Harness h;
        put(h.path("notes.txt"), "one\ntwo\n");
        QGuiApplication::clipboard()->setText(QStringLiteral("one\n"));
        // The copy is a file inside a folder of its own. The file is what gets compared, the
        // folder is what gets listed and deleted.
        const auto copy = CompareClipboard::makeFile(h.path("notes.txt"), {});
        QVERIFY(copy);
        CompareSession session = sessionOf(copy->file, h.path("notes.txt"));
        session.leftDisplay = QStringLiteral("Clipboard");
        session.temporaryRoots = {copy->folder};
        CompareRootView& view = h.open(session);
        QVERIFY(view.fileView());
        // The second round shows that the first left the list, the name and the copy fit for yet
        // another comparison. The round number doubles as the generation expected after it.
        for (int round = 1; round <= 2; ++round) {
            // A QPointer turns null when the view is destroyed. Comparing plain addresses could
            // mislead, since a new view may be given the memory of the old one.
            const QPointer<FileComparisonView> before = view.fileView();
            view.sidesBar()->rescanButton()->click();
            QVERIFY(h.settled(round));
            QCOMPARE(h.model().generation(), round);
            QVERIFY(!h.model().failure());
            QVERIFY(QFileInfo::exists(copy->file));
            QCOMPARE(h.state.temporaryRoots, QStringList{copy->folder});
            QCOMPARE(h.model().leftName(), QStringLiteral("Clipboard"));
            // The text comparison starts afresh after every change.
            QTRY_VERIFY(before.isNull());
            QVERIFY(view.fileView());
        }
        // The comparison still uses the copy at this point, so nothing above has deleted it and
        // the test does so itself.
        CompareEngine::removeTemporaryCopies({copy->folder});
    }

    void aDownloadedSideIsSwappedComparedAgainAndReplaced() {
        Harness h;
        put(h.path("local/index.html"), "<p>one</p>\n");
        put(h.path("remote/index.html"), "<p>two</p>\n");
        CompareSession session = downloaded(h.path("local"), h.path("remote"));
        // Kept to tell a fresh download from the old one later: the two differ in their folder's
        // path.
        const QString first = session.temporaryRoots.first();
        CompareRootView& view = h.open(session);
        h.window.setWindowTitle(QStringLiteral("site on server"));
        // Counts from here on, so the swaps and the rescan below have to pass without a single
        // signal and the replacement has to send exactly one.
        QSignalSpy retitled(view.model(), &CompareRootModel::retitled);
        QVERIFY(!view.sidesBar()->lock(CompareSide::right)->isHidden());
        QVERIFY(view.sidesBar()->lock(CompareSide::left)->isHidden());
        QCOMPARE(
            view.sidesBar()->lock(CompareSide::right)->toolTip(),
            QStringLiteral("A copy downloaded for this comparison. Changes can be copied out of it, not into it."));

        // Swapped: the lock moves to A, the copy stays, the title too.
        view.sidesBar()->swapButton()->click();
        // Checked without waiting: a swap reads nothing anew and is applied within the click.
        QCOMPARE(h.model().generation(), 1);
        QVERIFY(!view.sidesBar()->lock(CompareSide::left)->isHidden());
        QVERIFY(view.sidesBar()->lock(CompareSide::right)->isHidden());
        QCOMPARE(view.sidesBar()->nameLabel(CompareSide::left)->fullText(), QStringLiteral("server:/srv/site"));
        QVERIFY(QFileInfo::exists(first));
        QCOMPARE(h.state.temporaryRoots, QStringList{first});
        QCOMPARE(retitled.count(), 0);
        // Swapping back puts the download on B again and makes generation 2, so the rescan below
        // ends in generation 3 and the replacement after it in 4.
        view.sidesBar()->swapButton()->click();

        // Compared again after a change over there: a fresh download, the old one deleted.
        put(h.path("remote/index.html"), "<p>three</p>\n");
        view.sidesBar()->rescanButton()->click();
        QVERIFY(h.settled(3));
        // An emptied list gives an empty string here, where first() would assert.
        const QString second = h.model().session().temporaryRoots.value(0);
        QVERIFY(second != first);
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(readTestFile(second + "/index.html"), QByteArray("<p>three</p>\n"));
        QCOMPARE(h.state.temporaryRoots, QStringList{second});

        // B replaced by a local folder: the download goes once the new comparison stands.
        put(h.path("mine/index.html"), "<p>mine</p>\n");
        h.model().replace(CompareSide::right, h.path("mine"));
        // Right after the call the old copy must still exist, because the comparison on screen
        // goes on using it while the new one is being built, and would have to stay if that
        // failed.
        QVERIFY(QFileInfo::exists(second));
        QVERIFY(h.settled(4));
        QVERIFY(!QFileInfo::exists(second));
        QVERIFY(h.state.temporaryRoots.isEmpty());
        QVERIFY(view.sidesBar()->lock(CompareSide::right)->isHidden());
        QCOMPARE(view.sidesBar()->nameLabel(CompareSide::right)->fullText(), h.path("mine"));
        QCOMPARE(view.sidesBar()->nameLabel(CompareSide::left)->fullText(), h.path("local"));
        QCOMPARE(retitled.count(), 1);
        // The title is now made of the two names. The label "site on server" went with the side it
        // described, as the check for an empty label below confirms.
        QCOMPARE(retitled.first().first().toString(), QStringLiteral("local \u2194 mine"));
        // The old rescan would download the remote folder again and put it back as B, so it may
        // not outlive the replacement.
        QVERIFY(!h.model().session().rescan);
        QVERIFY(!h.model().session().label);
    }

    void aCancelledReplacementKeepsItsCopyListedUntilTheNextSession() {
        Harness h;
        put(h.path("a.txt"), "a\n");
        put(h.path("b.txt"), "b\n");
        CompareRootView& view = h.open(sessionOf(h.path("a.txt"), h.path("b.txt")));
        h.markUnsaved();
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted\n"));
        // The clipboard is written to a file before the question is asked. A cancelled question
        // therefore leaves a copy that no session uses; it has to stay listed, or nothing would
        // know to delete it.
        h.model().useClipboard(CompareSide::left);
        QCOMPARE(h.asked.size(), 1);
        QCOMPARE(h.asked.first().message, QStringLiteral("Save the changes in B before comparing something else?"));
        QCOMPARE(h.model().generation(), 0);
        QCOMPARE(h.model().session().left, h.path("a.txt"));
        QCOMPARE(h.state.temporaryRoots.size(), 1);
        const QString copy = h.state.temporaryRoots.first();
        QVERIFY(QFileInfo::exists(copy + "/Clipboard.txt"));
        // The next applied session lists it no more and deletes it.
        h.state.clearUnsaved();
        // The session applied here names no temporary folders, so the cancelled copy drops off the
        // list and is deleted with that. Had the mark for unsaved edits stayed, the harness would
        // answer any question with Cancel.
        view.sidesBar()->rescanButton()->click();
        QVERIFY(h.settled(1));
        QVERIFY(!QFileInfo::exists(copy));
        QVERIFY(h.state.temporaryRoots.isEmpty());
    }

    void failuresSayWhyAndKeepTheComparison() {
        Harness h;
        put(h.path("a.txt"), "a\n");
        put(h.path("b.txt"), "b\n");
        put(h.path("other/c.txt"), "c\n");
        CompareRootView& view = h.open(sessionOf(h.path("a.txt"), h.path("b.txt")));
        // A file side replaced by a folder without that name; a clipboard copy on the other side
        // made in the same replacement goes too.
        QGuiApplication::clipboard()->setText(QStringLiteral("x\n"));
        const auto copy = CompareClipboard::makeFile(h.path("b.txt"), {});
        QVERIFY(copy);
        // The three values are the path, the name to show and the temporary folder that comes with
        // it. The folder "other" holds c.txt but no file named like the clipboard's copy, so the
        // pair can't be compared.
        h.model().replaceSides(CompareRootModel::NewSide{h.path("other"), std::nullopt, std::nullopt},
                               CompareRootModel::NewSide{copy->file, QStringLiteral("Clipboard"), copy->folder});
        QTRY_VERIFY(view.failureAlert());
        QCOMPARE(view.failureAlert()->text(), QStringLiteral("Couldn't compare again"));
        QCOMPARE(view.failureAlert()->informativeText(),
                 QStringLiteral("A file can be compared with a file, or with a folder holding one of the same name; a "
                                "folder only with a folder."));
        // The failure applied nothing: still the first generation, with a.txt as A.
        QCOMPARE(h.model().generation(), 0);
        QCOMPARE(h.model().session().left, h.path("a.txt"));
        // Unlike a copy whose replacement was cancelled, this one is deleted as part of the
        // failure and doesn't wait for the next session.
        QVERIFY(!QFileInfo::exists(copy->folder));
        QVERIFY(h.state.temporaryRoots.isEmpty());
        QVERIFY(!h.model().working());
        // The model keeps its failure until the alert is dismissed, and Escape is enough for that.
        QTest::keyClick(view.failureAlert(), Qt::Key_Escape);
        QTRY_VERIFY(!h.model().failure());

        // A rescan whose own rescan answers nothing.
        Harness g;
        // These files lie in the first harness's folder, which lives until the end of the test.
        CompareSession session = sessionOf(h.path("a.txt"), h.path("b.txt"));
        // The future finishes normally but holds no session. The model has to treat that as a
        // failure and not as a comparison to apply.
        session.rescan = [] { return QtFuture::makeReadyFuture(std::optional<CompareSession>()); };
        CompareRootView& other = g.open(session);
        other.sidesBar()->rescanButton()->click();
        QTRY_VERIFY(other.failureAlert());
        QCOMPARE(other.failureAlert()->text(), QStringLiteral("Couldn't compare again"));
        QCOMPARE(other.failureAlert()->informativeText(), QStringLiteral("One of the two sides could not be read."));
        QCOMPARE(g.model().generation(), 0);
        QVERIFY(!g.model().working());
    }

    void aFolderRescanKeepsTheViewsStateAndASwapResetsIt() {
        Harness h;
        put(h.path("A/src/x.txt"), "a\n");
        put(h.path("B/src/x.txt"), "b\n");
        put(h.path("A/docs/y.txt"), "a\n");
        put(h.path("B/docs/y.txt"), "b\n");
        CompareRootView& view = h.open(sessionOf(h.path("A"), h.path("B")));
        FolderComparisonView* folder = view.folderView();
        QVERIFY(folder);
        // A new view would have no selection and nothing collapsed, so these two settings show
        // whether the view below is the same one with its state kept.
        folder->model()->select(QStringLiteral("src/x.txt"));
        folder->model()->toggleCollapsed(QStringLiteral("docs/"));
        // Gives the rescan something to find: the list grows from two files to three, src/x.txt,
        // docs/y.txt and src/z.txt. The file in the collapsed docs/ folder counts too.
        put(h.path("B/src/z.txt"), "new\n");
        view.sidesBar()->rescanButton()->click();
        QVERIFY(h.settled(1));
        // The same view object has to survive a folder rescan, where a text comparison gets a new
        // view each time.
        QCOMPARE(view.folderView(), folder);
        QCOMPARE(folder->model()->selection(), std::optional<QString>(QStringLiteral("src/x.txt")));
        QVERIFY(folder->model()->collapsedFolders().contains(QStringLiteral("docs/")));
        QCOMPARE(folder->model()->items().size(), 3);

        const QPointer<FolderComparisonView> old(folder);
        view.sidesBar()->swapButton()->click();
        // The old view may be deleted a little after the click, hence the waiting. Its replacement
        // starts without selection or collapsed folders.
        QTRY_VERIFY(old.isNull());
        QVERIFY(view.folderView());
        QVERIFY(!view.folderView()->model()->selection());
        QVERIFY(view.folderView()->model()->collapsedFolders().isEmpty());
    }

    void theBarsMenusAndWhileWorking() {
        Harness h;
        put(h.path("a.txt"), "a\n");
        put(h.path("b.txt"), "b\n");
        // Shared between the test, which ends the rescan when it likes, and the session's rescan
        // function. That function has to be copyable, which a QPromise held by value isn't.
        auto promise = std::make_shared<QPromise<std::optional<CompareSession>>>();
        CompareSession session = sessionOf(h.path("a.txt"), h.path("b.txt"));
        // Returns a future that is started but not finished, so the model stays at work until the
        // test calls finish() far below.
        session.rescan = [promise] {
            promise->start();
            return promise->future();
        };
        CompareRootView& view = h.open(session);
        CompareSidesBar* bar = view.sidesBar();
        for (const auto& [side, letter] : {std::pair{CompareSide::left, "A"}, std::pair{CompareSide::right, "B"}}) {
            QCOMPARE(bar->changeButton(side)->toolTip(),
                     QStringLiteral("Compare something else as %1. You can also drop a "
                                    "file on this half of the window.")
                         .arg(letter));
            QCOMPARE(bar->changeButton(side)->accessibleName(), QStringLiteral("Change %1").arg(letter));
            const QList<QAction*> items = bar->changeMenu(side)->actions();
            QCOMPARE(items.size(), 2);
            QCOMPARE(items[0]->text(), QStringLiteral("Choose File or Folder…"));
            QCOMPARE(items[1]->text(), QStringLiteral("Use Clipboard Text"));
            QVERIFY(bar->lock(side)->isHidden());
        }
        QCOMPARE(bar->swapButton()->toolTip(), QStringLiteral("Swap A and B"));
        QCOMPARE(bar->rescanButton()->toolTip(), QStringLiteral("Compare again"));
        QCOMPARE(bar->rescanButton()->accessibleName(), QStringLiteral("Rescan"));
        QVERIFY(bar->progress()->isHidden());

        bar->rescanButton()->click();
        QVERIFY(h.model().working());
        QVERIFY(!bar->progress()->isHidden());
        // The running rescan bars a second one, while swapping and changing a side stay possible.
        QVERIFY(!bar->rescanButton()->isEnabled());
        QVERIFY(bar->swapButton()->isEnabled());
        QVERIFY(bar->changeButton(CompareSide::left)->isEnabled());
        // Swap and the change menu still work meanwhile.
        bar->swapButton()->click();
        // The swap is applied at once and doesn't end the rescan in flight, as working() still
        // shows further down.
        QCOMPARE(h.model().generation(), 1);
        QCOMPARE(h.model().session().left, h.path("b.txt"));
        QGuiApplication::clipboard()->setText(QStringLiteral("c\n"));
        // Index 1 is "Use Clipboard Text", an order the loop above has checked.
        bar->changeMenu(CompareSide::left)->actions()[1]->trigger();
        // settled(2) can't be used here: it also waits for the model to stop working, which the
        // open rescan prevents.
        QTRY_COMPARE(h.model().generation(), 2);
        QCOMPARE(h.model().leftName(), QStringLiteral("Clipboard"));
        const QString copy = h.state.temporaryRoots.value(0);
        QVERIFY(h.model().working());
        // The rescan started first ends last and wins, as it was asked for.
        promise->addResult(std::optional<CompareSession>(sessionOf(h.path("a.txt"), h.path("b.txt"))));
        promise->finish();
        // The late result replaces the whole session, swap and clipboard included: generation 3, A
        // is a.txt again, and the clipboard's copy is deleted because the new session doesn't name
        // it.
        QVERIFY(h.settled(3));
        QVERIFY(!bar->progress()->isVisibleTo(bar));
        QVERIFY(bar->rescanButton()->isEnabled());
        QCOMPARE(h.model().session().left, h.path("a.txt"));
        QVERIFY(!QFileInfo::exists(copy));
    }

    void dragsHighlightAHalfOrBoth() {
        Harness h;
        put(h.path("a.txt"), "a\n");
        put(h.path("b.txt"), "b\n");
        put(h.path("c.txt"), "c\n");
        put(h.path("d.txt"), "d\n");
        CompareRootView& view = h.open(sessionOf(h.path("a.txt"), h.path("b.txt")));
        // The view reads this clock in milliseconds. The test moves it by hand, so the second
        // after a drop passes without waiting, and the function reads the variable by reference so
        // that later additions count.
        qint64 now = 1'000'000;
        CompareRootViewTesting::setClock([&now] { return now; });
        CompareDropOverlay* overlay = view.dropOverlay();
        const int w = view.width();
        const int y = view.height() / 2;
        std::unique_ptr<QMimeData> one(filesData({h.path("c.txt")}));
        QDragEnterEvent enter(QPoint(10, y), Qt::CopyAction, one.get(), Qt::LeftButton, Qt::NoModifier);
        deliver(view, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(overlay->target(), std::optional(CompareDropTarget::left));
        QVERIFY(overlay->highlights(CompareSide::left));
        QVERIFY(!overlay->highlights(CompareSide::right));
        QCOMPARE(overlay->labels(), QStringList{QStringLiteral("Compare with this as A")});
        // Sends one move at the given x, halfway down the view, and returns the action the view
        // left on the event.
        const auto move = [&](int x, QMimeData* data) {
            QDragMoveEvent event(QPoint(x, y), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            deliver(view, &event);
            return event.dropAction();
        };
        // Tests the border between the halves to the pixel: in a view 1000 wide, x 499 still
        // belongs to A and x 500 is the first of B.
        move(w / 2 - 1, one.get());
        QCOMPARE(overlay->target(), std::optional(CompareDropTarget::left));
        QCOMPARE(move(w / 2, one.get()), Qt::CopyAction);
        QCOMPARE(overlay->target(), std::optional(CompareDropTarget::right));
        QCOMPARE(overlay->labels(), QStringList{QStringLiteral("Compare with this as B")});
        QDragLeaveEvent leave;
        deliver(view, &leave);
        QVERIFY(!overlay->target());

        // Three files for two sides: the first two are taken in their order, c.txt as A and d.txt
        // as B, and the third is ignored.
        std::unique_ptr<QMimeData> three(filesData({h.path("c.txt"), h.path("d.txt"), h.path("a.txt")}));
        QDragEnterEvent enterThree(QPoint(10, y), Qt::CopyAction, three.get(), Qt::LeftButton, Qt::NoModifier);
        deliver(view, &enterThree);
        QCOMPARE(overlay->target(), std::optional(CompareDropTarget::both));
        QVERIFY(overlay->highlights(CompareSide::left) && overlay->highlights(CompareSide::right));
        QCOMPARE(overlay->labels(), QStringList{QStringLiteral("Compare these two")});
        // With both sides as the target the pointer's place no longer matters, so the far right
        // gives the same highlight as the left edge did.
        move(w - 5, three.get());
        QCOMPARE(overlay->target(), std::optional(CompareDropTarget::both));
        QDropEvent drop(QPointF(w - 5, y), Qt::CopyAction, three.get(), Qt::LeftButton, Qt::NoModifier);
        deliver(view, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(!overlay->target());
        // Moves within a second of the drop leave the highlight away; later ones bring it back.
        now += 999;
        // The drop came at 1'000'000, this move comes at 1'000'999 and is still within the second.
        // The next one, at 1'001'000, is the first to bring the highlight back.
        move(10, three.get());
        QVERIFY(!overlay->target());
        // However long this wait takes, the test's clock stands still meanwhile, so it uses up
        // nothing of that second.
        QVERIFY(h.settled(1));
        QCOMPARE(h.model().session().left, h.path("c.txt"));
        QCOMPARE(h.model().session().right, h.path("d.txt"));
        now += 1;
        move(10, three.get());
        QCOMPARE(overlay->target(), std::optional(CompareDropTarget::both));
        deliver(view, &leave);
        QVERIFY(!overlay->target());
    }

    void aDropOnOneSideReplacesItOnly() {
        Harness h;
        put(h.path("local/index.html"), "one\n");
        put(h.path("remote/index.html"), "two\n");
        put(h.path("mine/index.html"), "mine\n");
        CompareSession session = downloaded(h.path("local"), h.path("remote"));
        session.leftDisplay = QStringLiteral("Site");
        const QString copy = session.temporaryRoots.first();
        // Swapped before the window opens, so A is the read-only download and B the local folder
        // shown as "Site".
        CompareRootView& view = h.open(session.swapped());
        // A is now the downloaded copy; one folder dropped on B replaces B only.
        std::unique_ptr<QMimeData> one(filesData({h.path("mine")}));
        // Three quarters across lies well inside the right half, which stands for B.
        const QPointF right(view.width() * 0.75, view.height() / 2);
        QDropEvent drop(right, Qt::CopyAction, one.get(), Qt::LeftButton, Qt::NoModifier);
        deliver(view, &drop);
        QVERIFY(h.settled(1));
        QCOMPARE(h.model().session().right, h.path("mine"));
        QCOMPARE(h.model().leftName(), QStringLiteral("server:/srv/site"));
        QVERIFY(h.model().session().leftReadOnly);
        QVERIFY(!view.sidesBar()->lock(CompareSide::left)->isHidden());
        // Replacing one side must not cost the other its copy: A still reads from it, so it stays
        // listed and on disk.
        QCOMPARE(h.model().session().temporaryRoots, QStringList{copy});
        QVERIFY(QFileInfo::exists(copy));

        // Aimed at both with one usable file: nothing asked, nothing changes.
        h.markUnsaved();
        // Two URLs make the drag aim at both sides, but just one of them is a local path. That is
        // too few for a pair, and the one usable folder isn't put on a single side instead.
        std::unique_ptr<QMimeData> mixed(filesData({h.path("local")}, {QUrl(QStringLiteral("https://example.org/x"))}));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
        deliver(view, &enter);
        QCOMPARE(view.dropOverlay()->target(), std::optional(CompareDropTarget::both));
        QDropEvent both(QPointF(10, 10), Qt::CopyAction, mixed.get(), Qt::LeftButton, Qt::NoModifier);
        deliver(view, &both);
        QVERIFY(h.asked.isEmpty());
        QVERIFY(!h.model().working());
        // Still the generation of the first drop.
        QCOMPARE(h.model().generation(), 1);
        QCOMPARE(h.model().session().right, h.path("mine"));
        // A drag without local files is refused.
        std::unique_ptr<QMimeData> web(filesData({}, {QUrl(QStringLiteral("https://example.org/x"))}));
        // The drag's one URL is a web address, so there is no local path to compare and the view
        // must not accept it.
        QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, web.get(), Qt::LeftButton, Qt::NoModifier);
        deliver(view, &refused);
        QVERIFY(!refused.isAccepted());
        // The session still has the copy as A, so it is left to the test to remove it.
        CompareEngine::removeTemporaryCopies({copy});
    }
};

ORVEL_QTEST_OBJECT(compare_root_view, TestCompareRootView)

}  // namespace compare_root_view_test

#include "compare_root_view_test.moc"
