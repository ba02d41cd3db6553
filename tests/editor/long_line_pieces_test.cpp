// Long lines stored in pieces: files opened from a temp folder into real documents, edited through
// the code editor view with key events, the clipboard and undo, offscreen. The text, its lines,
// what is copied and found, and the saved bytes are the file's, whatever the pieces.
#include "editor/document/EditorDocument.h"
#include "editor/document/EditorDocumentTesting.h"
#include "editor/document/EditorDraftStore.h"
#include "editor/document/LocalDocumentBackend.h"
#include "editor/EditorViewBridge.h"
#include "editor/LongLinePieces.h"
#include "editor/ui/CodeEditorView.h"
#include "editor/ui/OrvelTextView.h"
#include "editor/ui/gutter/LineNumberGutter.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace long_line_pieces_test {

using LongLinePieces::pieceLength;

// Spins the event loop instead of blocking, so work queued to this thread can still run and let
// the future finish. After 60 seconds it gives up and returns false, so a stuck future fails a
// test and does not hang it.
template <typename T>
bool settle(const QFuture<T>& future) {
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return future.isFinished();
}

// T must be default-constructible: a future that timed out or finished without a result yields
// T{}. For a save that is false, which the caller's ASSERT_TRUE then catches.
template <typename T>
T resultOf(const QFuture<T>& future) {
    EXPECT_TRUE(settle(future));
    // A finished future may still hold no result, for instance when cancelled, and result() needs
    // one to be there.
    return future.isFinished() && future.resultCount() ? future.result() : T{};
}

// Opened without the Text flag, so CR LF pairs come back as stored. An empty array stands both for
// an empty file and for one that did not open.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves only this helper, so the caller runs on after a
// failure. The QFile's destructor closes and flushes the file before anything reads it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A line of `length` units that tells its positions apart: letters, digits and commas.
QString longLine(qsizetype length) {
    QString out;
    out.reserve(length);
    // The last item may run past the length, so the result is cut: for 7, "w0,w1,w2," becomes
    // "w0,w1,w". It is all ASCII with no line break, so units and UTF-8 bytes count the same.
    for (qsizetype i = 0; out.size() < length; ++i) out += QStringLiteral("w%1,").arg(i);
    return out.left(length);
}

// QTextBlock::length() counts the block's separator too, so a piece of pieceLength units measures
// pieceLength + 1. In a cut line that separator's place belongs to a character of the line, the
// held one.
qsizetype longestBlock(const QTextDocument* storage) {
    qsizetype longest = 0;
    for (QTextBlock block = storage->begin(); block.isValid(); block = block.next())
        longest = std::max<qsizetype>(longest, block.length());
    return longest;
}

class LongLinePiecesTest : public ::testing::Test {
protected:
    // Every call sets `path`, so a test can compare the file on disk after a save. Failures are
    // recorded as expectations and the document is returned all the same.
    std::shared_ptr<EditorDocument> open(const QString& name, const QByteArray& bytes) {
        path = dir.filePath(name);
        writeFile(path, bytes);
        auto document =
            std::make_shared<EditorDocument>(std::make_shared<LocalDocumentBackend>(QUrl::fromLocalFile(path)));
        EXPECT_TRUE(settle(document->open(-1, true)));
        // A settled future says only that opening ended; the load state says whether it worked.
        EXPECT_EQ(document->loadState().kind, DocumentLoadState::Kind::ready);
        return document;
    }

    QTemporaryDir dir;
    QString path;
};

