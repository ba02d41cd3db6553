// The editor status bar over a real document on a local temp file, its bridge and editor view,
// offscreen with QTest: the caret text, the syntax, encoding and line-ending menus, the large-file
// label and the save item.
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorViewBridge.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/EditorStatusBar.h"
#include "support/TestEnv.h"
#include "widgets/ui/UiStyle.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace status_bar_test {

// Each call takes the next counter value for its directory, so two files with the same name never
// overwrite each other within one run. The QFile closes when the function returns, which flushes
// the bytes before a caller opens the path.
QString statusFile(const QByteArray& bytes, const QString& name = QStringLiteral("text.txt")) {
    static std::atomic<int> counter{0};
    const QString dir = QString::fromStdString(orveltest::testHome()) + QStringLiteral("/status-bar-%1").arg(counter++);
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Opened without the Text flag, so CR and LF bytes arrive as they are on disk and a test can
// compare line endings byte for byte.
QByteArray statusFileBytes(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Polls the condition and runs pending events between tries, so work that reports back to this
// thread through the event loop can finish. A blocking wait here would hold those events back. A
// condition that already holds returns true without running any event.
template <typename F>
bool statusEventually(F condition, int ms = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tested before the clock, so one that turns true during the last round
        // of events still counts, even if the limit has passed by then.
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A file on this computer that names itself as being on an SFTP server.
class StatusSftpBackend : public LocalDocumentBackend {
public:
    using LocalDocumentBackend::LocalDocumentBackend;
    // Only the provider in the identity changes. Reading and writing are inherited, so a remote
    // document can be tested on a local file without a server.
    DocumentIdentity identity() const override {
        DocumentIdentity id = LocalDocumentBackend::identity();
        id.provider = DocumentProvider::sftp;
        return id;
    }
};

// Holds one document with its bridge and widgets. The pane is the Qt parent of the view and the
// bar, so the raw pointers below are valid only while the pane lives. The document and bridge are
// shared pointers that outlast the widgets during teardown.
class StatusBarTest : public ::testing::Test {
protected:
    // The bar under the editor view, or alone when `withView` is false (the bridge has no host).
    void open(const QByteArray& bytes, bool withView = true, const QString& name = QStringLiteral("text.txt"),
              bool remote = false, bool mustBeText = true) {
        path = statusFile(bytes, name);
        const QUrl url = QUrl::fromLocalFile(path);
        std::shared_ptr<const DocumentBackend> backend;
        if (remote)
            backend = std::make_shared<StatusSftpBackend>(url);
        else
            backend = std::make_shared<LocalDocumentBackend>(url);
        document = std::make_shared<EditorDocument>(backend);
        const QFuture<void> loaded = document->open(bytes.size(), true);
        // The ASSERT macros return from the enclosing function and so need it to return void,
        // which is why the results are left in fixture fields instead of being returned.
        ASSERT_TRUE(statusEventually([&] { return loaded.isFinished(); }));
        // Bytes that are not text need not reach the ready state, so the hex test passes false for
        // mustBeText and skips this check.
        if (mustBeText) ASSERT_EQ(document->loadState(), DocumentLoadState::ready());
        // The bridge has to exist before the view and the bar, since both are built on it. It gets
        // the document as a plain pointer and does not keep it alive through that.
        bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
        pane = std::make_unique<QWidget>();
        column = new QVBoxLayout(pane.get());
        if (withView) {
            editor = new CodeEditorView(document, bridge, pane.get());
            column->addWidget(editor, 1);
        }
        bar = new EditorStatusBar(document, bridge, pane.get());
        column->addWidget(bar);
        pane->resize(900, 400);
        // A child widget reports isVisible() as true only when its ancestors are shown too.
        // Without this call each visibility check in the tests would read false.
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        // Runs whatever the show has queued, so the tests start from a settled bar.
        QCoreApplication::processEvents();
    }
    // Deletes the view and the bar while the document and bridge they use are still alive. The
    // fixture's own members go only after this.
    void TearDown() override { pane.reset(); }

    // Finds a menu entry by its exact text. Separators are skipped because in the syntax menu they
    // carry the family titles, which could match a wanted name. A miss is recorded as a test
    // failure that names the text.
    QAction* choice(QToolButton* button, const QString& name) const {
        for (QAction* action : button->menu()->actions())
            if (!action->isSeparator() && action->text() == name) return action;
        ADD_FAILURE() << "no choice " << name.toStdString();
        return nullptr;
    }
    // Joins the texts of all checked entries instead of stopping at the first. Two checked entries
    // would give something like "UTF-8ASCII" and none would give an empty string, so comparing
    // with one name also proves that exactly one is checked.
    QString checkedChoice(QToolButton* button) const {
        QString checked;
        for (QAction* action : button->menu()->actions())
            if (action->isChecked()) checked += action->text();
        return checked;
    }
    // Waits for the save to end, not to succeed. The ASCII test relies on this to look at a failed
    // save.
    void save() {
        const QFuture<bool> saved = document->save(false);
        ASSERT_TRUE(statusEventually([&] { return saved.isFinished(); }));
    }

    QString path;
    std::shared_ptr<EditorDocument> document;
    std::shared_ptr<EditorViewBridge> bridge;
    std::unique_ptr<QWidget> pane;
    QVBoxLayout* column = nullptr;
    // Stays null when open() is called without a view.
    CodeEditorView* editor = nullptr;
    EditorStatusBar* bar = nullptr;
};

TEST_F(StatusBarTest, CaretTextFollowsTheSelection) {
    open("one\ntwo\nthree four five six\n");
    const struct {
        TextRange selection;
        QString text;
    } cases[] = {
        {{0, 0}, QStringLiteral("Line 1, Column 1")},
        {{12, 12}, QStringLiteral("Line 3, Column 5  (12 selected)")},
        {{12, 1}, QStringLiteral("Line 3, Column 5  (1 selected)")},
        {{8, 0}, QStringLiteral("Line 3, Column 1")},
    };
    for (const auto& c : cases) {
        editor->coordinator()->select(c.selection, false);
        // The label is read only after pending events have run, so its update may be queued.
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->caretLabel()->text(), c.text) << c.selection.location;
    }
    // The accessible name reflects the last case, the empty selection at offset 8.
    EXPECT_EQ(bar->caretLabel()->accessibleName(), QStringLiteral("Cursor at line 3, column 1"));
    EXPECT_EQ(bar->caretLabel()->palette().color(QPalette::WindowText), UiStyle::secondary(bar->palette()));
    // No grouping separators, whatever the locale.
    const QLocale before;
    // German groups digits with a dot, so a number formatted by locale would read 12.345 here. The
    // default locale is shared by the whole process and is put back afterwards, or later tests
    // would format differently.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(EditorStatusBar::caretText(12345, 1, 1000), QStringLiteral("Line 12345, Column 1  (1000 selected)"));
    QLocale::setDefault(before);
}

TEST_F(StatusBarTest, SyntaxMenuGroupsByFamilyAndColoursTheView) {
    // C source under a .txt name, so the document starts as plain text and the later change to C
    // can come only from the menu.
    open("int main(void) { return 0; }\n", true, QStringLiteral("main.txt"));
    ASSERT_EQ(bar->syntaxButton()->text(), QStringLiteral("Plain Text"));
    EXPECT_EQ(bar->syntaxButton()->accessibleName(), QStringLiteral("Syntax mode: Plain Text"));
    EXPECT_EQ(bar->syntaxButton()->toolTip(), QStringLiteral("Syntax mode. Change it for this document."));
    EXPECT_EQ(bar->syntaxButton()->popupMode(), QToolButton::InstantPopup);

    // One section per family in order, each with its languages in declaration order.
    QStringList expected;
    // Builds the expected menu from the language lists themselves, so a new language needs no
    // change here. The "#" marks a section title on both sides, which keeps a title from passing
    // as a language entry.
    for (const SyntaxLanguage::Family family : SyntaxLanguage::allFamilies()) {
        expected << u'#' + SyntaxLanguage::familyTitle(family);
        for (const SyntaxLanguage language : SyntaxLanguage::allCases())
            if (language.family() == family) expected << language.displayName();
    }
    QStringList shown;
    for (QAction* action : bar->syntaxButton()->menu()->actions())
        shown << (action->isSeparator() ? u'#' + action->text() : action->text());
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(checkedChoice(bar->syntaxButton()), QStringLiteral("Plain Text"));

    // Choosing a language overrides the detected one and recolours the text, but it does not alter
    // the file, so the document must stay clean.
    choice(bar->syntaxButton(), SyntaxLanguage(SyntaxLanguage::c).displayName())->trigger();
    EXPECT_EQ(document->language(), SyntaxLanguage(SyntaxLanguage::c));
    EXPECT_TRUE(document->languageIsOverridden());
    EXPECT_FALSE(document->isDirty());
    EXPECT_EQ(document->highlighter().language(), SyntaxLanguage(SyntaxLanguage::c));
    EXPECT_EQ(bar->syntaxButton()->text(), SyntaxLanguage(SyntaxLanguage::c).displayName());
    EXPECT_EQ(checkedChoice(bar->syntaxButton()), SyntaxLanguage(SyntaxLanguage::c).displayName());
    // The view shows the keyword in another colour than the plain text around it.
    const QTextBlock first = document->storage()->firstBlock();
    // A default QColor is invalid, so keyword stays invalid if no format range starts at offset 0,
    // and the isValid check below catches text that was never coloured.
    QColor keyword, plain;
    for (const QTextLayout::FormatRange& range : first.layout()->formats()) {
        // The line begins with "int", so the range starting at 0 is the one that colours the
        // keyword.
        if (range.start == 0) keyword = range.format.foreground().color();
    }
    // Text without a format of its own is drawn in the palette's text colour, which makes it the
    // colour to compare with.
    plain = editor->textView()->palette().color(QPalette::Text);
    EXPECT_TRUE(keyword.isValid());
    EXPECT_NE(keyword, plain);
}

TEST_F(StatusBarTest, ALanguageChosenWithoutAViewIsTakenUpWhenShown) {
    open("SELECT 1;\n", false);
    // With no view attached the bridge has no host, so the choice below has to be kept by the
    // document alone.
    ASSERT_EQ(bridge->host(), nullptr);
    choice(bar->syntaxButton(), SyntaxLanguage(SyntaxLanguage::sql).displayName())->trigger();
    EXPECT_EQ(document->language(), SyntaxLanguage(SyntaxLanguage::sql));
    EXPECT_FALSE(document->isDirty());
    auto* view = new CodeEditorView(document, bridge, pane.get());
    // Index 0 puts the late view above the bar, which is already in the column.
    column->insertWidget(0, view, 1);
    QCoreApplication::processEvents();
    // The new view must pick up the language chosen before it existed, without a second choice.
    EXPECT_EQ(document->highlighter().language(), SyntaxLanguage(SyntaxLanguage::sql));
    EXPECT_NE(bridge->host(), nullptr);
}

TEST_F(StatusBarTest, EncodingChoiceMarksDirtyOnlyWhenItChanges) {
    // The bytes C3 A9 are é in UTF-8, a character outside ASCII that the failing save below
    // depends on.
    open("caf\xc3\xa9\n");
    ASSERT_EQ(bar->encodingButton()->text(), QStringLiteral("UTF-8"));
    QStringList names;
    for (QAction* action : bar->encodingButton()->menu()->actions()) names << action->text();
    EXPECT_EQ(names, (QStringList{"UTF-8", "UTF-8 with BOM", "UTF-16 LE", "UTF-16 BE", "Windows-1252", "ISO-8859-1",
                                  "Mac OS Roman", "ASCII"}));
    EXPECT_EQ(bar->encodingButton()->toolTip(),
              QStringLiteral("Text encoding. The file is saved back in this encoding."));

    // Picking the encoding already in use is no change and must not mark the document dirty.
    choice(bar->encodingButton(), QStringLiteral("UTF-8"))->trigger();
    EXPECT_FALSE(document->isDirty());
    choice(bar->encodingButton(), QStringLiteral("ASCII"))->trigger();
    EXPECT_TRUE(document->isDirty());
    // The choice affects how the text is encoded on saving. It does not decode the loaded bytes
    // again, so the é is still there.
    EXPECT_EQ(document->text(), QStringLiteral("café\n"));
    EXPECT_EQ(bar->encodingButton()->text(), QStringLiteral("ASCII"));
    EXPECT_EQ(bar->encodingButton()->accessibleName(), QStringLiteral("Text encoding: ASCII"));
    EXPECT_EQ(checkedChoice(bar->encodingButton()), QStringLiteral("ASCII"));

    // ASCII cannot hold the é: the save fails with the texts the banner shows, and nothing is written.
    const QByteArray before = statusFileBytes(path);
    save();
    ASSERT_EQ(document->saveState().kind, DocumentSaveState::Kind::failed);
    EXPECT_EQ(document->saveState().error->message,
              QStringLiteral("This document contains characters that ASCII can't represent."));
    EXPECT_EQ(document->saveState().error->hint,
              QStringLiteral("Change the encoding to UTF-8 in the status bar, then save again."));
    // A failed save must leave the document dirty, since the change of encoding has not reached
    // the disk.
    EXPECT_TRUE(document->isDirty());
    EXPECT_EQ(statusFileBytes(path), before);
}

TEST_F(StatusBarTest, MixedLineEndingsWarnUntilAnotherStyleIsChosen) {
    // Two LF endings and one CRLF make the file mixed, and the bar reports LF as its style.
    open("a\nb\nc\r\n");
    ASSERT_TRUE(document->hadMixedLineEndings());
    EXPECT_EQ(bar->lineEndingButton()->text(), QStringLiteral("LF"));
    EXPECT_TRUE(bar->showsMixedLineEndings());
    EXPECT_EQ(bar->lineEndingButton()->toolTip(),
              QStringLiteral("This file mixes line-ending styles. Saving writes them all as LF."));
    QStringList names;
    for (QAction* action : bar->lineEndingButton()->menu()->actions()) names << action->text();
    EXPECT_EQ(names, (QStringList{"LF (Unix)", "CRLF (Windows)", "CR (Classic Mac)"}));

    // The style in use changes nothing.
    choice(bar->lineEndingButton(), QStringLiteral("LF (Unix)"))->trigger();
    EXPECT_TRUE(bar->showsMixedLineEndings());
    EXPECT_FALSE(document->isDirty());

    // A different style settles the mix, so the warning goes away. It also changes what a save
    // would write, so the document becomes dirty.
    choice(bar->lineEndingButton(), QStringLiteral("CRLF (Windows)"))->trigger();
    EXPECT_FALSE(bar->showsMixedLineEndings());
    EXPECT_TRUE(document->isDirty());
    EXPECT_EQ(bar->lineEndingButton()->text(), QStringLiteral("CRLF"));
    EXPECT_EQ(bar->lineEndingButton()->toolTip(), QStringLiteral("Line endings, preserved from the original file."));
    EXPECT_EQ(bar->lineEndingButton()->accessibleName(), QStringLiteral("Line endings: CRLF (Windows)"));
    save();
    // All three endings become CRLF. The last line already had one and must not end up with a
    // doubled CR.
    EXPECT_EQ(statusFileBytes(path), QByteArray("a\r\nb\r\nc\r\n"));
}

TEST_F(StatusBarTest, LargeFileLabelSitsBeforeTheSaveItemInReducedMode) {
    // 1000 bytes above the limit, enough to switch the document to reduced mode on loading.
    QByteArray big(int(EditorDocument::reducedModeLimit) + 1000, 'x');
    // Puts a newline at offsets 80, 161 and so on, giving lines of 80 characters, so the file is
    // large without being one huge line.
    for (int i = 80; i < big.size(); i += 81) big[i] = '\n';
    open(big);
    ASSERT_TRUE(document->isReducedFeatureMode());
    EXPECT_TRUE(bar->largeFileLabel()->isVisible());
    EXPECT_EQ(bar->largeFileLabel()->accessibleName(), QStringLiteral("Large file mode"));
    EXPECT_EQ(bar->largeFileLabel()->toolTip(),
              QStringLiteral("Syntax highlighting is off so this file stays responsive."));
    auto* row = static_cast<QHBoxLayout*>(bar->layout());
    const int label = row->indexOf(bar->largeFileLabel());
    EXPECT_EQ(row->indexOf(bar->saveItem()), label + 1);
    // A spacer directly before the label pushes it and the save item to the far end of the row.
    EXPECT_TRUE(row->itemAt(label - 1)->spacerItem());
    // Flips the mode without loading again. No events are run before the next check, so the bar
    // has to react at once.
    EditorDocumentTesting::setReducedFeatureMode(*document, false);
    EXPECT_FALSE(bar->largeFileLabel()->isVisible());
}

TEST_F(StatusBarTest, TheHexViewShowsItsBytesNotATextsSyntaxEncodingAndLineEndings) {
    // The hex view of bytes that are no text said "Plain Text | UTF-8 | LF" and a caret position.
    QByteArray bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // 16 header bytes and 2032 zeros make 2048 bytes, which the label shows as 2.0 kB.
    bytes.append(QByteArray(2032, '\0'));
    open(bytes, false, QStringLiteral("blob.bin"), false, false);
    // Hex mode needs the raw bytes, so the test first makes sure the document kept them.
    ASSERT_TRUE(document->rawData().has_value());
    document->setShowingHex(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(bar->syntaxButton()->isVisible());
    EXPECT_FALSE(bar->encodingButton()->isVisible());
    EXPECT_FALSE(bar->lineEndingButton()->isVisible());
    EXPECT_EQ(bar->caretLabel()->text(), "Hex \u00b7 2.0 kB");
    // Looks through all visible labels in the bar, so the text details cannot linger in a label
    // other than the ones checked by name.
    for (const QWidget* w : bar->findChildren<QWidget*>())
        if (w->isVisible())
            if (const auto* label = qobject_cast<const QLabel*>(w)) {
                EXPECT_NE(label->text(), "UTF-8");
                EXPECT_NE(label->text(), "Plain Text");
            }
    // Back to the normal view, the text's controls return.
    document->setShowingHex(false);
    QCoreApplication::processEvents();
    EXPECT_TRUE(bar->encodingButton()->isVisible());
    EXPECT_TRUE(bar->caretLabel()->text().startsWith("Line "));
}

TEST_F(StatusBarTest, SaveItemShowsTheRunningOrLastSave) {
    open("hello\n");
    // Never saved.
    EXPECT_FALSE(bar->savedLabel()->isVisible());
    EXPECT_FALSE(bar->savingGroup()->isVisible());

    // A save that ends before its first poll shows nothing while it runs; then the time.
    const QFuture<bool> saved = document->save(false);
    // The state changes inside save() itself, before any event runs. The saving group stays hidden
    // because no activity has been reported yet.
    EXPECT_EQ(document->saveState().kind, DocumentSaveState::Kind::saving);
    EXPECT_FALSE(bar->savingGroup()->isVisible());
    EXPECT_FALSE(bar->savedLabel()->isVisible());
    ASSERT_TRUE(statusEventually([&] { return saved.isFinished(); }));
    // The time is set only by a save that worked, so this also shows that the save did not fail.
    ASSERT_TRUE(document->lastSavedAt());
    EXPECT_TRUE(bar->savedLabel()->isVisible());
    EXPECT_EQ(bar->savedLabel()->text(),
              QStringLiteral("Saved ") +
                  QLocale().toString(document->lastSavedAt()->toLocalTime().time(), QLocale::ShortFormat));
    // Edited after saving: nothing.
    document->setDirty(true);
    EXPECT_FALSE(bar->savedLabel()->isVisible());
}

TEST_F(StatusBarTest, SavingGroupTellsLocalSavesFromUploads) {
    // A local save shows no byte progress even with a total of 6. An upload with a total of 0 has
    // no fraction to show, so it gets the plain text and no bar. Only an upload with a known total
    // shows both the amounts and the bar.
    const struct {
        bool remote;
        qint64 sent, total;
        QString text;
        bool bar;
    } cases[] = {
        {false, 0, 6, QStringLiteral("Saving…"), false},
        {true, 0, 0, QStringLiteral("Uploading…"), false},
        {true, 1200000, 3000000, QStringLiteral("Uploading 1.2 MB of 3.0 MB"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        open("hello\n", true, QStringLiteral("text.txt"), c.remote);
        document->setSaveState(DocumentSaveState::saving());
        EXPECT_FALSE(bar->savingGroup()->isVisible());
        // Supplies the activity directly, so the test needs no slow save. The saving state alone,
        // set just before, must not show the group.
        EditorDocumentTesting::setSaveActivity(*document, true, c.sent, c.total);
        EXPECT_TRUE(bar->savingGroup()->isVisible());
        EXPECT_EQ(bar->savingGroup()->accessibleName(), QStringLiteral("Saving in progress"));
        EXPECT_EQ(bar->progressLabel()->text(), c.text);
        EXPECT_EQ(bar->uploadBar()->isVisible(), c.bar);
        if (c.bar) {
            // 1200000 of 3000000 is 0.4. Comparing the ratio leaves the bar free to use any
            // maximum.
            EXPECT_DOUBLE_EQ(double(bar->uploadBar()->value()) / bar->uploadBar()->maximum(), 0.4);
        }
        EXPECT_FALSE(bar->savedLabel()->isVisible());
        document->setSaveState(DocumentSaveState::idle());
        EXPECT_FALSE(bar->savingGroup()->isVisible());
        // The widgets must go before the next round's open() replaces the document and bridge they
        // were built on.
        pane.reset();
    }
}

}  // namespace status_bar_test
