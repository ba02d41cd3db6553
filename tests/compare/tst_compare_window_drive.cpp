// The comparison windows as a person reaches them: the app started through OrvelApp::run and its
// own registration purges old scratch copies at launch; File › Compare Files or Folders…, with
// the panels answered, opens a folder comparison whose selected file's change is copied across;
// quitting asks about the unsaved comparison before the unsaved merge, and quits through Save.
#include "CompareTestFiles.h"

#include "compare/ScratchFolder.h"
#include "compare/ui/CompareChooserTesting.h"
#include "compare/ui/CompareRootView.h"
#include "compare/ui/BinaryCompareView.h"
#include "compare/ui/CompareWindow.h"
#include "compare/ui/ImageCompareView.h"
#include "compare/ui/FileComparisonView.h"
#include "compare/ui/FolderComparisonView.h"
#include "compare/ui/merge/MergeWindow.h"
#include "compare/merge/MergeSession.h"
#include "support/AppDrive.h"
#include "window/ContentView.h"
#include "window/OrvelApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <sys/time.h>

#include <deque>
#include "support/QtestEntry.h"

namespace tst_compare_window_drive {

namespace {

// Upper limit in milliseconds for each wait, one minute. A wait returns as soon as its condition
// holds, so the length costs time only when a step fails.
constexpr int driveWait = 60000;

// Sets both the access and the modification time to the given number of seconds before now. False
// when the path's times cannot be changed.
bool age(const QString& path, qint64 seconds) {
    struct timeval times[2];
    gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    return utimes(QFile::encodeName(path).constData(), times) == 0;
}

}  // namespace

// Runs the whole application inside one test function. The files and aged scratch folders are made
// first, then OrvelApp::run blocks while steps() works from a timer inside its event loop, opening
// windows through the menu and finally closing the main window. Panels are answered either by
// driving the real dialogs or from the answers_ queue, and message boxes by a polling timer. Since
// a failed check only leaves the function it stands in, stepsDone_ tells the outer function
// whether steps() reached its end.
class CompareWindowDriveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the test function, so the aged folders exist before the
    // launch that purges them.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY(writeTestFile(dir_.filePath("A/x.txt"), "one\ntwo\n"));
        QVERIFY(writeTestFile(dir_.filePath("B/x.txt"), "one\n"));
        // The length is given because the data starts with a zero byte, at which a plain C string
        // would end. Three bytes and " one" make 7, and the third byte already differs between the
        // two files.
        QVERIFY(writeTestFile(dir_.filePath("one.bin"), QByteArray("\x00\x01\x02 one", 7)));
        QVERIFY(writeTestFile(dir_.filePath("two.bin"), QByteArray("\x00\x01\x03 two", 7)));
        for (const auto& [name, colour] : {std::pair{"red.png", Qt::red}, std::pair{"blue.png", Qt::blue}}) {
            QImage picture(8, 6, QImage::Format_RGB32);
            picture.fill(colour);
            QVERIFY(picture.save(dir_.filePath(QLatin1String(name))));
        }
        QVERIFY(writeTestFile(dir_.filePath("conflict.txt"), "<<<<<<< ours\nours\n=======\ntheirs\n>>>>>>> theirs\n"));
        // Leftovers of an earlier run: one just past the purge age, one short of it.
        const std::optional<QString> scratch = CompareEngine::scratchFolder();
        QVERIFY(scratch);
        old_ = *scratch + "/old-copy";
        young_ = *scratch + "/young-copy";
        QVERIFY(QDir().mkpath(old_) && QDir().mkpath(young_));
        // 43201 seconds is one second over twelve hours, and time passing before the launch only
        // makes the folder older. The other folder gets 39600 seconds, an hour under, so a slow
        // start does not push it over the limit.
        QVERIFY(age(old_, 43200 + 1));
        QVERIFY(age(young_, 11 * 3600));
    }

    void aComparisonFromTheFileMenu() {
        CompareChooserTesting::install(answeredPanels());
        bool done = false;
        // The timer can fire only once an event loop runs, which is inside OrvelApp::run below.
        // Capturing locals by reference works because this function is still waiting in run at
        // that time.
        QTimer::singleShot(0, this, [&] {
            steps();
            done = true;
            // A step that failed leaves the app running: end it.
            if (!stepsDone_) QApplication::exit(1);
        });
        // Returns when the application quits: 0 after the normal quit at the end of steps(), 1
        // when a failed step forced the exit.
        QCOMPARE(OrvelApp::run(*qApp), 0);
        QVERIFY(done);
        QVERIFY(stepsDone_);
        // Quitting through Save wrote B.
        QCOMPARE(readTestFile(dir_.filePath("B/x.txt")), QByteArray("one\ntwo\n"));
        // The copy went from A into B, so A must be unchanged.
        QCOMPARE(readTestFile(dir_.filePath("A/x.txt")), QByteArray("one\ntwo\n"));
        CompareChooserTesting::install({});
    }

