#include "editor/syntax/DocumentHighlighting.h"

#include <gtest/gtest.h>

#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include <limits>
#include <memory>

namespace document_highlighting_test {

using L = SyntaxLanguage;

// A document as the editor makes it: the plain layout set before anything asks for one.
std::unique_ptr<QTextDocument> makeDocument(const QString& text) {
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentLayout(new QPlainTextDocumentLayout(document.get()));
    if (!text.isEmpty()) {
        QTextCursor cursor(document.get());
        cursor.insertText(text);
    }
    document->setModified(false);
    return document;
}

// The format the layout paints at a position; an empty format where none applies.
QTextCharFormat formatAt(const QTextDocument& document, int position) {
    const QTextBlock block = document.findBlock(position);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        const int offset = position - block.position();
        if (offset >= range.start && offset < range.start + range.length) return range.format;
    }
    return {};
}

QColor colourOf(EditorPalette::Colour colour) {
    return EditorPalette::color(colour, EditorPalette::currentAppearance());
}

bool anyFormat(const QTextDocument& document) {
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
        if (!b.layout()->formats().isEmpty()) return true;
    return false;
}

struct Change {
    int position, removed, added;
    bool applying;
};

TEST(DocumentHighlightingTest, ColoursWithoutEditing) {
    auto document = makeDocument(QStringLiteral("int x; return; // c\nx = 1;"));
    DocumentHighlighting h(document.get());
    h.setLanguage(L::c);
    h.rehighlightAll();
    const int undoSteps = document->availableUndoSteps();
    std::vector<Change> changes;
    QObject::connect(document.get(), &QTextDocument::contentsChange, [&](int p, int r, int a) {
        changes.push_back({p, r, a, h.isApplying()});
    });
    h.applyHighlighting({2, 0});  // a caret's empty range colours its line

    // The C words count "int" as a type.
    EXPECT_EQ(formatAt(*document, 0).foreground().color(), colourOf(EditorPalette::Colour::type));
    EXPECT_EQ(formatAt(*document, 2).foreground().color(), colourOf(EditorPalette::Colour::type));
    EXPECT_EQ(formatAt(*document, 7).foreground().color(), colourOf(EditorPalette::Colour::keyword));
    EXPECT_EQ(formatAt(*document, 15).foreground().color(), colourOf(EditorPalette::Colour::comment));
    EXPECT_EQ(formatAt(*document, 18).foreground().color(), colourOf(EditorPalette::Colour::comment));
    EXPECT_FALSE(formatAt(*document, 4).hasProperty(QTextFormat::ForegroundBrush));  // "x" is plain
    // Only the line asked for: the second block is untouched.
    EXPECT_TRUE(document->findBlockByNumber(1).layout()->formats().isEmpty());
    EXPECT_FALSE(document->isModified());
    EXPECT_EQ(document->availableUndoSteps(), undoSteps);
    // Qt 6.4 re-lays the blocks out without a change signal; any signal seen must not look like an edit.
    for (const Change& c : changes) {
        EXPECT_EQ(c.removed, c.added);
        EXPECT_TRUE(c.applying);
    }
    EXPECT_FALSE(h.isApplying());

    // Colouring again replaces the block's list rather than adding to it.
    const auto before = document->firstBlock().layout()->formats().size();
    h.applyHighlighting({0, 100});
    EXPECT_EQ(document->firstBlock().layout()->formats().size(), before);
    EXPECT_FALSE(document->findBlockByNumber(1).layout()->formats().isEmpty());

    changes.clear();
    h.setEnabled(false);
    EXPECT_FALSE(anyFormat(*document));
    EXPECT_FALSE(document->isModified());
    for (const Change& c : changes) EXPECT_TRUE(c.applying);
    // Disabled colouring only clears; enabling again colours with the next request.
    h.applyHighlighting({0, 100});
    EXPECT_FALSE(anyFormat(*document));
    h.setEnabled(true);
    EXPECT_FALSE(anyFormat(*document));
    h.applyHighlighting({0, 100});
    EXPECT_TRUE(anyFormat(*document));
}

