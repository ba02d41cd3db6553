// Comparison windows offscreen: the File menu's three entries with the open panels answered by
// the test, the text-entry window, where the focus starts, closing with unsaved edits and the
// quit question.
#include "CompareTestFiles.h"
#include "common/prefs/DefaultsSuite.h"
#include "compare/CompareEditState.h"
#include "compare/CompareEngine.h"
#include "compare/ScratchFolder.h"
#include "compare/ui/CompareChooserTesting.h"
#include "compare/ui/CompareRootView.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/CompareWindowTesting.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/FolderComparisonView.h"
#include "widgets/ui/text/NoteTextView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <deque>
#include <memory>
#include "support/QtestEntry.h"

namespace compare_window_test {

namespace {

// Stops the run if a file can't be written, as the windows would otherwise open on missing files
// and fail in ways that say nothing about the cause.
void put(const QString& path, const QByteArray& bytes) {
    if (!writeTestFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
}

// Answers the open panels in turn and records what they asked.
struct Panels {
    // Used from front to back, where nullopt stands for a cancelled panel. When the list has run
    // out, further panels are cancelled too, so an unexpected one can't block the test but still
    // shows up in asked.
    std::deque<std::optional<QString>> answers;
    QList<CompareChooser::Request> asked;
    Panels() {
        CompareChooserTesting::install(
            [this](const CompareChooser::Request& request, std::function<void(std::optional<QString>)> done) {
                asked.append(request);
                std::optional<QString> answer;
                if (!answers.empty()) {
                    answer = answers.front();
                    answers.pop_front();
                }
                // Answers within the request itself, so a second panel may be asked for before the
                // first call has returned.
                done(answer);
            });
    }
    // The installed function points to this object and has to go with it, or the next panel would
    // call into a destroyed one.
    ~Panels() { CompareChooserTesting::install({}); }
};

// The alert the entries show on their own, shown without blocking.
QMessageBox* shownAlert() {
    // Goes by object name and visibility, so neither a box run by its own loop nor an alert
    // already closed is taken for it.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->objectName() == QLatin1String("compareAlert") && box->isVisible())
            return box;
    return nullptr;
}

// Clicks the button of that text in the next application-modal box that runs its own loop.
void answerModal(const QString& button, QString* text = nullptr, QString* informative = nullptr) {
    // Has to be called before the code that shows the box, because that code doesn't return until
    // the box is answered. The timer keeps ticking inside the box's own loop. It belongs to the
    // application, so it outlives this function, and the strings passed in have to live until the
    // box has been answered.
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, button, text, informative] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box yet: the next tick, ten milliseconds later, looks again.
        if (!box) return;
        if (text) *text = box->text();
        if (informative) *informative = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                // Gives up the timer before the click, so it can't answer a later box as well. The
                // click may end the box, hence the return straight after it, without another look
                // at the buttons. If no button has the text, the timer goes on trying.
                timer->deleteLater();
                b->click();
                return;
            }
    });
    timer->start();
}

// Brings the tests back to no windows. The marks for unsaved edits are cleared first, as a window
// would otherwise ask before closing and stay open. Windows may go a little after close() returns,
// so the lists are polled until empty.
void closeAll() {
    for (CompareWindowFrame* frame : CompareWindow::openWindows()) {
        frame->editState()->clearUnsaved();
        frame->close();
    }
    for (QWidget* window : CompareWindow::textEntryWindows()) window->close();
    QTRY_VERIFY(CompareWindow::openWindows().isEmpty());
    QTRY_VERIFY(CompareWindow::textEntryWindows().isEmpty());
    if (QMessageBox* box = shownAlert()) box->close();
}

}  // namespace

class TestCompareWindow : public QObject {
    Q_OBJECT
private:
    // Shared by all tests of the class, unlike the windows, so files put here by one test remain
    // for the next. It is declared before the defaults, whose file lies inside it.
    QTemporaryDir dir_;
    std::unique_ptr<DefaultsSuite> suite_;
    QString path(const QString& name) const { return dir_.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        suite_ = std::make_unique<DefaultsSuite>(path("defaults.json"));
        // The windows get a plain pointer to defaults this class owns. It is taken back in
        // cleanupTestCase, before the class and its defaults go.
        CompareWindowTesting::setSuite(suite_.get());
        put(path("notes.json"), "{\"a\": 1}\n");
        put(path("other.json"), "{\"a\": 2}\n");
        put(path("folder/inner.txt"), "x\n");
    }
    // Also runs after a failed test, so the next one can count windows from zero.
    void cleanup() { closeAll(); }
    void cleanupTestCase() { CompareWindowTesting::setSuite(nullptr); }

