// The editor pane as a person meets it: start-up's registration puts the document strip and the
// pane into a database tab, a local C file opened in the tab's editor session shows there, and
// the real widgets are driven offscreen with keys and clicks through the Edit and File menus.
#include "../library/store_support.h"
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorSession.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/ui/DocumentSourceBar.h"
#include "editor/ui/DocumentTabStrip.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/prefs/PreferencesHub.h"
#include "editor/EditorPreferences.h"
#include "editor/EditorViewBridge.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/EditorBanner.h"
#include "editor/ui/EditorPane.h"
#include "editor/ui/EditorStatusBar.h"
#include "editor/ui/FindBar.h"
#include "editor/ui/FindBarButtonStyle.h"
#include "editor/ui/GoToLinePrompt.h"
#include "editor/ui/binary/HexDocumentView.h"
#include "editor/ui/binary/ImageDocumentView.h"
#include "editor/ui/gutter/InvisibleMarks.h"
#include "widgets/ui/text/EditorMessageView.h"
#include "editor/ui/gutter/LineNumberGutter.h"
#include "editor/ui/OrvelTextView.h"
#include "library/records/Connection.h"
#include "library/records/ConnectionKind.h"
#include "shell/UIState.h"
#include "window/menus/EditorCommands.h"
#include "window/FocusTracker.h"
#include "window/OrvelApp.h"
#include "window/ViewRegistry.h"
#include "database/ui/DatabaseDetailView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace editor_pane_journey_test {

// Keyboard focus in Qt belongs to the active window, so the `hasFocus` waits and shortcuts in the
// tests need this to succeed first. It gives up after 10 seconds and returns false, which callers
// turn into a fatal assertion.
bool journeyKey(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
    // Tells Qt directly which window is active, so the result does not depend on a window manager
    // honouring `activateWindow`.
    QApplication::setActiveWindow(window);
    return QTest::qWaitForWindowActive(window, 10000);
}

// Reads the file from disk as raw bytes, with no decoding, so comparisons also cover encoding and
// line endings. A path that cannot be opened gives an empty array.
QByteArray journeyBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Typed as a keyboard would send it; QTest's key names cover ASCII only.
void journeyType(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f) {
            QTest::keyClicks(widget, QString(c));
            continue;
        }
        // The key code is 0 because no key name fits; the character travels as the event's text,
        // which is what a text widget inserts. `sendEvent` delivers before it returns, so events
        // on the stack are fine here.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// With ORVEL_SCREENSHOT_DIR set (a run under a virtual display), the screen after a step.
void journeyShot(const QString& name) {
    const QString dir = qEnvironmentVariable("ORVEL_SCREENSHOT_DIR");
    if (dir.isEmpty() || !QGuiApplication::primaryScreen()) return;
    // Runs the event loop for 300 ms so that pending layout and painting reach the screen before
    // it is grabbed. Without the variable the function has already returned, and ordinary runs do
    // not pay for this wait.
    QTest::qWait(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QStringLiteral("/editor-") + name +
                                                         QStringLiteral(".png"));
}

// Searches the whole widget tree under `area`, not just direct children, and returns the first
// button whose text matches exactly. ASSERT macros cannot be used in a function that returns a
// value, so a miss is recorded with ADD_FAILURE and null is returned. Callers click the result
// directly, so the title must be on show by the time they ask.
QPushButton* journeyButton(QWidget* area, const QString& title) {
    for (QPushButton* button : area->findChildren<QPushButton*>())
        if (button->text() == title) return button;
    ADD_FAILURE() << "no button " << title.toStdString();
    return nullptr;
}

// Builds a fresh store, connection, window and database view for each test. Tests get the editor
// session from `ui` with the same connection the view was made from, so a file opened in that
// session turns up in the strip and pane of `detail`.
class EditorPaneJourneyTest : public ::testing::Test {
protected:
    // Runs once for the suite, before the first SetUp, because SetUp asks the shared registry to
    // make the database view and the registration has to be there by then.
    static void SetUpTestSuite() { OrvelApp::registerAreas(); }
    static void TearDownTestSuite() { ViewRegistry::shared().reset(); }

