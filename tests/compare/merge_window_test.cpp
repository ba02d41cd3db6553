// Merge windows offscreen, opened on conflict files written to disk and driven with clicks and
// the window's shortcuts: what opens and what is refused, the conflict bar as each answer moves
// it, the edit sheet, Save and its failure, the close question and the quit check.
#include "ConflictFiles.h"
#include "compare/merge/MergeSession.h"
#include "compare/ui/diff/DiffCopyTabs.h"
#include "compare/ui/diff/DiffNavigator.h"
#include "compare/ui/diff/DiffTextView.h"
#include "compare/ui/merge/MergeEditSheet.h"
#include "compare/ui/merge/MergeView.h"
#include "compare/ui/merge/MergeWindow.h"
#include "compare/ui/merge/ThreeWayMergeView.h"
#include "widgets/ui/text/NoteTextView.h"
#include "widgets/ui/UiStyle.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <optional>

#include <sys/stat.h>
#include "support/QtestEntry.h"

namespace merge_window_test {

namespace {

using namespace conflictfiles;

// Each side names its conflict, so o2 or t2 can only come from the second one, index 1. Plain
// lines stand before, between and after the conflicts.
QByteArray threeConflicts() {
    return "top\n" + conflict("o1\n", "t1\n") + "between\n" + conflict("o2\n", "t2\n") + "more\n" +
           conflict("o3\n", "t3\n") + "end\n";
}

// lineSpan is measured from the top of the text, so the scroll position is taken off to get a
// point in the viewport: a line starting at 200 in a pane scrolled to 150 gives y = 50 + 3 = 53.
// The line must already be scrolled into view, or the point falls outside the viewport and the
// click misses it.
QPoint pointOfLine(DiffTextView* pane, int line) {
    const auto span = pane->lineSpan(line);
    if (!span) qFatal("no line %d", line);
    return QPoint(30, int(span->first - pane->scrollTop()) + 3);
}

// Separators are listed as "-", so comparing the whole list also checks where they stand.
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Runs the action directly, without opening the menu. If no entry has exactly this text nothing
// happens, and the checks after the call are what notice it.
void trigger(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) action->trigger();
    }
}

// Clicks the button labelled `answer` of the next application-modal alert; records its texts.
struct ModalAnswer {
    QString text;
    QString informative;
    QStringList buttons;
    // Counts the alerts found over the life of the object, while the texts above hold those of the
    // latest one only.
    int shown = 0;

    // Must be called before the call that shows the alert, because that call does not return until
    // the alert is answered. The zero timer fires once events are processed, which happens inside
    // the alert's own event loop, and then looks for the box. The object must outlive the timer,
    // since the lambda keeps a pointer to it.
    void next(const QString& answer) {
        QTimer::singleShot(0, [this, answer] {
            QMessageBox* box = nullptr;
            // The cast gives null while no modal widget is up, or one of another type, so the wait
            // goes on until a message box is there. After 20 seconds it gives up and leaves shown
            // unchanged.
            if (!QTest::qWaitFor([&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())); },
                                 20000))
                return;
            ++shown;
            text = box->text();
            informative = box->informativeText();
            buttons.clear();
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == answer) {
                    // The return straight after the click matters: the click ends the alert, and
                    // the box may be gone before the loop could go on.
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
            }
        });
    }
};

}  // namespace