    void compareFilesOrFoldersAsksTwiceAndOpensAWindow() {
        Panels panels;
        // The first panel cancelled: no second one, nothing opens.
        panels.answers = {std::nullopt};
        CompareWindow::compareFilesOrFolders();
        QCOMPARE(panels.asked.size(), 1);
        QCOMPARE(panels.asked[0].message,
                 QStringLiteral("Choose the first file or folder to compare (the left side)."));
        QCOMPARE(panels.asked[0].acceptLabel, QStringLiteral("Choose Left"));
        QVERIFY(panels.asked[0].folders);
        QVERIFY(CompareWindow::openWindows().isEmpty());

        // A folder against a file it lacks.
        panels.asked.clear();
        // The folder holds just inner.txt, so there is no notes.json in it to compare with the
        // chosen file.
        panels.answers = {path("folder"), path("notes.json")};
        CompareWindow::compareFilesOrFolders();
        QCOMPARE(panels.asked.size(), 2);
        QCOMPARE(panels.asked[1].message, QStringLiteral("Choose what to compare folder with (the right side)."));
        QCOMPARE(panels.asked[1].acceptLabel, QStringLiteral("Compare"));
        // The session is built on a worker, so the alert comes after the call has returned. It
        // doesn't run a loop of its own, which is why it is looked up here and not answered
        // through answerModal.
        QTRY_VERIFY(shownAlert());
        QCOMPARE(shownAlert()->text(), QStringLiteral("Couldn't compare"));
        QCOMPARE(shownAlert()->informativeText(), QStringLiteral("One of the chosen items could not be read."));
        QCOMPARE(shownAlert()->windowModality(), Qt::ApplicationModal);
        QVERIFY(CompareWindow::openWindows().isEmpty());
        // Closed so that it doesn't stand over the windows opened next, being modal for the whole
        // application.
        shownAlert()->close();

        // Two comparisons of the same files are two windows.
        for (int k = 1; k <= 2; ++k) {
            panels.answers = {path("notes.json"), path("other.json")};
            CompareWindow::compareFilesOrFolders();
            // Waits for one window before asking for the next, and shows that the second request
            // doesn't just bring back the first window.
            QTRY_COMPARE(CompareWindow::openWindows().size(), k);
        }
        CompareWindowFrame* frame = CompareWindow::openWindows().first();
        QCOMPARE(frame->size(), QSize(1100, 680));
        // The [*] is Qt's placeholder for the mark of a modified window. windowTitle() returns it
        // as it was set, though it isn't shown that way.
        QCOMPARE(frame->windowTitle(), QStringLiteral("notes.json \u2194 other.json[*]"));
        QVERIFY(frame->rootView()->fileView());
        QVERIFY(frame->isVisible());
    }