TEST(DocumentHighlightingTest, MarkdownPaintsWeightAndSlant) {
    auto document = makeDocument(QStringLiteral("# Title\nsome *em* and **strong** text"));
    DocumentHighlighting h(document.get());
    h.setLanguage(L::markdown);
    h.rehighlightAll();
    h.applyHighlighting({0, document->characterCount()});

    const QTextCharFormat heading = formatAt(*document, 3);
    EXPECT_EQ(heading.foreground().color(), colourOf(EditorPalette::Colour::heading));
    EXPECT_EQ(heading.fontWeight(), QFont::Bold);
    const int line2 = 8;
    const QTextCharFormat em = formatAt(*document, line2 + 6);
    EXPECT_TRUE(em.fontItalic());
    EXPECT_FALSE(em.hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_FALSE(em.hasProperty(QTextFormat::FontWeight));
    const QTextCharFormat strong = formatAt(*document, line2 + 17);
    EXPECT_EQ(strong.fontWeight(), QFont::Bold);
    EXPECT_FALSE(strong.fontItalic());
    EXPECT_FALSE(strong.hasProperty(QTextFormat::ForegroundBrush));
}

TEST(DocumentHighlightingTest, BlockOfSeveralLinesAndEdgeDocuments) {
    // U+2028 stays inside the block: both of its lines are coloured, the second from its own state.
    auto document = makeDocument(QStringLiteral("int a;\u2028/* b\u2028c */ int d;"));
    ASSERT_EQ(document->blockCount(), 1);
    DocumentHighlighting h(document.get());
    h.setLanguage(L::c);
    h.rehighlightAll();
    EXPECT_EQ(h.lineStarts(), (std::vector<qsizetype>{0, 7, 12}));
    h.applyHighlighting({13, 0});
    EXPECT_EQ(formatAt(*document, 0).foreground().color(), colourOf(EditorPalette::Colour::type));
    EXPECT_EQ(formatAt(*document, 9).foreground().color(), colourOf(EditorPalette::Colour::comment));
    EXPECT_EQ(formatAt(*document, 12).foreground().color(), colourOf(EditorPalette::Colour::comment));
    EXPECT_EQ(formatAt(*document, 18).foreground().color(), colourOf(EditorPalette::Colour::type));

    // An empty document is left alone.
    auto empty = makeDocument(QString());
    DocumentHighlighting e(empty.get());
    e.rehighlightAll();
    int signals = 0;
    QObject::connect(empty.get(), &QTextDocument::contentsChange, [&] { ++signals; });
    e.applyHighlighting({0, 10});
    e.applyHighlighting({5, 0});
    EXPECT_EQ(signals, 0);
    EXPECT_EQ(e.lineStarts(), (std::vector<qsizetype>{0}));

    // Ranges past the end: the end clips, a start past it does nothing.
    h.applyHighlighting({-5, 1000});
    EXPECT_EQ(formatAt(*document, 18).foreground().color(), colourOf(EditorPalette::Colour::type));
    h.applyHighlighting({1000, 3});
}

TEST(DocumentHighlightingTest, EditsAndALostDocument) {
    auto document = makeDocument(QStringLiteral("int a;\nint b;\nint c;"));
    DocumentHighlighting h(document.get());
    h.setLanguage(L::c);
    h.rehighlightAll();
    QTextCursor cursor(document.get());
    cursor.setPosition(0);
    cursor.insertText(QStringLiteral("/*"));
    const TextRange range = h.processEdit({0, 2}, 2);
    EXPECT_EQ(range, (TextRange{0, document->characterCount() - 1}));
    EXPECT_EQ(h.lineStarts(), (std::vector<qsizetype>{0, 9, 16}));
    h.applyHighlighting(range);
    EXPECT_EQ(formatAt(*document, 17).foreground().color(), colourOf(EditorPalette::Colour::comment));
    // Qt reports a change one unit longer than the text at its end: rebuilt, whole text.
    EXPECT_EQ(h.processEdit({0, document->characterCount()}, 0).location, 0);
    EXPECT_EQ(h.processEdit({document->characterCount(), 1}, 1), (TextRange{0, document->characterCount() - 1}));

    // Lengths from outside that would overflow the end run to the text's end instead.
    cursor.setPosition(0);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    h.processEdit({1, std::numeric_limits<qsizetype>::max()}, -2);
    DocumentHighlighting fresh(document.get());
    fresh.setLanguage(L::c);
    fresh.rehighlightAll();
    EXPECT_EQ(h.lineStarts(), fresh.lineStarts());
    EXPECT_TRUE(h.lineStartStates() == fresh.lineStartStates());
    h.setEnabled(false);
    h.setEnabled(true);
    h.applyHighlighting({1, std::numeric_limits<qsizetype>::max()});
    EXPECT_FALSE(document->lastBlock().layout()->formats().isEmpty());
    h.applyHighlighting({std::numeric_limits<qsizetype>::min(), 3});
    h.applyHighlighting({std::numeric_limits<qsizetype>::max(), std::numeric_limits<qsizetype>::max()});

    const QTextCharFormat base = h.baseAttributes();
    EXPECT_EQ(base.font(), h.font());
    EXPECT_EQ(base.foreground().color(), h.textColor());

    document.reset();
    EXPECT_EQ(h.document(), nullptr);
    h.rehighlightAll();
    h.applyHighlighting({0, 10});
    h.setEnabled(false);
    h.setEnabled(true);
    EXPECT_EQ(h.processEdit({3, 4}, 1), (TextRange{3, 4}));
}

}  // namespace document_highlighting_test