    void SetUp() override {
        container = storetest::open(storetest::tempStorePath(QStringLiteral("editor-pane-journey")));
        connection = new Connection(QUuid::createUuid(), QStringLiteral("cells"), QString(), ConnectionKind::sqlite,
                                    false, QString(), nullptr, nullptr);
        // Gives the connection a QObject parent that deletes it, so the raw pointer below needs no
        // delete of its own.
        connection->setParent(&owner);
        window = std::make_unique<QMainWindow>();
        QMenu* fileMenu = window->menuBar()->addMenu(QStringLiteral("File"));
        QMenu* editMenu = window->menuBar()->addMenu(QStringLiteral("Edit"));
        // The tracker has to exist before the two menu helpers, which are constructed with a
        // reference to it.
        focus = std::make_unique<FocusTracker>();
        save = new EditorSaveMenuItems(*focus, fileMenu, window.get());
        find = new EditorFindCommands(*focus, editMenu, window.get());
        ViewRegistry::ViewContext c;
        c.ui = &ui;
        c.context = container->mainContext();
        c.connection = connection;
        c.model = ui.databaseModel(*connection);
        // The cast gives null if the registry makes nothing or another type of view, and the
        // assertion then ends SetUp before the pointer is used.
        detail =
            qobject_cast<DatabaseDetailView*>(ViewRegistry::shared().makeView(ViewRegistry::View::databaseDetail, c));
        ASSERT_TRUE(detail);
        // The window takes ownership of the view here, so `detail` is valid only as long as the
        // window is.
        window->setCentralWidget(detail);
        window->resize(1100, 700);
        ASSERT_TRUE(journeyKey(window.get()));
    }
    void TearDown() override {
        // Destroys the window and its database view while the tracker, `ui` and the connection
        // still exist. Left to the member destructors, the tracker would go first, since it is
        // declared after the window.
        window.reset();
        // Closes top-level widgets that outlived the window, such as a prompt left open by a
        // failed assertion, so they cannot be found or take focus in the next test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible()) w->close();
        QCoreApplication::processEvents();
    }

    // Declared first and therefore destroyed last: the connection it owns outlives `ui`, the store
    // container and the window. Moving it down would delete the connection while those may still
    // refer to it.
    QObject owner;
    std::unique_ptr<ModelContainer> container;
    UIState ui;
    Connection* connection = nullptr;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<FocusTracker> focus;
    EditorSaveMenuItems* save = nullptr;
    EditorFindCommands* find = nullptr;
    DatabaseDetailView* detail = nullptr;
};