TEST_F(LongLinePiecesTest, AFileWithLongLinesIsStoredInPiecesAndSavedByteForByte) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // a surrogate pair
    const QString combining = QStringLiteral("e\u0301");
    struct Case {
        const char* name;
        QByteArray bytes;
        qsizetype lines;
        // Stored without pieces, the text would take one block more than this, which is what the
        // block count is compared with.
        qsizetype lineFeeds;
        qsizetype longest = pieceLength + 1;
    };
    const QString line = longLine(3 * pieceLength + 123);
    // A lone 0xE9 followed by a space is not valid UTF-8, so the bytes cannot be read as that and
    // must still be saved unchanged.
    QByteArray latin1 = "caf\xE9 ";
    while (latin1.size() < 2 * pieceLength + 50) latin1 += "na\xEFve \xA9 d\xE9j\xE0,";
    QString utf16;
    while (utf16.size() < 2 * pieceLength + 7) utf16 += emoji + combining + QStringLiteral("x\u2028");
    // The little-endian byte order mark. The units after it are copied in the machine's own order,
    // so the two agree on a little-endian host.
    QByteArray utf16Bytes = "\xFF\xFE";
    utf16Bytes.append(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2);
    // A final line break starts no counted line: the CRLF case has "short", a long line, an empty
    // one, a long one and "end", so 5. In the last case the first block is "a", 3 * pieceLength
    // separators and the one held character, hence 3 * pieceLength + 2.
    const std::vector<Case> cases = {
        {"one minified line, no final line feed", line.toUtf8(), 1, 0},
        {"one line and its line feed", line.toUtf8() + "\n", 1, 1},
        {"CRLF lines around two long ones", "short\r\n" + line.toUtf8() + "\r\n\r\n" + line.toUtf8() + "\r\nend\r\n", 5,
         5},
        {"Latin-1 bytes that are no UTF-8", "first\n" + latin1 + "\nlast", 3, 2},
        // Its last line separator ends the text, so starts no line.
        {"UTF-16 with pairs, marks and line separators", utf16Bytes, utf16.count(QChar(0x2028)), 0},
        {"nothing but surrogate pairs", emoji.repeated(pieceLength).toUtf8(), 1, 0},
        // Each a line of its own, so none is held: the first break waits for the first character
        // that ends no line.
        {"line separators with a long run of them",
         (QStringLiteral("a") + QString(3 * pieceLength, QChar(0x2028)) + longLine(3 * pieceLength)).toUtf8(),
         3 * pieceLength + 1, 0, 3 * pieceLength + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = open(QStringLiteral("long.json"), c.bytes);
        QTextDocument* storage = document->storage();
        // One minified line has no line feed, so a second block can only come from cutting it.
        EXPECT_GT(storage->blockCount(), c.lineFeeds + 1) << "the long lines are in pieces";
        EXPECT_LE(longestBlock(storage), c.longest);
        EXPECT_EQ(document->lineCount(), c.lines);
        ASSERT_TRUE(resultOf(document->save(false)));
        EXPECT_EQ(fileBytes(path), c.bytes);
        EXPECT_FALSE(document->isDirty());
        document->prepareForClose();
    }
}

TEST_F(LongLinePiecesTest, APieceGoesOnWithTheLineItContinues) {
    const QString line = longLine(3 * pieceLength);
    auto document = open(QStringLiteral("one.json"), ("[\n" + line + "\n]").toUtf8());
    // Two units of "[\n" and two pieces of at most pieceLength + 1 units end by 2 * pieceLength +
    // 4, so this offset lies beyond the second piece.
    const QTextBlock third = document->storage()->findBlock(int(2 + 2 * pieceLength + 10));
    ASSERT_TRUE(LongLinePieces::continuesLine(third));
    EXPECT_EQ(document->lineCount(), 3);
    // Line 2, counted in units from the line's start, across the pieces before.
    const qsizetype at = third.position() + 5;
    const auto position = document->lineAndColumn(at);
    EXPECT_EQ(position.line, 2);
    // Columns count from 1 and the long line starts at offset 2, so offset 2 is column 1. A count
    // from the piece's own start would give 6 here.
    EXPECT_EQ(position.column, at - 2 + 1);
    EXPECT_EQ(document->lineAndColumn(qsizetype(2 + line.size() + 1)).line, 3);
    document->prepareForClose();
}