namespace document_highlighting_test {

TEST(DocumentHighlightingTest, ALongLineIsColouredOverItsFirstUnitsOnlyAndItsTableStaysExact) {
    // A minified array on one line, then a short line that a comment on the long one reaches.
    QString line;
    for (int n = 0; line.size() < 3 * DocumentHighlighting::longLineColourLimit; ++n)
        line += QStringLiteral("{\"id\":%1,\"ok\":true},").arg(n);
    line += QStringLiteral("/* open");
    auto document = makeDocument(line + QStringLiteral("\nstill */ x"));
    DocumentHighlighting h(document.get());
    h.setLanguage(L::c);
    h.rehighlightAll();
    h.applyHighlighting({0, document->characterCount() - 1});
    const QTextBlock longBlock = document->firstBlock();
    const auto formats = longBlock.layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    for (const QTextLayout::FormatRange& range : formats)
        EXPECT_LE(range.start + range.length, DocumentHighlighting::longLineColourLimit);
    EXPECT_TRUE(formatAt(*document, 1).hasProperty(QTextFormat::ForegroundBrush));
    EXPECT_FALSE(formatAt(*document, int(line.size()) - 3).hasProperty(QTextFormat::ForegroundBrush));
    // The next line still starts inside the comment the long one opened past the limit.
    EXPECT_EQ(formatAt(*document, int(line.size()) + 2).foreground().color(), colourOf(EditorPalette::Colour::comment));
}

}  // namespace document_highlighting_test

namespace document_highlighting_test {

TEST(DocumentHighlightingTest, ADocumentReadBlockByBlockOrCopiedGivesTheLinesItsTextGives) {
    // Short and empty blocks, a long block with U+2028 lines inside, a comment across blocks.
    QString text;
    for (int n = 0; n < 3000; ++n) {
        text += QStringLiteral("int v%1 = %1; /* open\n\nstill */ x\u2028y\n").arg(n);
        if (n == 2000)
            for (int k = 0; k < 9000; ++k) text += QStringLiteral("a = 1;\u2028");
    }
    text += QStringLiteral("last");
    auto document = makeDocument(text);
    const QString raw = document->toRawText();
    StringLineSource fromString(raw);
    SyntaxHighlighter overString;
    overString.setLanguage(L::c);
    overString.rehighlightAll(fromString);
    using Lines = std::vector<std::pair<LineRange, std::vector<SyntaxToken>>>;
    Lines tokensOfString;
    overString.tokenizeLines(fromString, {0, raw.size()}, [&](const LineRange& line, const auto& tokens) {
        tokensOfString.emplace_back(line, tokens);
    });
    EXPECT_EQ(tokensOfString.size(), overString.lineStarts().size());
    // Forwards, backwards and past either end, as edits and colouring ask.
    std::vector<qsizetype> positions;
    for (qsizetype at = 0; at <= raw.size(); at += 37) positions.push_back(at);
    for (qsizetype at = raw.size() + 5; at >= 0; at -= 4099) positions.push_back(at);
    positions.push_back(raw.size());
    positions.push_back(-3);

    for (const bool wholeText : {false, true}) {
        SCOPED_TRACE(wholeText ? "copied" : "block by block");
        DocumentLineSource fromDocument(document.get(), wholeText);
        EXPECT_EQ(fromDocument.length(), fromString.length());
        for (const qsizetype at : positions) {
            QStringView a, b;
            const LineRange got = fromDocument.line(at, a);
            const LineRange want = fromString.line(at, b);
            ASSERT_EQ(got, want) << at;
            ASSERT_EQ(a, b) << at;
        }
        // The line table and the tokens come out as they do from the text.
        SyntaxHighlighter overDocument;
        overDocument.setLanguage(L::c);
        overDocument.rehighlightAll(fromDocument);
        EXPECT_EQ(overDocument.lineStarts(), overString.lineStarts());
        EXPECT_TRUE(overDocument.lineStartStates() == overString.lineStartStates());
        Lines tokensOfDocument;
        overDocument.tokenizeLines(fromDocument, {0, raw.size()}, [&](const LineRange& line, const auto& tokens) {
            tokensOfDocument.emplace_back(line, tokens);
        });
        EXPECT_TRUE(tokensOfDocument == tokensOfString);
    }
}

}  // namespace document_highlighting_test