// One document goes through every step, and each step builds on the text, caret and banner state
// left by the one before. Counts such as "1 of 4" and "between 1 and 6" depend on that order.
TEST_F(EditorPaneJourneyTest, OpenTypeFindGoToLineAndSaveALocalCFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("main.c"));
    // Five lines with "total" in them four times: once in the declaration, twice in the sum and
    // once in the return. The find and replace counts below come from this.
    const QByteArray original = "int main(void) {\n    int total = 0;\n    total = total + 1;\n    return total;\n}\n";
    {
        // The inner scope destroys the QFile, which flushes and closes it, before the session
        // reads the path.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original);
    }
    auto* session = dynamic_cast<EditorSession*>(ui.editorSession(*connection));
    ASSERT_TRUE(session);
    const std::shared_ptr<EditorDocument> document =
        session->openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), original.size());

    // The tab's strip gets the document's tab, and the pane its editor once it has loaded.
    auto* strip = qobject_cast<DocumentTabStrip*>(detail->documentStrip());
    ASSERT_TRUE(strip);
    EditorPane* pane = nullptr;
    // Loading finishes through the event loop, so the pane is fetched again on each poll until it
    // has a code editor. The pointer from the last successful poll is the one used from here on.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            pane = qobject_cast<EditorPane*>(detail->editorPane());
            return pane && pane->codeEditor();
        },
        20000));
    EXPECT_EQ(strip->documentTabs().size(), 1);
    EXPECT_EQ(pane->document(), document);
    // The pane and the session must hand out the same bridge; otherwise a command that goes
    // through the session would act on something other than the text on screen.
    EXPECT_EQ(pane->bridge(), session->bridge(document->id()));
    EXPECT_EQ(document->language(), SyntaxLanguage(SyntaxLanguage::c));
    EXPECT_EQ(pane->statusBar()->syntaxButton()->text(), SyntaxLanguage(SyntaxLanguage::c).displayName());
    OrvelTextView* text = pane->codeEditor()->textView();
    // Above the text, where the file lives.
    auto* source = qobject_cast<DocumentSourceBar*>(pane->sourceBar());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->kindLabel(), QStringLiteral("Local"));
    EXPECT_TRUE(source->location().endsWith(QStringLiteral("/main.c")));
    EXPECT_FALSE(source->editedBadge()->isVisibleTo(source));

    // With the focus in the text, the menus find this pane's document, bridge and session.
    text->setFocus();
    // The tracker may learn of the focus change only after events have run, so this waits instead
    // of reading the value straight after `setFocus`.
    ASSERT_TRUE(QTest::qWaitFor([&] { return focus->editorFocus().has_value(); }));
    EXPECT_EQ(focus->editorFocus()->document->id(), document->id());
    ASSERT_EQ(focus->editorFocus()->session->documents().size(), 1);
    EXPECT_EQ(focus->editorFocus()->session->documents().first()->id(), document->id());
    EXPECT_EQ(focus->editorFocus()->session->activeDocumentID(), document->id());
    EXPECT_NE(focus->editorFocus()->bridge->host(), nullptr);

    // Typing.
    QTest::keyClicks(text, QStringLiteral("// sum"));
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_TRUE(document->isDirty());
    // Shows that typing began at offset 0 and that Return added a bare newline, with no
    // indentation, in front of the original first line.
    EXPECT_TRUE(document->text().startsWith(QStringLiteral("// sum\nint main")));
    EXPECT_EQ(pane->statusBar()->caretLabel()->text(), QStringLiteral("Line 2, Column 1"));
    EXPECT_TRUE(source->editedBadge()->isVisibleTo(source));

    // Ctrl+F, a search, Return, then Replace All from the bar.
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return pane->findBar()->isVisible() && pane->findBar()->findField()->hasFocus(); }));
    QTest::keyClicks(pane->findBar()->findField(), QStringLiteral("total"));
    // Read without waiting, so the search has to be up to date when the last key has been handled.
    // The typed "// sum" line adds no match, which keeps the count at four; Return then moves on
    // to the second.
    EXPECT_EQ(pane->findBar()->statusLabel()->text(), QStringLiteral("1 of 4"));
    QTest::keyClick(pane->findBar()->findField(), Qt::Key_Return);
    EXPECT_EQ(pane->findBar()->statusLabel()->text(), QStringLiteral("2 of 4"));
    pane->findBar()->replaceToggle()->click();
    QTest::keyClicks(pane->findBar()->replaceField(), QStringLiteral("sum"));
    pane->findBar()->replaceAllButton()->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane->banner());
    EXPECT_EQ(pane->banner()->titleLabel()->text(), QStringLiteral("Replaced 4 matches."));
    // Checks the document's own text, not just the banner's count, so a replacement that never
    // reached the document would fail here.
    EXPECT_FALSE(document->text().contains(QStringLiteral("total")));
    journeyShot(QStringLiteral("replaced"));
    QTest::keyClick(pane->findBar()->findField(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }));
    // The banner has to be gone before the save step, which waits for any banner at all; a
    // leftover one would end that wait at once.
    journeyButton(pane->banner(), QStringLiteral("OK"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->banner() == nullptr; }));

    // Go to Line 3 through Ctrl+L.
    QTest::keyClick(text, Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->goToLinePrompt() && pane->goToLinePrompt()->isVisible(); }));
    // The five original lines and the typed comment line make six. The empty line after the final
    // newline is not counted in this range, although the gutter does number such a line.
    EXPECT_EQ(pane->goToLinePrompt()->messageLabel()->text(), QStringLiteral("Enter a line number between 1 and 6."));
    QTest::keyClicks(pane->goToLinePrompt()->field(), QStringLiteral("3"));
    pane->goToLinePrompt()->goButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->bridge()->line() == 3; }));
    EXPECT_EQ(pane->statusBar()->caretLabel()->text(), QStringLiteral("Line 3, Column 1"));
    // The text view is the window's focus again once the window is back in front.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->goToLinePrompt(); }));
    ASSERT_TRUE(journeyKey(window.get()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->hasFocus(); }));

    // ASCII chosen in the status bar for a text with "é": the save fails, the file stays.
    journeyType(text, QStringLiteral("/* café */"));
    const QByteArray beforeSave = journeyBytes(path);
    for (QAction* action : pane->statusBar()->encodingButton()->menu()->actions())
        if (action->text() == QStringLiteral("ASCII")) action->trigger();
    // Choosing an encoding changes the document's setting and leaves its text alone, so "é", which
    // is outside ASCII's 0 to 0x7f, becomes a problem only when the text is saved.
    ASSERT_EQ(document->encoding(), TextEncoding::ascii);
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->banner() != nullptr; }));
    EXPECT_EQ(pane->banner()->titleLabel()->text(),
              QStringLiteral("Couldn't save “main.c”: This document contains characters that ASCII can't represent."));
    // Together with the next check this shows that nothing has reached the disk so far: the
    // earlier edits lived in the document alone, and the failed save neither emptied nor partly
    // rewrote the file.
    EXPECT_EQ(journeyBytes(path), beforeSave);
    EXPECT_EQ(beforeSave, original);
    journeyShot(QStringLiteral("encoding-failed"));

    // "Switch to UTF-8" saves the text in UTF-8.
    journeyButton(pane->banner(), QStringLiteral("Switch to UTF-8"))->click();
    // Waits for both signs, because a clean document shows that the save went through and a
    // missing banner shows that the error was withdrawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !document->isDirty() && pane->banner() == nullptr; }, 20000));
    EXPECT_EQ(document->encoding(), TextEncoding::utf8);
    // Compares the whole file, so an added byte order mark or changed line endings would fail as
    // well.
    EXPECT_EQ(journeyBytes(path), document->text().toUtf8());
    // "é" is U+00E9, which UTF-8 writes as the two bytes C3 A9. The space after `\xa9` also ends
    // the escape, since a hex escape takes in every hex digit that follows it.
    EXPECT_TRUE(journeyBytes(path).contains("/* caf\xc3\xa9 */"));
    EXPECT_TRUE(pane->statusBar()->savedLabel()->isVisible());

    // Closing it with new edits asks first; "Save" writes them and closes the document.
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("// end"));
    ASSERT_TRUE(document->isDirty());
    // The click has to return while the prompt is still open, because the test goes on to search
    // for the box among the top-level widgets.
    strip->documentTabs().first()->closeControl()->click();
    QMessageBox* prompt = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) prompt = box;
        return prompt != nullptr;
    }));
    EXPECT_EQ(prompt->text(), QStringLiteral("Save changes to “main.c”?"));
    journeyShot(QStringLiteral("close-prompt"));
    // Picks the button by its visible text. The box may be gone once the click has been handled,
    // so `prompt` is not read again after this loop.
    for (QAbstractButton* button : prompt->buttons())
        if (button->text() == QStringLiteral("Save")) button->click();
    // With its last document closed the view has no pane at all, so a null pane marks the end of
    // both the save and the close.
    ASSERT_TRUE(QTest::qWaitFor([&] { return detail->editorPane() == nullptr; }, 20000));
    EXPECT_TRUE(session->documents().isEmpty());
    EXPECT_TRUE(journeyBytes(path).contains("// end"));
}