TEST_F(LongLinePiecesTest, TheGutterAndADraftTakeThePiecesAsTheirLine) {
    const QString text = QStringLiteral("[\n") + longLine(3 * pieceLength) + QStringLiteral("\n]");
    auto document = open(QStringLiteral("gutter.json"), text.toUtf8());
    auto bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
    CodeEditorView view(document, bridge);
    // Labels cover the lines in view, so the view is tall enough for the long line's rows and the
    // "]" below them.
    view.resize(900, 2000);
    view.show();
    QApplication::processEvents();
    ASSERT_TRUE(view.gutter());
    // One number a line, each once, whatever rows its pieces take.
    std::vector<qsizetype> numbers;
    for (const LineNumberGutter::Label& label : view.gutter()->labels()) numbers.push_back(label.number);
    EXPECT_EQ(numbers, (std::vector<qsizetype>{1, 2, 3}));
    // The draft holds the line's own characters where the pieces break.
    QTextCursor end(document->storage());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("x"));
    EditorDocumentTesting::writeDraft(*document);
    std::optional<EditorDraft> stored;
    QElapsedTimer waiting;
    waiting.start();
    // The draft may not be in the store yet, so an empty answer is asked for again, for up to 30
    // seconds.
    while (!stored && waiting.elapsed() < 30000) {
        const QFuture<std::optional<EditorDraft>> load = EditorDraftStore::shared().load(document->identity());
        settle(load);
        stored = load.result();
    }
    ASSERT_TRUE(stored.has_value());
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
    EXPECT_TRUE(stored->text == text + QStringLiteral("x"));
    document->discardDraft();
    document->prepareForClose();
}

// One step of editing at a caret or selection, through the view as the person does it.
struct Step {
    qsizetype from;  // relative to the first joint's break
    // Equal to `from` for a bare caret. {-3, 4} selects seven units, from three before the joint
    // up to and including three after the held character.
    qsizetype to;
    enum Kind { type, backspace, forwardDelete, enter, paste } kind;
    QString text;
};

// What the step does to the text, at the same offsets: the storage's offsets are the text's.
QString applied(QString text, qsizetype joint, const Step& s) {
    const qsizetype from = joint + s.from, to = joint + s.to;
    switch (s.kind) {
    case Step::type:
    case Step::paste:
        return text.replace(from, to - from, s.text);
    case Step::enter:
        return text.replace(from, to - from, QStringLiteral("\n"));
    case Step::backspace:
        // With a bare caret one unit goes, which is a whole character only because the text around
        // the joint is ASCII. The caret must not be at offset 0.
        return from == to ? text.remove(from - 1, 1) : text.remove(from, to - from);
    case Step::forwardDelete:
        return from == to ? text.remove(from, 1) : text.remove(from, to - from);
    }
    return text;
}