private:
    // The panels answered from answers_, their messages recorded.
    CompareChooserTesting::Chooser answeredPanels() {
        return [this](const CompareChooser::Request& request, std::function<void(std::optional<QString>)> done) {
            // The message is recorded even when no answer is left. An empty queue answers with no
            // path, as a cancelled panel would.
            asked_.append(request.message);
            std::optional<QString> answer;
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
            // The answer is given before the chooser returns, so a single trigger of the menu
            // entry can ask for both sides.
            done(answer);
        };
    }

    // In the real panel the app shows next: goes to the item's folder, selects the item and
    // presses the accept button, which must carry the label. False when any step cannot be made.
    bool chooseInPanel(const QString& path, const QString& label) {
        QFileDialog* panel = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                // The property marks a panel already handled. Without it the second call could
                // pick up the left side's panel again while that one is still closing.
                return panel && panel->isVisible() && !panel->property("driven").toBool();
            },
            driveWait);
        if (!shown) return false;
        panel->setProperty("driven", true);
        panel->setDirectory(QFileInfo(path).absolutePath());
        panel->selectFile(QFileInfo(path).fileName());
        auto* box = panel->findChild<QDialogButtonBox*>();
        QPushButton* button = box ? box->button(QDialogButtonBox::Open) : nullptr;
        // The panel may need some turns of the event loop before its button is ready, so the click
        // waits for both the enabled state and the expected label.
        if (!button || !QTest::qWaitFor([&] { return button->isEnabled() && button->text() == label; }, driveWait)) {
            qWarning() << "accept button" << (button ? button->text() : QStringLiteral("<none>"));
            return false;
        }
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }

    // Clicks the buttons named in turn in the application-modal boxes that come, recording their texts.
    void answerModals(QStringList buttons) {
        // Closing the main window waits inside the question's own event loop, so the answer has to
        // come from a timer started beforehand. Call this before the close, with one button name
        // for each box expected, in order.
        auto* timer = new QTimer(qApp);
        timer->setInterval(10);
        connect(timer, &QTimer::timeout, qApp, [this, timer, buttons]() mutable {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A box can still be the active modal widget at the next tick after its button was
            // clicked; the property keeps it from using up a second name.
            if (!box || box->property("answered").toBool()) return;
            box->setProperty("answered", true);
            modalTexts_.append(box->text());
            const QString button = buttons.takeFirst();
            // The timer goes away with the last name, so takeFirst is not called on an empty list
            // and later boxes are left alone.
            if (buttons.isEmpty()) timer->deleteLater();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) {
                    b->click();
                    return;
                }
        });
        timer->start();
    }

    // Each check returns from here on failure, so the flag set on the last line is reached only
    // when every one has passed.
    void steps() {
        ContentView* window = nullptr;
        // The first pass may come before the main window exists, so the pointer is fetched anew on
        // each poll.
        QVERIFY(
            QTest::qWaitFor([&] { return (window = orveltest::driveMainWindow()) && window->isVisible(); }, driveWait));
        // The launch purge.
        QVERIFY(QTest::qWaitFor([&] { return !QFileInfo::exists(old_); }, driveWait));
        QVERIFY(QFileInfo::exists(young_));

        QAction* entry = nullptr;
        // The File menu is found by its title without the ampersand that marks the keyboard
        // shortcut.
        for (QAction* top : window->menuBar()->actions())
            if (top->menu() && top->text().remove(QLatin1Char('&')) == QStringLiteral("File"))
                for (QAction* a : top->menu()->actions())
                    if (a->text() == QStringLiteral("Compare Files or Folders…")) entry = a;
        QVERIFY(entry);

        // The real panels take a folder on each side, and the folder comparison opens.
        CompareChooserTesting::install({});
        // The trigger has to return while the first panel is still open, since the lines that
        // answer it come after.
        entry->trigger();
        QVERIFY(chooseInPanel(dir_.filePath("A"), QStringLiteral("Choose Left")));
        QVERIFY(chooseInPanel(dir_.filePath("B"), QStringLiteral("Compare")));
        QVERIFY(QTest::qWaitFor([] { return CompareWindow::openWindows().size() == 1; }, driveWait));
        {
            CompareWindowFrame* chosen = CompareWindow::openWindows().first();
            QCOMPARE(chosen->rootView()->model()->session().left, dir_.filePath("A"));
            QCOMPARE(chosen->rootView()->model()->session().right, dir_.filePath("B"));
            QVERIFY(chosen->rootView()->folderView());
            // A folder dropped on A while B is a file: the folder is compared with B's folder.
            CompareChooserTesting::install(answeredPanels());
            // The left side is asked for first, then the right; the queue is used up in that
            // order.
            answers_ = {dir_.filePath("A/x.txt"), dir_.filePath("B/x.txt")};
            entry->trigger();
            QVERIFY(QTest::qWaitFor([] { return CompareWindow::openWindows().size() == 2; }, driveWait));
            CompareRootView* files = CompareWindow::openWindows().last()->rootView();
            QVERIFY(QTest::qWaitFor([&] { return files->fileView() != nullptr; }, driveWait));
            QMimeData folderData;
            folderData.setUrls({QUrl::fromLocalFile(dir_.filePath("A"))});
            // Ten pixels from the left edge at half height puts the drop on the A side.
            QDropEvent drop(QPointF(10, files->height() / 2), Qt::CopyAction, &folderData, Qt::LeftButton,
                            Qt::NoModifier);
            // QWidget::event is protected but QObject::event is public, so the cast lets the test
            // deliver the drop directly through the same virtual call.
            static_cast<QObject*>(files)->event(&drop);
            QVERIFY(drop.isAccepted());
            QVERIFY(QTest::qWaitFor([&] { return files->folderView() != nullptr && !files->model()->working(); },
                                    driveWait));
            QCOMPARE(files->model()->session().left, dir_.filePath("A"));
            // B held the file B/x.txt before the drop and now holds the folder around it, so that
            // both sides are folders.
            QCOMPARE(files->model()->session().right, dir_.filePath("B"));
            QVERIFY(!files->model()->failure());
            CompareWindow::openWindows().last()->close();
            chosen->close();
            // The window counts below start from none, so both windows must be gone before going
            // on.
            QVERIFY(QTest::qWaitFor([] { return CompareWindow::openWindows().isEmpty(); }, driveWait));
            // The two answered file panels left their messages here, which would spoil the count
            // of 2 checked next.
            asked_.clear();
        }

        answers_ = {dir_.filePath("A"), dir_.filePath("B")};
        entry->trigger();
        QCOMPARE(asked_.size(), 2);
        QVERIFY(QTest::qWaitFor([] { return CompareWindow::openWindows().size() == 1; }, driveWait));
        CompareWindowFrame* frame = CompareWindow::openWindows().first();
        QVERIFY(QTest::qWaitForWindowExposed(frame));
        // "[*]" is Qt's placeholder for the mark of a modified window. windowTitle returns it
        // unreplaced, so it belongs in the expected text.
        QCOMPARE(frame->windowTitle(), QStringLiteral("A \u2194 B[*]"));
        FolderComparisonView* folder = frame->rootView()->folderView();
        QVERIFY(folder);
        QCOMPARE(folder->model()->items().size(), 1);
        folder->model()->select(QStringLiteral("x.txt"));
        // The inline comparison appears some time after the selection, and its button must be
        // enabled too, or the click would do nothing.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return folder->inlineComparison() && folder->inlineComparison()->copyIntoBButton() &&
                       folder->inlineComparison()->copyIntoBButton()->isEnabled();
            },
            driveWait));
        QTest::mouseClick(folder->inlineComparison()->copyIntoBButton(), Qt::LeftButton);
        // The copy changes only the comparison held in memory. The file B/x.txt keeps its single
        // line until Save, which the Cancel case below relies on.
        QVERIFY(QTest::qWaitFor(
            [&] { return frame->editState()->unsaved() == std::optional<QString>(QStringLiteral("B")); }, driveWait));
        QVERIFY(frame->isWindowModified());

        // Binary files show the hex comparison, pictures the image comparison, in windows of their own.
        const auto binaryContent = [&](const QString& a, const QString& b) -> QWidget* {
            // The count is compared with its value before the trigger, because the folder
            // comparison with its unsaved change stays open throughout.
            const int before = int(CompareWindow::openWindows().size());
            answers_ = {dir_.filePath(a), dir_.filePath(b)};
            entry->trigger();
            if (!QTest::qWaitFor([&] { return CompareWindow::openWindows().size() == before + 1; }, driveWait))
                return nullptr;
            FileComparisonView* file = CompareWindow::openWindows().last()->rootView()->fileView();
            // Reads file only when called, which happens after the null test in the condition
            // below has passed.
            const auto shown = [&] {
                QWidget* content = file->binaryView() ? file->binaryView()->content() : nullptr;
                return qobject_cast<HexCompareView*>(content) || qobject_cast<ImageCompareView*>(content);
            };
            if (!file || !QTest::qWaitFor(shown, driveWait)) return nullptr;
            return file->binaryView()->content();
        };
        QWidget* hex = binaryContent(QStringLiteral("one.bin"), QStringLiteral("two.bin"));
        QVERIFY(qobject_cast<HexCompareView*>(hex));
        QVERIFY(QTest::qWaitFor([&] { return hex->isVisible(); }, driveWait));
        QWidget* image = binaryContent(QStringLiteral("red.png"), QStringLiteral("blue.png"));
        QVERIFY(qobject_cast<ImageCompareView*>(image));
        QVERIFY(QTest::qWaitFor([&] { return image->isVisible(); }, driveWait));
        // Closes the picture and hex windows just opened. The folder comparison must remain, as
        // its unsaved change is what the quit asks about.
        CompareWindow::openWindows().last()->close();
        CompareWindow::openWindows().last()->close();
        QVERIFY(QTest::qWaitFor([] { return CompareWindow::openWindows().size() == 1; }, driveWait));

        // An unsaved merge beside it.
        QVERIFY(!MergeWindow::open(dir_.filePath("conflict.txt")));
        // Marks the merge as changed without editing it, so that quitting has a second question to
        // ask.
        MergeWindow::openControllers().first()->window()->state()->touched = true;

        // Cancel in the comparisons' question stops before the merge's.
        answerModals({QStringLiteral("Cancel")});
        window->close();
        // One text only: after Cancel the merge's question did not appear. The file on disk is
        // checked as well, to show that nothing was saved.
        QCOMPARE(modalTexts_, QStringList{QStringLiteral("Save the changes in your comparison before quitting?")});
        QVERIFY(window->isVisible() && frame->isVisible());
        QCOMPARE(readTestFile(dir_.filePath("B/x.txt")), QByteArray("one\n"));

        // Save, then the merge's question: the app quits.
        modalTexts_.clear();
        // The names follow the order of the questions, the comparison's first and the merge's
        // second. Saving writes "two" into B, which the outer function checks after the
        // application has ended.
        answerModals({QStringLiteral("Save"), QStringLiteral("Quit Anyway")});
        window->close();
        QCOMPARE(modalTexts_, (QStringList{QStringLiteral("Save the changes in your comparison before quitting?"),
                                           QStringLiteral("Quit with a merge not saved?")}));
        stepsDone_ = true;
    }

    QTemporaryDir dir_;
    QString old_;
    QString young_;
    // Paths for the coming panels, taken from the front; steps() refills it before each trigger
    // that uses the installed chooser.
    std::deque<std::optional<QString>> answers_;
    QStringList asked_;
    QStringList modalTexts_;
    // Set by the last line of steps() and read once the application has ended.
    bool stepsDone_ = false;
};

ORVEL_QTEST_ENTRY(compare_window_drive) { return orveltest::runQtestInHome<CompareWindowDriveTest>(argc, argv); }

}  // namespace tst_compare_window_drive

#include "tst_compare_window_drive.moc"