    void theClipboardAgainstAFile() {
        Panels panels;
        // Without text: the alert and no panel.
        QGuiApplication::clipboard()->clear();
        QString text;
        // Set up before the call, since this alert, unlike the one for a failed comparison, holds
        // up the call until it is answered.
        answerModal(QStringLiteral("OK"), &text);
        CompareWindow::compareClipboardWithFile();
        QCOMPARE(text, QStringLiteral("The clipboard holds no text"));
        QVERIFY(panels.asked.isEmpty());

        QGuiApplication::clipboard()->setText(QStringLiteral("{\"a\": 3}\n"));
        panels.answers = {path("notes.json")};
        CompareWindow::compareClipboardWithFile();
        QCOMPARE(panels.asked.size(), 1);
        QCOMPARE(panels.asked[0].message, QStringLiteral("Choose the file to compare the clipboard with."));
        // Text can be compared with a file but not with a folder, so the panel may not offer
        // folders.
        QVERIFY(!panels.asked[0].folders);
        QTRY_COMPARE(CompareWindow::openWindows().size(), 1);
        CompareWindowFrame* frame = CompareWindow::openWindows().first();
        const CompareSession& session = frame->rootView()->model()->session();
        // The copy takes its extension from the chosen file: notes.json gives Clipboard.json.
        QCOMPARE(QFileInfo(session.left).fileName(), QStringLiteral("Clipboard.json"));
        QCOMPARE(session.leftDisplay, std::optional<QString>(QStringLiteral("Clipboard")));
        QCOMPARE(frame->windowTitle(), QStringLiteral("Clipboard \u2194 notes.json[*]"));
        // Taken as a value while the window is open, because the session it comes from belongs to
        // the window and is gone after the close.
        const QString copy = QFileInfo(session.left).absolutePath();
        QCOMPARE(frame->editState()->temporaryRoots, QStringList{copy});
        // Closing deletes the copy.
        frame->close();
        QTRY_VERIFY(CompareWindow::openWindows().isEmpty());
        QVERIFY(!QFileInfo::exists(copy));
    }