TEST_F(LongLinePiecesTest, EditsAtAJointKeepTheTextThroughUndoRedoAndSave) {
    const QString line = longLine(2 * pieceLength + 500);
    struct Case {
        const char* name;
        // Run in order, each offset applying to the text the step before left, while the joint's
        // offset stays as first measured. After a break at 6, a backspace at 1 still removes the
        // held character at the joint.
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"typed after the held character", {{1, 1, Step::type, QStringLiteral("X")}}},
        {"typed before it", {{0, 0, Step::type, QStringLiteral("X")}}},
        {"backspace over it", {{1, 1, Step::backspace, {}}}},
        {"delete of it", {{0, 0, Step::forwardDelete, {}}}},
        {"a selection across it typed over", {{-3, 4, Step::type, QStringLiteral("Y")}}},
        {"a paste of lines across it", {{-2, 3, Step::paste, QStringLiteral("p\nq\n")}}},
        {"a line break in the later piece, then the joint deleted",
         {{6, 6, Step::enter, {}}, {1, 1, Step::backspace, {}}}},
        // Cut into pieces as it comes in, as part of the paste's undo step.
        {"a long line pasted into the later piece", {{5, 5, Step::paste, longLine(5 * pieceLength + 17)}}},
        {"a line break just after the held character, then typing",
         {{1, 1, Step::enter, {}}, {2, 2, Step::type, QStringLiteral("Z")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened afresh for each case, so undoing everything ends at the file's own line.
        auto document = open(QStringLiteral("edit.json"), line.toUtf8());
        auto bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
        CodeEditorView view(document, bridge);
        view.resize(800, 500);
        view.show();
        OrvelTextView* text = view.textView();
        text->setFocus();
        // The offset of the first block's separator, which is also the offset of the held
        // character in the text.
        const qsizetype joint = document->storage()->begin().length() - 1;
        ASSERT_EQ(document->storage()->findBlock(int(joint + 1)).position(), joint + 1);
        QString expected = line;
        for (const Step& s : c.steps) {
            QTextCursor cursor(document->storage());
            cursor.setPosition(int(joint + s.from));
            // With `from` equal to `to` this selects nothing and leaves a plain caret.
            cursor.setPosition(int(joint + s.to), QTextCursor::KeepAnchor);
            text->setTextCursor(cursor);
            switch (s.kind) {
            case Step::type:
                QTest::keyClicks(text, s.text);
                break;
            case Step::backspace:
                QTest::keyClick(text, Qt::Key_Backspace);
                break;
            case Step::forwardDelete:
                QTest::keyClick(text, Qt::Key_Delete);
                break;
            case Step::enter:
                QTest::keyClick(text, Qt::Key_Return);
                break;
            case Step::paste:
                QGuiApplication::clipboard()->setText(s.text);
                text->paste();
                break;
            }
            expected = applied(expected, joint, s);
            // Checked after every step against plain string edits, so the step that first loses or
            // adds a character is the one reported.
            ASSERT_EQ(document->text(), expected);
            // Edits may leave a piece longer than loading does, so the bound is twice the piece
            // length plus the separator. The paste of over five piece lengths meets it only if it
            // is cut.
            EXPECT_LE(longestBlock(document->storage()), 2 * pieceLength + 1);
        }
        EXPECT_EQ(document->lineCount(), expected.count(u'\n') + 1);
        while (document->storage()->isUndoAvailable()) text->undo();
        // Any cutting done during an edit has to be undone with it: the text is the file's line
        // again and counts as one line.
        EXPECT_EQ(document->text(), line);
        EXPECT_EQ(document->lineCount(), 1);
        while (document->storage()->isRedoAvailable()) text->redo();
        EXPECT_EQ(document->text(), expected);
        EXPECT_EQ(document->lineCount(), expected.count(u'\n') + 1);
        ASSERT_TRUE(resultOf(document->save(false)));
        EXPECT_EQ(fileBytes(path), expected.toUtf8());
        document->prepareForClose();
    }
}

TEST_F(LongLinePiecesTest, CopyAndFindReadTheHeldCharacters) {
    const QString line = longLine(2 * pieceLength + 500);
    auto document = open(QStringLiteral("find.json"), line.toUtf8());
    auto bridge = std::make_shared<EditorViewBridge>(document->id(), document.get());
    CodeEditorView view(document, bridge);
    view.resize(800, 500);
    view.show();
    const qsizetype joint = document->storage()->begin().length() - 1;
    // What is copied across the joint.
    QTextCursor cursor(document->storage());
    cursor.setPosition(int(joint - 4));
    // Nine units: four before the joint, the held character and four after. A line break in place
    // of the held character would show up in the clipboard.
    cursor.setPosition(int(joint + 5), QTextCursor::KeepAnchor);
    view.textView()->setTextCursor(cursor);
    view.textView()->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), line.mid(joint - 4, 9));
    EXPECT_EQ(view.textView()->text(), line);
    // A word that straddles it is found where it is.
    const QString needle = line.mid(joint - 3, 7);
    bridge->setFindText(needle);
    // The search finishes while events run, so this waits in 5 ms turns, at most 1000 of them, and
    // the assertion below catches one still going.
    for (int i = 0; i < 1000 && bridge->isSearching(); ++i) QTest::qWait(5);
    ASSERT_FALSE(bridge->isSearching());
    const QList<TextRange> matches = bridge->matches();
    // The seven units may occur elsewhere in the line too, so the number is compared with the
    // string's own count, not with 1.
    EXPECT_EQ(qsizetype(matches.size()), line.count(needle));
    EXPECT_TRUE(matches.contains(TextRange{joint - 3, needle.size()}));
    document->prepareForClose();
}

}  // namespace long_line_pieces_test