// What the pane shows beside and in place of the text, reached from the window: the code view's
// line numbers and invisible marks, a picture with its toolbar, and a binary file's notice with
// its way to the hex view.
TEST_F(EditorPaneJourneyTest, ClickingADocumentTabEnablesFindAndGoToLine) {
    // Find and Go to Line stayed disabled after a document's tab was clicked until its text was.
    QTemporaryDir dir;
    auto* session = dynamic_cast<EditorSession*>(ui.editorSession(*connection));
    ASSERT_TRUE(session);
    std::vector<std::shared_ptr<EditorDocument>> documents;
    for (const QString& name : {QStringLiteral("a.c"), QStringLiteral("b.c")}) {
        const QString path = dir.filePath(name);
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("int x;\n");
        // The QFile is still in scope when the session opens the path, so it is closed by hand to
        // get its buffered bytes onto the disk first.
        out.close();
        // 7 is the byte length of "int x;\n", the text written just above.
        documents.push_back(
            session->openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), 7));
    }
    auto* strip = qobject_cast<DocumentTabStrip*>(detail->documentStrip());
    ASSERT_TRUE(strip);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->documentTabs().size() == 2; }, 20000));
    // Round 0 clicks the tab of a.c and round 1 that of b.c. Both start from the browser tab with
    // nothing focused, so the second round cannot pass on focus left over from the first.
    for (int round = 0; round < 2; ++round) {
        // The browser's tab, then nothing focused: no editor is reached.
        QTest::mouseClick(strip->browserTab(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !session->activeDocumentID().has_value(); }));
        // Switching to the browser tab may leave some widget focused; clearing it makes sure that
        // the later focus comes from the tab click.
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !focus->editorFocus().has_value(); }));
        EXPECT_FALSE(find->goToLineAction()->isEnabled());
        const std::shared_ptr<EditorDocument>& wanted = documents.at(size_t(round));
        // Nothing sets focus on the text after this click, so the click alone has to make the
        // tracker report the wanted document. Tabs are expected in the order the files were
        // opened.
        QTest::mouseClick(strip->documentTabs().at(round), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return focus->editorFocus().has_value() && focus->editorFocus()->document->id() == wanted->id(); },
            20000))
            << round;
        EXPECT_TRUE(find->findAction()->isEnabled()) << round;
        EXPECT_TRUE(find->goToLineAction()->isEnabled()) << round;
    }
}