    void typedTextsTakeTheEntryWindowsPlace() {
        CompareWindow::newTextComparison();
        QCOMPARE(CompareWindow::textEntryWindows().size(), 1);
        QWidget* window = CompareWindow::textEntryWindows().first();
        QCOMPARE(window->windowTitle(), QStringLiteral("New Text Comparison"));
        QCOMPARE(window->size(), QSize(900, 560));
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* entry = window->findChild<TextEntryCompareView*>();
        QVERIFY(entry);
        // Both panes are empty, so there is nothing to compare yet. Text in one of them is enough,
        // as the check after typing shows.
        QVERIFY(!entry->compareButton()->isEnabled());
        QCOMPARE(entry->compareButton()->toolTip(), QStringLiteral("Compare (Ctrl+Return)"));
        QCOMPARE(entry->pasteButton(true)->toolTip(), QStringLiteral("Replace A with the clipboard's text"));
        QCOMPARE(entry->pasteButton(false)->accessibleName(), QStringLiteral("Paste into B"));
        QCOMPARE(entry->pane(true)->label(), QStringLiteral("Text A"));
        // "Paste" without text on the clipboard keeps the pane's text.
        entry->pane(true)->setFocus();
        QTest::keyClicks(entry->pane(true), QStringLiteral("typed"));
        QVERIFY(entry->compareButton()->isEnabled());
        QGuiApplication::clipboard()->clear();
        entry->pasteButton(true)->click();
        QCOMPARE(entry->pane(true)->text(), QStringLiteral("typed"));
        QGuiApplication::clipboard()->setText(QStringLiteral("line\n"));
        // Pasting replaces the pane's text and doesn't add to it: "typed" becomes "line" and a
        // line break, nothing more.
        entry->pasteButton(true)->click();
        QCOMPARE(entry->pane(true)->text(), QStringLiteral("line\n"));
        // A place and size unlike the defaults of either window, so the comparison window can
        // match it only by taking it over from the entry window.
        window->setGeometry(QRect(40, 50, 950, 600));
        const QRect frameBefore = window->geometry();
        // Tells when the entry window has really been destroyed, not just hidden.
        const QPointer<QWidget> guard(window);

        // Ctrl+Return compares; B, left empty, is an empty file.
        QTest::keyClick(entry->pane(true), Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(CompareWindow::openWindows().size(), 1);
        QTRY_VERIFY(guard.isNull());
        QVERIFY(CompareWindow::textEntryWindows().isEmpty());
        CompareWindowFrame* frame = CompareWindow::openWindows().first();
        QCOMPARE(frame->windowTitle(), QStringLiteral("Text A \u2194 Text B[*]"));
        QCOMPARE(frame->geometry(), frameBefore);
        const CompareSession& session = frame->rootView()->model()->session();
        QCOMPARE(readTestFile(session.left), QByteArray("line\n"));
        QCOMPARE(readTestFile(session.right), QByteArray());
        // Each text gets a folder of its own, listed A first, so both are deleted when the window
        // closes.
        QCOMPARE(frame->editState()->temporaryRoots,
                 (QStringList{QFileInfo(session.left).absolutePath(), QFileInfo(session.right).absolutePath()}));
    }

    void theFocusStartsInTheListOnceShown() {
        // Two folders sharing a file name, so the comparison has a row in its list.
        put(path("left/a.txt"), "a\n");
        put(path("right/a.txt"), "b\n");
        struct Case {
            const char* a;
            const char* b;
            bool filterFirst;  // a text box took the focus as the window showed
            bool inList;       // else on the window itself
        };
        // The last case compares files and so has no folder view; its filterFirst has to stay
        // false, or the line that focuses the filter would have no view to work on.
        for (const Case& c : {Case{"left", "right", true, true}, Case{"left", "right", false, true},
                              Case{"notes.json", "other.json", false, false}}) {
            CompareWindowFrame* frame = CompareWindow::openCompareWindow(
                std::get<CompareSession>(CompareEngine::session(path(c.a), path(c.b))));
            // Comes before the window is active, so the text box already holds the focus when the
            // window decides where to start. The list has to win all the same.
            if (c.filterFirst) frame->rootView()->folderView()->filterField()->setFocus();
            QVERIFY(QTest::qWaitForWindowActive(frame));
            QWidget* expected = c.inList ? static_cast<QWidget*>(frame->rootView()->folderView()->tree()) : frame;
            QTRY_COMPARE(QApplication::focusWidget(), expected);
            frame->close();
            // Waits for the window to be gone, so that it can't compete with the next case's
            // window for the activation.
            QTRY_VERIFY(CompareWindow::openWindows().isEmpty());
        }
    }

    void closingAsksAndDeletesOnlyScratchCopies() {
        Panels panels;
        panels.answers = {path("notes.json"), path("other.json")};
        CompareWindow::compareFilesOrFolders();
        QTRY_COMPARE(CompareWindow::openWindows().size(), 1);
        CompareWindowFrame* frame = CompareWindow::openWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        int closeActions = 0;
        // Counts real closes: it has to stay at 0 through the cancelled close and the failed save,
        // and reach 1 at the end.
        frame->editState()->onClose = [&] { ++closeActions; };
        // A recorded path outside the scratch folder is never deleted; one inside is.
        const auto inside = CompareEngine::writeTemporaryText(QStringLiteral("x"), QStringLiteral("x.txt"));
        QVERIFY(inside);
        put(path("outside/keep.txt"), "keep\n");
        // Replaces the window's list with one folder the engine made and one the test made, to
        // show that being listed isn't enough for a folder to be deleted.
        frame->editState()->temporaryRoots = {QFileInfo(*inside).absolutePath(), path("outside")};
        // Stays false, so the save fails when asked for and the window has to remain open with its
        // edits still marked.
        bool saveWorks = false;
        int saves = 0;
        frame->editState()->setUnsaved(
            QStringLiteral("B"),
            [&] {
                ++saves;
                return saveWorks;
            },
            [] {});
        QVERIFY(frame->isWindowModified());

        // Held weakly: Don't Save closes the window, which deletes itself with its sheet.
        const QPointer<CompareWindowFrame> watched(frame);
        // Looked up afresh on each call and null once the window is gone, so the checks that poll
        // it also work after the window has deleted itself.
        const auto sheet = [&]() -> QMessageBox* { return watched ? watched->findChild<QMessageBox*>() : nullptr; };
        // Waits for the question, checks its wording, clicks, then waits until the sheet has gone.
        // Without that last wait the next round could find the old sheet.
        const auto answer = [&](const QString& button) {
            QTRY_VERIFY(sheet() && sheet()->isVisible());
            QCOMPARE(sheet()->text(), QStringLiteral("Save the changes in B before closing?"));
            for (QAbstractButton* b : sheet()->buttons())
                if (b->text() == button) b->click();
            QTRY_VERIFY(!sheet());
        };
        frame->close();
        answer(QStringLiteral("Cancel"));
        QCOMPARE(CompareWindow::openWindows().size(), 1);
        frame->close();
        answer(QStringLiteral("Save"));
        // One attempt to save was made. Its failure leaves the window open and the edits marked,
        // so the next close asks again.
        QCOMPARE(saves, 1);
        QCOMPARE(CompareWindow::openWindows().size(), 1);
        QVERIFY(frame->editState()->unsaved());
        QCOMPARE(closeActions, 0);
        frame->close();
        answer(QStringLiteral("Don't Save"));
        QTRY_VERIFY(CompareWindow::openWindows().isEmpty());
        QCOMPARE(closeActions, 1);
        QVERIFY(!QFileInfo::exists(*inside));
        QVERIFY(QFileInfo::exists(path("outside/keep.txt")));
    }

    void quittingAsksOnceForEveryUnsavedComparison() {
        Panels panels;
        // With no window open there is nothing to ask. A question would block here, as no answer
        // has been set up.
        QVERIFY(CompareWindow::confirmQuitWithUnsavedComparisons());
        // Two answers for each request. The second pair is the other way round, so the two windows
        // have different titles and the list in the question shows their order.
        panels.answers = {path("notes.json"), path("other.json"), path("other.json"), path("notes.json")};
        // Each session is built on a worker: one at a time keeps the windows' order known.
        CompareWindow::compareFilesOrFolders();
        QTRY_COMPARE(CompareWindow::openWindows().size(), 1);
        CompareWindow::compareFilesOrFolders();
        QTRY_COMPARE(CompareWindow::openWindows().size(), 2);
        // Nothing unsaved: nothing asked.
        QVERIFY(CompareWindow::confirmQuitWithUnsavedComparisons());
        QList<int> saves{0, 0};
        bool firstWorks = false;
        CompareWindowFrame* first = CompareWindow::openWindows()[0];
        CompareWindowFrame* second = CompareWindow::openWindows()[1];
        // The save functions just count and report success or failure. They don't clear the mark,
        // so the same edits can be asked about again in each round below.
        first->editState()->setUnsaved(
            QStringLiteral("B"),
            [&] {
                ++saves[0];
                return firstWorks;
            },
            [] {});
        second->editState()->setUnsaved(
            QStringLiteral("A and B"),
            [&] {
                ++saves[1];
                return true;
            },
            [] {});
        QString text;
        QString informative;
        answerModal(QStringLiteral("Cancel"), &text, &informative);
        QVERIFY(!CompareWindow::confirmQuitWithUnsavedComparisons());
        QCOMPARE(text, QStringLiteral("Save the changes in 2 comparisons before quitting?"));
        // One line per unsaved window in the order they were opened, with the title but without
        // its [*].
        QCOMPARE(informative, QStringLiteral("notes.json \u2194 other.json: unsaved changes in B\n"
                                             "other.json \u2194 notes.json: unsaved changes in A and B"));
        answerModal(QStringLiteral("Don't Save"));
        QVERIFY(CompareWindow::confirmQuitWithUnsavedComparisons());
        // Don't Save lets the application quit without calling a save function. The marks stay as
        // they are, so the rounds below still have something to ask about.
        QCOMPARE(saves, (QList<int>{0, 0}));
        QVERIFY(first->editState()->unsaved());
        // A failing first save stops there.
        answerModal(QStringLiteral("Save"));
        QVERIFY(!CompareWindow::confirmQuitWithUnsavedComparisons());
        // The first save fails, so the second isn't tried and quitting is off.
        QCOMPARE(saves, (QList<int>{1, 0}));
        firstWorks = true;
        answerModal(QStringLiteral("Save"));
        QVERIFY(CompareWindow::confirmQuitWithUnsavedComparisons());
        // The first window is saved a second time because its mark was never cleared, the second
        // for the first time: counts of 1 and 0 become 2 and 1.
        QCOMPARE(saves, (QList<int>{2, 1}));
        // One window: its own wording.
        second->editState()->clearUnsaved();
        // With the second window's mark gone, one unsaved comparison is left, and the question
        // speaks of "your comparison" instead of giving a number.
        answerModal(QStringLiteral("Cancel"), &text);
        QVERIFY(!CompareWindow::confirmQuitWithUnsavedComparisons());
        QCOMPARE(text, QStringLiteral("Save the changes in your comparison before quitting?"));
    }
};

ORVEL_QTEST_OBJECT(compare_window, TestCompareWindow)

}  // namespace compare_window_test

#include "compare_window_test.moc"