// Qt Test runs the private slots as cases in the order of their declaration, with init before and
// cleanup after each one. The temporary folder is shared by the cases, so a name written again
// replaces the earlier file, while closes starts empty each time and no window is carried over.
class TestMergeWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // One entry for each window opened in the case, in the order of opening. It stays nullopt
    // until the window's close action runs, and then holds whether the merge was saved.
    QList<std::optional<bool>> closes;

    // qFatal stops the whole run. The QVERIFY macros return from the function without a value, so
    // they cannot be used in one that returns a path.
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        if (!writeBytes(path, bytes)) qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Opens the file in a new window, shown and active; its close action is recorded in `closes`.
    MergeWindowFrame* open(const QString& path) {
        // The close action remembers an index and not a reference, because a later open appends to
        // the list and may move its entries.
        const qsizetype slot = closes.size();
        closes.append(std::nullopt);
        const auto error = MergeWindow::open(path, [this, slot](bool saved) { closes[slot] = saved; });
        if (error) qFatal("not opened: %s", qPrintable(error->message()));
        // Controllers are listed in the order of opening, so the last one belongs to the window
        // just opened.
        MergeWindowFrame* frame = MergeWindow::openControllers().last()->window();
        // Shortcuts work only in the active window, so a case must not start pressing keys before
        // this holds.
        if (!QTest::qWaitForWindowActive(frame)) qFatal("merge window not active");
        return frame;
    }

    // Carries out the deletions put off with deleteLater, then lets other events run. The deferred
    // deletions are asked for by type because processEvents alone may leave them waiting.
    static void gone() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    static MergeSession* session(MergeWindowFrame* frame) { return frame->view()->session(); }
    static QPushButton* button(MergeWindowFrame* frame, const char* title) {
        return frame->view()->button(QString::fromUtf8(title));
    }
    // Presses the keys in the window and waits until `done` holds: a shortcut comes as a
    // window-system event, and its button clicks a moment later.
    template <typename Done>
    static bool keys(MergeWindowFrame* frame, Qt::Key key, Qt::KeyboardModifiers modifiers, Done done) {
        // Keys go where a person's would: to the widget that has the focus, or to the window when
        // none has it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : frame;
        QTest::keyClick(target, key, modifiers);
        // Gives false when `done` has not come true within the default timeout, so the result has
        // to be checked by the caller.
        return QTest::qWaitFor(done);
    }
    static constexpr Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;

