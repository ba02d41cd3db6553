// The line index of a text document against a count of the whole text by the platform line rules:
// a table of texts, then a long run of random edits, undos and redos, which it must follow without
// walking the whole text again; and a change it did not hear of, after which it counts again.
#include "editor/EditorTextOperations.h"
#include "editor/TextLineIndex.h"
#include "editor/syntax/TextLines.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace text_line_index_test {

QString wholeText(const QTextDocument& document) {
    QString text = document.toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

// The number of each block's first line, by walking the whole text line after line.
std::vector<qsizetype> walkedFirstLines(const QTextDocument& document) {
    const QString text = wholeText(document);
    std::vector<qsizetype> starts{0};
    for (qsizetype at = 0; at < text.size();) {
        const LineRange line = TextLines::lineRange(text, at);
        if (line.end <= at) break;
        if (line.end != line.contentsEnd) starts.push_back(line.end);
        at = line.end;
    }
    std::vector<qsizetype> numbers;
    for (QTextBlock block = document.firstBlock(); block.isValid(); block = block.next())
        numbers.push_back(std::upper_bound(starts.begin(), starts.end(), qsizetype(block.position())) - starts.begin());
    return numbers;
}

std::vector<qsizetype> indexedFirstLines(TextLineIndex& index, const QTextDocument& document) {
    std::vector<qsizetype> numbers;
    for (int n = 0; n < document.blockCount(); ++n) numbers.push_back(index.firstLineOfBlock(n));
    return numbers;
}

void expectAgrees(TextLineIndex& index, const QTextDocument& document, const std::string& where) {
    EXPECT_EQ(index.lineCount(), EditorTextOperations::lineCount(wholeText(document))) << where;
    EXPECT_EQ(indexedFirstLines(index, document), walkedFirstLines(document)) << where;
}

TEST(TextLineIndex, CountsLikeAWalkOfTheWholeText) {
    const QString texts[] = {
        "",
        "a",
        "a\n",
        "\n\n",
        "one\ntwo\nthree",
        "a\u2028b",           // a line inside a block
        "a\u0085b\nc\u2028",  // NEL, and a separator that ends the last block
        "x\u2028\ny",         // a separator right before a block break: two terminators
        "\u2028\u2028\n\u0085",
        "a\r\nb\rc",  // CR LF and a lone CR
        QStringLiteral("nul") + QChar(0) + QStringLiteral("here\n"),
        "emoji \U0001F600\n(\U0001F600)",
        "trailing\n\n\n",
    };
    for (const QString& text : texts) {
        QTextDocument document;
        TextLineIndex* index = TextLineIndex::of(&document);
        ASSERT_EQ(TextLineIndex::of(&document), index);
        document.setPlainText(text);
        expectAgrees(*index, document, text.toStdString());
        // Made over a text it never saw change: the same answers.
        QTextDocument copy;
        copy.setPlainText(text);
        expectAgrees(*TextLineIndex::of(&copy), copy, "made late: " + text.toStdString());
    }
    EXPECT_EQ(TextLineIndex::of(nullptr), nullptr);

    // A text too long to count from one copy is counted block by block: the same answers.
    QString longText;
    while (longText.size() <= TextLines::copiedPassLimit + TextLines::copiedPassLimit / 16)
        longText += QStringLiteral("a\u2028b\u0085c\r\nd\re\n\nx\u2028\nsome more text on the line\n");
    QTextDocument large;
    large.setPlainText(longText);
    ASSERT_GT(large.characterCount(), TextLines::copiedPassLimit + 1);
    expectAgrees(*TextLineIndex::of(&large), large, "too long to copy");

    QTextDocument document;
    TextLineIndex* index = TextLineIndex::of(&document);
    document.setPlainText("a\nb");
    EXPECT_EQ(index->firstLineOfBlock(-1), 0);
    EXPECT_EQ(index->firstLineOfBlock(2), 0);
}

TEST(TextLineIndex, FollowsRandomEditsUndosAndRedosWithoutWalkingTheText) {
    std::mt19937 random(20261218);
    const QString pieces[] = {"a",
                              "bc",
                              " ",
                              "\n",
                              "\n\n",
                              "\u2028",
                              "\u0085",
                              "\r",
                              "\r\n",
                              "x\u2028y\n",
                              "\U0001F600",
                              "(",
                              "long line of text\n"};
    const auto pick = [&](int below) { return int(random() % unsigned(std::max(below, 1))); };
    const auto snippet = [&] {
        QString out;
        for (int n = pick(4) + 1; n > 0; --n) out += pieces[pick(int(std::size(pieces)))];
        return out;
    };

    QTextDocument document;
    QString start;
    for (int i = 0; i < 60; ++i) start += snippet();
    document.setPlainText(start);
    TextLineIndex* index = TextLineIndex::of(&document);
    const quint64 walks = TextLineIndex::wholeTextWalks();
    expectAgrees(*index, document, "start");

    for (int step = 0; step < 400; ++step) {
        const int length = document.characterCount() - 1;
        QTextCursor cursor(&document);
        const int kind = pick(10);
        std::string what;
        if (kind < 3) {
            cursor.setPosition(pick(length + 1));
            cursor.insertText(snippet());
            what = "insert";
        } else if (kind < 5) {
            const int from = pick(length + 1);
            cursor.setPosition(from);
            cursor.setPosition(std::min(length, from + pick(12) + 1), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            what = "delete";
        } else if (kind < 6) {
            const int from = pick(length + 1);
            cursor.setPosition(from);
            cursor.setPosition(std::min(length, from + pick(30)), QTextCursor::KeepAnchor);
            cursor.insertText(snippet());
            what = "replace";
        } else if (kind < 7) {
            // Several edits as one step, reported once.
            cursor.beginEditBlock();
            for (int n = 0; n < 3; ++n) {
                const int now = document.characterCount() - 1;
                cursor.setPosition(pick(now + 1));
                if (n == 1) cursor.setPosition(std::min(now, cursor.position() + pick(6) + 1), QTextCursor::KeepAnchor);
                cursor.insertText(n == 1 ? QString() : snippet());
            }
            cursor.endEditBlock();
            what = "edit block";
        } else if (kind < 9) {
            document.undo();
            what = "undo";
        } else {
            document.redo();
            what = "redo";
        }
        expectAgrees(*index, document, "step " + std::to_string(step) + " " + what);
        if (testing::Test::HasFailure()) break;
    }
    // Wholesale replacement and clearing are changes like any other.
    document.setPlainText("x\u2028y\nz");
    expectAgrees(*index, document, "replaced");
    document.clear();
    expectAgrees(*index, document, "cleared");
    EXPECT_EQ(TextLineIndex::wholeTextWalks(), walks);
}

TEST(TextLineIndex, AChangeItDidNotHearOfIsCountedAgain) {
    QTextDocument document;
    document.setPlainText("a\nb\nc");
    TextLineIndex* index = TextLineIndex::of(&document);
    EXPECT_EQ(index->lineCount(), 3);
    const quint64 walks = TextLineIndex::wholeTextWalks();
    document.blockSignals(true);
    QTextCursor(&document).insertText("x\u2028y\n");
    document.blockSignals(false);
    expectAgrees(*index, document, "unheard");
    EXPECT_EQ(index->lineCount(), 5);
    EXPECT_EQ(TextLineIndex::wholeTextWalks(), walks + 1);
}

}  // namespace text_line_index_test