TEST_F(EditorPaneJourneyTest, GutterMarksPicturesAndHexReachedFromTheWindow) {
    QTemporaryDir dir;
    auto* session = dynamic_cast<EditorSession*>(ui.editorSession(*connection));
    ASSERT_TRUE(session);
    // Writes the bytes to a file in the temporary directory and opens it in the session. It uses
    // EXPECT because a lambda that returns a value cannot contain a fatal ASSERT.
    const auto openFile = [&](const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        return session->openLocalFile(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)), bytes.size());
    };
    // The tab's pane once it shows the document's content.
    const auto paneFor = [&](const std::shared_ptr<EditorDocument>& document) -> EditorPane* {
        EditorPane* pane = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                pane = qobject_cast<EditorPane*>(detail->editorPane());
                // Matching the document keeps the previous file's pane from being accepted while
                // the view is still switching. Any load state other than loading will do, so a
                // failed load ends the wait too, and the caller's checks on the content decide. A
                // timeout gives null.
                return pane && pane->document() == document &&
                       document->loadState().kind != DocumentLoadState::Kind::loading && pane->content();
            },
            20000);
        return shown ? pane : nullptr;
    };

    // The code view: a number beside each line, the current one emphasised; the marks follow the
    // setting once it is posted.
    const auto source = openFile(QStringLiteral("a.c"), "int a;\n\tint b = 1;\n");
    EditorPane* pane = paneFor(source);
    ASSERT_TRUE(pane && pane->codeEditor());
    LineNumberGutter* gutter = pane->codeEditor()->gutter();
    OrvelTextView* text = pane->codeEditor()->textView();
    ASSERT_TRUE(gutter->isVisible());
    QStringList numbers;
    for (const LineNumberGutter::Label& label : gutter->labels())
        numbers << QString::number(label.number) + (label.isCurrent ? "*" : "");
    EXPECT_EQ(numbers, (QStringList{"1*", "2", "3"}));
    // The text view begins exactly where the gutter ends, with no gap or overlap.
    EXPECT_EQ(text->x(), gutter->width());
    EditorPreferences preferences(OrvelPreferences::shared());
    // The setting lives in the shared preferences, which outlast this test, so the old value is
    // kept and written back below. The second post lets open views follow the restored value.
    const bool showedInvisibles = preferences.showInvisibles();
    preferences.setShowInvisibles(true);
    PreferencesHub::instance().postEditorPreferencesChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->showsInvisibles(); }));
    // Offsets in "int a;\n\tint b = 1;\n": "int a;" takes 0 to 5, the newline is at 6 and the tab
    // at 7. The tab is marked with an arrow and the newline with a "¬".
    EXPECT_TRUE(text->invisibleMarksInView().contains(InvisibleMarks::Mark{7, QStringLiteral("\u21E5")}));
    EXPECT_TRUE(text->invisibleMarksInView().contains(InvisibleMarks::Mark{6, QStringLiteral("\u00AC")}));
    journeyShot(QStringLiteral("invisibles"));
    preferences.setShowInvisibles(showedInvisibles);
    PreferencesHub::instance().postEditorPreferencesChanged();
    // The find bar's buttons wear their own style.
    text->setFocus();
    QTest::keyClick(text, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->findBar()->isVisible(); }));
    EXPECT_EQ(pane->findBar()->nextButton()->height(), 22);

    // A picture: decoded off the GUI thread, then its format and size in the toolbar.
    QImage picture(6, 4, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name for QImage to take it from.
    picture.save(&buffer, "PNG");
    const auto image = openFile(QStringLiteral("dot.png"), png);
    pane = paneFor(image);
    ASSERT_TRUE(pane);
    auto* imageView = qobject_cast<ImageDocumentView*>(pane->content());
    ASSERT_TRUE(imageView);
    // The image view becomes the pane's content before decoding has finished, so `paneFor` alone
    // is not enough: the format and size are read only after this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !imageView->isDecoding(); }, 20000));
    EXPECT_EQ(imageView->formatText(), QStringLiteral("PNG"));
    EXPECT_EQ(imageView->pixelSizeText(), QStringLiteral("6 \u00D7 4"));

    // A binary file: the notice, then its rows in hex.
    QByteArray zip("PK\x03\x04", 4);
    zip.append(QByteArray(28, '\0'));
    const auto archive = openFile(QStringLiteral("bundle.zip"), zip);
    pane = paneFor(archive);
    ASSERT_TRUE(pane);
    auto* notice = qobject_cast<EditorMessageView*>(pane->content());
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->titleLabel()->text(), QStringLiteral("bundle.zip is a zip archive"));
    journeyButton(notice, QStringLiteral("View as Hex"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<HexDocumentView*>(pane->content()) != nullptr; }));
    // The click replaced the pane's content, so it is fetched anew; `notice` belongs to the old
    // content and is not used from here on.
    auto* hex = qobject_cast<HexDocumentView*>(pane->content());
    // 32 bytes in two rows, which fits 16 bytes to a row with no partly filled row at the end.
    EXPECT_EQ(hex->model()->rowCount(), 2);
    EXPECT_EQ(hex->countLabel()->text(), QStringLiteral("32 bytes"));
}

}  // namespace editor_pane_journey_test