private Q_SLOTS:
    void init() { closes.clear(); }

    void cleanup() {
        // Whatever a case left open goes without a question.
        const QList<MergeWindowController*> open = MergeWindow::openControllers();
        // Loops over a list of its own, since closing a window takes its controller out of the one
        // that MergeWindow keeps.
        for (MergeWindowController* controller : open) {
            if (MergeWindowFrame* frame = controller->window()) {
                // An untouched merge closes without asking, so no question is left open to hold up
                // the next case.
                frame->state()->touched = false;
                frame->close();
            }
        }
        gone();
        QVERIFY(MergeWindow::openControllers().isEmpty());
    }

    void refusedFilesOpenNothing() {
        const QString fifo = dir.filePath(QStringLiteral("pipe"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString missing = dir.filePath(QStringLiteral("missing.txt"));
        // A separator and a closing marker with no opening one before them do not make a conflict.
        const QString plain = write(QStringLiteral("plain.txt"), "no markers\n=======\n>>>>>>> x\n");
        // The first conflict is whole and the second lacks its closing marker; one broken conflict
        // is enough for the whole file to be refused.
        const QString unclosed =
            write(QStringLiteral("unclosed.txt"), conflict("a\n", "b\n") + "<<<<<<< HEAD\nc\n=======\n");
        const QString folder = dir.filePath(QStringLiteral("folder"));
        QVERIFY(QDir().mkpath(folder));
        const struct {
            QString path;
            QString message;
        } cases[] = {
            {missing, QStringLiteral("can't read ") + missing},
            // Read without waiting for a writer: the call comes back at once.
            {fifo, QStringLiteral("can't read ") + fifo},
            {folder, QStringLiteral("can't read ") + folder},
            {plain, plain + QStringLiteral(" has no conflict markers to resolve")},
            {unclosed, unclosed + QStringLiteral(" has no conflict markers to resolve")},
        };
        for (const auto& c : cases) {
            // A refusal is told through the returned error alone. The close action belongs to a
            // window that did open, so it must not run here.
            bool called = false;
            const auto error = MergeWindow::open(c.path, [&](bool) { called = true; });
            QVERIFY2(error, qPrintable(c.path));
            QCOMPARE(error->message(), c.message);
            QCOMPARE(error->path, c.path);
            QVERIFY(MergeWindow::openControllers().isEmpty());
            QVERIFY(!called);
        }
        // Hidden frames are let pass: what counts is that none is on the screen.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<MergeWindowFrame*>(w) || !w->isVisible());
    }

    void aConflictFileOpensItsOwnWindow() {
        const QString path = write(QStringLiteral("config.yaml"), "a: 1\n" + conflict("b: 2\n", "b: 3\n"));
        MergeWindowFrame* first = open(path);
        // Read from the window handle, which has the title as shown. Qt puts the edited star there
        // in place of the "[*]" that a widget's own title carries.
        QCOMPARE(first->windowHandle()->title(), QStringLiteral("Merge: config.yaml"));
        QCOMPARE(first->size(), QSize(1280, 760));
        // Centred, give or take the frame the platform draws round a window wider than the screen.
        const QPoint off = first->geometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2(off.manhattanLength() <= 4, qPrintable(QStringLiteral("%1, %2").arg(off.x()).arg(off.y())));
        QCOMPARE(MergeWindow::openControllers().size(), 1);
        QCOMPARE(first->view()->headerValue(QStringLiteral("Result"))->toolTip(), path);

        // The same file again: a second window of its own.
        MergeWindowFrame* second = open(path);
        QVERIFY(second != first);
        QCOMPARE(MergeWindow::openControllers().size(), 2);
        QCOMPARE(MergeWindow::openControllers()[0]->window(), first);

        // An answer marks the title as edited.
        QTest::mouseClick(button(second, "Use Yours"), Qt::LeftButton);
        QVERIFY(second->isWindowModified());
        QCOMPARE(second->windowHandle()->title(), QStringLiteral("Merge: config.yaml*"));
        // The two windows share the file but not their answers, so the first one stays unmarked.
        QVERIFY(!first->isWindowModified());

        // A name holding the edited mark's placeholder is shown as it stands.
        MergeWindowFrame* marked = open(write(QStringLiteral("a[*]b.txt"), conflict("x\n", "y\n")));
        // Taken for the mark's place, the name's own "[*]" would vanish from the title of an
        // unedited window.
        QCOMPARE(marked->windowHandle()->title(), QStringLiteral("Merge: a[*]b.txt"));
    }

    void latin1IsReadAndWrittenBackAsLatin1() {
        // The literal is split after \xfc because a hex escape takes in all the hex digits that
        // follow, and the b and e of "ber" would be read as part of it.
        const QByteArray bytes = "caf\xe9\n" + conflict("na\xefve\n", "\xfc"
                                                                      "ber\n");
        const QString path = write(QStringLiteral("latin.txt"), bytes);
        MergeWindowFrame* frame = open(path);
        // A 0xE9 byte followed by a line feed is not valid UTF-8, so the text is taken as Latin-1,
        // in which every byte is a character.
        QCOMPARE(session(frame)->encoding(), TextEncoding::isoLatin1);
        QCOMPARE(session(frame)->document().conflicts[0].ours, QStringList{QStringLiteral("naïve")});
        QTest::mouseClick(button(frame, "Use Theirs"), Qt::LeftButton);
        QTest::mouseClick(button(frame, "Save"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return MergeWindow::openControllers().isEmpty(); }));
        QCOMPARE(readBytes(path), QByteArray("caf\xe9\n\xfc"
                                             "ber\n"));
        QCOMPARE(closes.value(0), std::optional<bool>(true));
    }

    void oneConflictAnsweredAndTakenBack() {
        const QString path = write(QStringLiteral("config.yaml"), "a: 1\n" + conflict("b: 2\n", "b: 3\n"));
        MergeWindowFrame* frame = open(path);
        MergeView* view = frame->view();
        QPushButton* save = button(frame, "Save");
        QCOMPARE(view->positionLabel()->text(), QStringLiteral("Conflict 1 of 1"));
        // With a single conflict there is nothing before or after it, so both arrows are off.
        QVERIFY(!view->previousButton()->isEnabled());
        QVERIFY(!view->nextButton()->isEnabled());
        QCOMPARE(view->previousButton()->toolTip(), QStringLiteral("Previous conflict (Ctrl+Alt+Up)"));
        QCOMPARE(view->nextButton()->toolTip(), QStringLiteral("Next conflict (Ctrl+Alt+Down)"));
        QVERIFY(!save->isEnabled());
        QCOMPARE(save->toolTip(), QStringLiteral("Resolve every conflict first"));
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("1 unresolved"));
        QVERIFY(!button(frame, "Undo")->isVisibleTo(frame));
        // A disabled Save does nothing on its shortcut either: the answer after it comes first.
        QTest::keyClick(frame, Qt::Key_S, Qt::ControlModifier);
        QVERIFY(keys(frame, Qt::Key_Right, ctrlAlt, [&] { return session(frame)->allResolved(); }));
        // By now the later shortcut has worked, so the Ctrl+S sent before it has been dealt with
        // as well, and the unchanged bytes show that it wrote nothing.
        QCOMPARE(readBytes(path), "a: 1\n" + conflict("b: 2\n", "b: 3\n"));
        QVERIFY(frame->isVisible());
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("All resolved"));
        QCOMPARE(view->statusLabel()->palette().color(QPalette::WindowText), UiStyle::green());
        QCOMPARE(session(frame)->current(), 0);
        QVERIFY(button(frame, "Undo")->isVisibleTo(frame));
        QVERIFY(save->isEnabled());
        QCOMPARE(save->toolTip(), QStringLiteral("Write the result to config.yaml and close"));

        QTest::mouseClick(button(frame, "Undo"), Qt::LeftButton);
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("1 unresolved"));
        // The colour follows the count: green once all are resolved, and back to secondary when an
        // answer is taken back.
        QCOMPARE(view->statusLabel()->palette().color(QPalette::WindowText), UiStyle::secondary(view->palette()));
        QVERIFY(!save->isEnabled());
        QCOMPARE(session(frame)->current(), 0);
        // Taking an answer back leaves the merge touched.
        QVERIFY(frame->state()->touched);
    }

    void answersMoveToTheNextUnresolvedConflict() {
        MergeWindowFrame* frame = open(write(QStringLiteral("three.txt"), threeConflicts()));
        MergeView* view = frame->view();
        MergeSession* s = session(frame);
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("3 unresolved"));
        QCOMPARE(view->button(QStringLiteral("Use Yours"))->toolTip(),
                 QStringLiteral("Keep your version of this conflict (Ctrl+Alt+Right)"));
        QCOMPARE(view->button(QStringLiteral("Use Theirs"))->toolTip(),
                 QStringLiteral("Keep their version of this conflict (Ctrl+Alt+Left)"));

        // To the second with the shortcut, answered there with the other one: the third is next.
        QVERIFY(keys(frame, Qt::Key_Down, ctrlAlt, [&] { return s->current() == 1; }));
        QCOMPARE(view->positionLabel()->text(), QStringLiteral("Conflict 2 of 3"));
        // The arrow points the way the text travels: Yours lie in the left pane and go right into
        // the Result, Theirs go left from the right pane.
        QVERIFY(keys(frame, Qt::Key_Right, ctrlAlt, [&] { return s->isResolved(1); }));
        QCOMPARE(s->resolutions().value(1).kind, MergeResolution::Kind::Ours);
        QCOMPARE(s->current(), 2);
        // The third conflict is the last, and Next does not wrap round, although the first one is
        // still unresolved.
        QVERIFY(!view->nextButton()->isEnabled());
        // The third, by its tab on the right: the lowest unresolved, the first, is next.
        const auto tabs = view->panes()->rightTabs()->tabRects();
        QCOMPARE(tabs.size(), 3);
        // Each conflict has a tab at the right pane, answered ones included, and a click on it
        // answers with Theirs. The rectangles are in the tab widget's own coordinates, which is
        // what mouseClick expects.
        QTest::mouseClick(view->panes()->rightTabs(), Qt::LeftButton, Qt::NoModifier, tabs[2].rect.center().toPoint());
        QCOMPARE(s->resolutions().value(2).kind, MergeResolution::Kind::Theirs);
        QCOMPARE(s->current(), 0);
        QCOMPARE(view->panes()->current(), 0);
        // The last answer keeps the first current and does not scroll.
        const int token = s->scrollToken();
        QVERIFY(keys(frame, Qt::Key_Left, ctrlAlt, [&] { return s->isResolved(0); }));
        QCOMPARE(s->resolutions().value(0).kind, MergeResolution::Kind::Theirs);
        QCOMPARE(s->current(), 0);
        QCOMPARE(s->scrollToken(), token);
        QCOMPARE(view->statusLabel()->text(), QStringLiteral("All resolved"));
    }

    void handEditsAndAnswersForEveryConflict() {
        const QString path = write(QStringLiteral("three.txt"), threeConflicts());
        MergeWindowFrame* frame = open(path);
        MergeView* view = frame->view();
        MergeSession* s = session(frame);
        QVERIFY(view->button(QStringLiteral("Edit…"))
                    ->toolTip()
                    .endsWith(QStringLiteral("(Ctrl+Alt+E, or double-click it in the Result column)")));

        // A double-click on the second conflict in the Result column opens its sheet.
        DiffTextView* result = view->panes()->panes()[1];
        // conflictRows gives the first and last row of a block, counted from 0, and the first is
        // the row to double-click.
        const int row = s->rendering().conflictRows[1].first;
        // Has to come before pointOfLine, which reads the scroll position and needs the row to be
        // inside the viewport.
        view->panes()->scrollToConflict(1, s->rendering().conflictRows);
        QTest::mouseDClick(result->viewport(), Qt::LeftButton, Qt::NoModifier, pointOfLine(result, row));
        QVERIFY(QTest::qWaitFor([&] { return view->editSheet() && view->editSheet()->isVisible(); }));
        MergeEditSheet* sheet = view->editSheet();
        // The sheet's shortcuts are its own window's.
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == sheet; }));
        QCOMPARE(s->current(), 1);
        QCOMPARE(sheet->windowTitle(), QStringLiteral("Edit conflict 2 of 3"));
        // This conflict has no answer yet, so the sheet starts from our line followed by theirs.
        QCOMPARE(sheet->editor()->text(), QStringLiteral("o2\nt2"));
        sheet->editor()->setFocus();
        // Selects both lines so that the typing replaces them; without it "typed" would be added
        // to the old text and the answer below would not match.
        QTest::keyClick(sheet->editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(sheet->editor(), QStringLiteral("typed"));
        QTest::keyClick(sheet->editor(), Qt::Key_Return, Qt::ControlModifier);
        // A null editSheet() is the sign that the sheet is gone, so `sheet` must not be used from
        // here on.
        QVERIFY(QTest::qWaitFor([&] { return !view->editSheet(); }));
        // Use This Result answers it and moves on.
        QCOMPARE(s->resolutions().value(1), MergeResolution::editedLines({QStringLiteral("typed")}));
        QCOMPARE(s->current(), 2);
        QCOMPARE(view->positionLabel()->text(), QStringLiteral("Conflict 3 of 3"));
        // Back in the merge window, as a person clicks into it.
        frame->activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == frame; }));
        // Up steps to the neighbouring conflict whether it is answered or not; only answers skip
        // ahead to unresolved ones.
        QVERIFY(keys(frame, Qt::Key_Up, ctrlAlt, [&] { return s->current() == 1; }));
        QCOMPARE(view->positionLabel()->text(), QStringLiteral("Conflict 2 of 3 · edited"));

        // The sheet again, by its shortcut, starts from the answer; Escape leaves it as it was.
        QVERIFY(keys(frame, Qt::Key_E, ctrlAlt, [&] { return view->editSheet() && view->editSheet()->isVisible(); }));
        QCOMPARE(view->editSheet()->editor()->text(), QStringLiteral("typed"));
        QTest::keyClick(view->editSheet()->editor(), Qt::Key_Escape);
        QVERIFY(QTest::qWaitFor([&] { return !view->editSheet(); }));
        QCOMPARE(s->editing(), std::nullopt);
        QCOMPARE(s->resolutions().value(1), MergeResolution::editedLines({QStringLiteral("typed")}));

        // Theirs for every conflict replaces the hand edit; the current one stays.
        const int token = s->scrollToken();
        trigger(view->allMenuButton()->menu(), QStringLiteral("Use Theirs for Every Conflict"));
        QCOMPARE(view->positionLabel()->text(), QStringLiteral("Conflict 2 of 3"));
        QCOMPARE(s->current(), 1);
        QCOMPARE(s->scrollToken(), token);
        for (int k = 0; k < 3; ++k) QCOMPARE(s->resolutions().value(k).kind, MergeResolution::Kind::Theirs);
        QCOMPARE(actionTexts(view->allMenuButton()->menu()),
                 (QStringList{"Use Yours for Every Conflict", "Use Theirs for Every Conflict"}));
    }

    void theBaseIsOfferedOnlyWithABaseSection() {
        // The first conflict has no base section and the second has one, and their labels differ
        // too, so the menu and the header can both be watched as the current conflict changes.
        const QByteArray text = "x\n" + conflict("o\n", "t\n", "HEAD", "feature") +
                                "y\n<<<<<<< main\no\n||||||| base\nb\n"
                                "=======\nt\n>>>>>>> other\n";
        MergeWindowFrame* frame = open(write(QStringLiteral("both.txt"), text));
        MergeView* view = frame->view();
        QMenu* both = view->bothMenuButton()->menu();
        QCOMPARE(actionTexts(both), (QStringList{"Yours, Then Theirs", "Theirs, Then Yours"}));
        // The header keeps the first conflict's labels.
        QCOMPARE(view->headerValue(QStringLiteral("Yours"))->toolTip(), QStringLiteral("HEAD"));
        QCOMPARE(view->headerValue(QStringLiteral("Theirs"))->toolTip(), QStringLiteral("feature"));
        // Answering the first conflict makes the second current, and the same QMenu object then
        // offers the base entry after a separator.
        trigger(both, QStringLiteral("Theirs, Then Yours"));
        QCOMPARE(session(frame)->resolutions().value(0).kind, MergeResolution::Kind::TheirsThenOurs);
        QCOMPARE(session(frame)->current(), 1);
        QCOMPARE(actionTexts(both),
                 (QStringList{"Yours, Then Theirs", "Theirs, Then Yours", "-", "Neither: Use the Base"}));
        // The current conflict is now the one labelled main, yet the header still reads HEAD.
        QCOMPARE(view->headerValue(QStringLiteral("Yours"))->toolTip(), QStringLiteral("HEAD"));
        trigger(both, QStringLiteral("Neither: Use the Base"));
        QCOMPARE(session(frame)->resolutions().value(1).kind, MergeResolution::Kind::Base);
    }

    void aFailedSaveKeepsTheWindowAndEveryAnswer() {
        // The 0xE9 byte makes this a Latin-1 file, which has no euro sign, and that is how the
        // save is made to fail. With two conflicts, one is answered by a button and one by typing,
        // and both answers must outlast the failure.
        const QString path =
            write(QStringLiteral("latin.txt"), "caf\xe9\n" + conflict("a\n", "b\n") + conflict("c\n", "d\n"));
        MergeWindowFrame* frame = open(path);
        MergeView* view = frame->view();
        MergeSession* s = session(frame);
        // Moves on to the second conflict, so the sheet opened next is for that one.
        QTest::mouseClick(button(frame, "Use Yours"), Qt::LeftButton);
        QVERIFY(keys(frame, Qt::Key_E, ctrlAlt, [&] { return view->editSheet() && view->editSheet()->isVisible(); }));
        view->editSheet()->editor()->selectAll();
        QTest::keyClicks(view->editSheet()->editor(), QStringLiteral("5 "));
        // Typed as a keyboard with the sign sends it: QTest types Latin-1 only.
        QKeyEvent euro(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("€"));
        QApplication::sendEvent(view->editSheet()->editor(), &euro);
        QTest::mouseClick(view->editSheet()->button(QStringLiteral("Use This Result")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !view->editSheet(); }));
        frame->activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == frame; }));
        QVERIFY(keys(frame, Qt::Key_S, Qt::ControlModifier,
                     [&] { return view->saveErrorAlert() && view->saveErrorAlert()->isVisible(); }));
        QMessageBox* alert = view->saveErrorAlert();
        QCOMPARE(alert->text(), QStringLiteral("Couldn't save"));
        QCOMPARE(alert->informativeText(), QStringLiteral("The text cannot be written in Latin-1."));
        QCOMPARE(alert->buttons().size(), 1);
        QTest::mouseClick(alert->buttons().first(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !view->saveErrorAlert(); }));
        // Dismissing the alert also clears the error in the session, so the next attempt starts
        // without it.
        QCOMPARE(s->saveError(), std::nullopt);
        QVERIFY(frame->isVisible());
        QCOMPARE(MergeWindow::openControllers().size(), 1);
        QCOMPARE(s->resolutions().size(), 2);
        QCOMPARE(s->resolutions().value(1), MergeResolution::editedLines({QStringLiteral("5 €")}));
        QCOMPARE(readBytes(path), "caf\xe9\n" + conflict("a\n", "b\n") + conflict("c\n", "d\n"));
        QVERIFY(!frame->state()->saved);
        QVERIFY(frame->isWindowModified());
        // The close action has not run, as a failed save does not count as closing.
        QCOMPARE(closes.value(0), std::nullopt);
    }

    void closingAsksOnlyForAnUnsavedMerge() {
        const QByteArray text = "a\n" + conflict("b\n", "c\n");
        // Untouched: closes at once with false.
        MergeWindowFrame* untouched = open(write(QStringLiteral("one.txt"), text));
        untouched->close();
        gone();
        QVERIFY(MergeWindow::openControllers().isEmpty());
        QCOMPARE(closes.value(0), std::optional<bool>(false));

        // Saved: closes by itself with true, no question.
        const QString savedPath = write(QStringLiteral("two.txt"), text);
        MergeWindowFrame* saved = open(savedPath);
        QTest::mouseClick(button(saved, "Use Theirs"), Qt::LeftButton);
        // A successful save closes the window and the frame is then deleted, which would leave the
        // plain pointer dangling. QPointer turns null instead, and so it is tested before each
        // use.
        QPointer<MergeWindowFrame> savedGuard(saved);
        QTest::mouseClick(button(saved, "Save"), Qt::LeftButton);
        QVERIFY(!savedGuard || !savedGuard->closeQuestion());
        gone();
        QVERIFY(!savedGuard);
        QVERIFY(MergeWindow::openControllers().isEmpty());
        QCOMPARE(closes.value(1), std::optional<bool>(true));
        QCOMPARE(readBytes(savedPath), QByteArray("a\nc\n"));

        // Touched: the sheet; Cancel keeps window and answers, then Close Without Saving.
        const QString touchedPath = write(QStringLiteral("three.txt"), text);
        MergeWindowFrame* touched = open(touchedPath);
        QTest::mouseClick(button(touched, "Use Yours"), Qt::LeftButton);
        // The order matters: Cancel keeps the window for the second round, and Close Without
        // Saving ends it.
        for (const char* answer : {"Cancel", "Close Without Saving"}) {
            touched->close();
            // close() returns with the window still open and the question shown over it. Being
            // window-modal, the question does not hold up the call, so it can be awaited and
            // answered from here without ModalAnswer.
            QVERIFY(QTest::qWaitFor([&] { return touched->closeQuestion() && touched->closeQuestion()->isVisible(); }));
            QMessageBox* question = touched->closeQuestion();
            QCOMPARE(question->text(), QStringLiteral("Close without saving the merge?"));
            QCOMPARE(question->informativeText(),
                     QStringLiteral("The file keeps its conflict markers, and Git still counts it as conflicted."));
            QCOMPARE(question->windowModality(), Qt::WindowModal);
            // With Cancel as the default, a stray Enter keeps the merge.
            QCOMPARE(question->defaultButton()->text(), QStringLiteral("Cancel"));
            QStringList titles;
            for (QAbstractButton* b : question->buttons()) titles << b->text();
            QCOMPARE(titles, (QStringList{"Cancel", "Close Without Saving"}));
            for (QAbstractButton* b : question->buttons()) {
                if (b->text() == QString::fromLatin1(answer)) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    break;
                }
            }
            QVERIFY(QTest::qWaitFor([&] { return !touched->closeQuestion(); }));
            // Wrapped in QByteArray to compare the characters, since two plain char pointers would
            // be compared as addresses.
            if (QByteArray(answer) == "Cancel") {
                QVERIFY(touched->isVisible());
                QCOMPARE(session(touched)->resolutions().size(), 1);
                QCOMPARE(closes.value(2), std::nullopt);
            }
        }
        gone();
        QVERIFY(MergeWindow::openControllers().isEmpty());
        QCOMPARE(closes.value(2), std::optional<bool>(false));
        QCOMPARE(readBytes(touchedPath), text);
    }

    void quittingAsksOnceForEveryUnsavedMerge() {
        const QByteArray text = "a\n" + conflict("b\n", "c\n");
        ModalAnswer answer;
        // Untouched windows: no alert.
        MergeWindowFrame* first = open(write(QStringLiteral("first.txt"), text));
        MergeWindowFrame* second = open(write(QStringLiteral("second.txt"), text));
        // No answer is queued, so confirmQuit has to return true without putting up an alert.
        QVERIFY(MergeWindow::confirmQuit());
        QCOMPARE(answer.shown, 0);

        QTest::mouseClick(button(first, "Use Yours"), Qt::LeftButton);
        QTest::mouseClick(button(second, "Use Theirs"), Qt::LeftButton);
        answer.next(QStringLiteral("Cancel"));
        QVERIFY(!MergeWindow::confirmQuit());
        // Two windows hold unsaved answers, yet one alert speaks for both.
        QCOMPARE(answer.shown, 1);
        QCOMPARE(answer.text, QStringLiteral("Quit with a merge not saved?"));
        QCOMPARE(answer.informative,
                 QStringLiteral("The file keeps its conflict markers, and Git still counts it as conflicted."));
        QCOMPARE(answer.buttons, (QStringList{"Cancel", "Quit Anyway"}));
        QVERIFY(first->isVisible() && second->isVisible());
        QCOMPARE(MergeWindow::openControllers().size(), 2);

        answer.next(QStringLiteral("Quit Anyway"));
        QVERIFY(MergeWindow::confirmQuit());
        QCOMPARE(answer.shown, 2);
        // Agreeing to quit only makes confirmQuit return true. It closes no window and runs no
        // close action, so both entries of closes are still empty.
        QCOMPARE(MergeWindow::openControllers().size(), 2);
        QCOMPARE(closes, (QList<std::optional<bool>>{std::nullopt, std::nullopt}));

        // One saved, the other closed without saving: nothing left to ask about.
        QTest::mouseClick(button(first, "Save"), Qt::LeftButton);
        second->close();
        QVERIFY(QTest::qWaitFor([&] { return second->closeQuestion() && second->closeQuestion()->isVisible(); }));
        for (QAbstractButton* b : second->closeQuestion()->buttons()) {
            if (b->text() == QStringLiteral("Close Without Saving")) QTest::mouseClick(b, Qt::LeftButton);
        }
        gone();
        QVERIFY(MergeWindow::openControllers().isEmpty());
        QVERIFY(MergeWindow::confirmQuit());
        QCOMPARE(answer.shown, 2);
        // In the order of opening: the first was saved, the second left with its markers.
        QCOMPARE(closes, (QList<std::optional<bool>>{true, false}));
    }
};

ORVEL_QTEST_OBJECT(compare_merge_window, TestMergeWindow)

}  // namespace merge_window_test

#include "merge_window_test.moc"
