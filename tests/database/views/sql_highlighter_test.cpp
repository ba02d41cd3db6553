// The SQL editor's line-at-a-time colouring against the whole-text map: after each of many
// seeded random edits (typed, pasted, deleted; some made while earlier slices are still pending)
// every character is drawn in the colour a full rebuild gives it.
#include "database/statements/SqlTokenMap.h"
#include "database/ui/SqlHighlighter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <random>

namespace sql_highlighter_test {

using SqlTokenMap::Token;

// Pieces the edits are made of: every opener and closer, keywords, numbers, names, and the
// characters the document's plain text spells differently (line separator, no-break space) or
// the matcher trips on (a lone surrogate).
const QStringList& pieces() {
    static const QStringList all{
        QStringLiteral("'"),     QStringLiteral("''"),
        QStringLiteral("/*"),    QStringLiteral("*/"),
        QStringLiteral("--"),    QStringLiteral("\n"),
        QStringLiteral("\n\n"),  QStringLiteral("select "),
        QStringLiteral("FROM"),  QStringLiteral(" x"),
        QStringLiteral("42"),    QStringLiteral("3.14"),
        QStringLiteral("*"),     QStringLiteral("/"),
        QStringLiteral("-"),     QStringLiteral("a'b"),
        QStringLiteral("\"q\""), QStringLiteral("`b`"),
        QStringLiteral("[c]"),   QString(QChar::LineSeparator),
        QString(QChar::Nbsp),    QStringLiteral("\u00e9t\u00e9"),
        QString(QChar(0xD800)),  QStringLiteral("\t"),
        QStringLiteral(";"),     QStringLiteral(" where id = 1\n"),
        QStringLiteral("/**/"),
    };
    return all;
}

// The drawn foreground of each character of a line (invalid: uncoloured).
QList<QColor> drawn(const QTextBlock& b) {
    QList<QColor> line(b.length() - 1);
    for (const QTextLayout::FormatRange& r : b.layout()->formats())
        if (r.format.hasProperty(QTextFormat::ForegroundBrush))
            for (int i = r.start; i < r.start + r.length && i < line.size(); ++i)
                line[i] = r.format.foreground().color();
    return line;
}

void settle(const SqlHighlighter& h) {
    QElapsedTimer clock;
    clock.start();
    while (h.busy() && clock.elapsed() < 30000) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The first difference between the drawn colours and those of the whole-text map, as text;
// empty when none.
QString firstDifference(const QTextDocument& doc) {
    const QString text = doc.toPlainText();
    const QList<Token> map = SqlTokenMap::build(text);
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const QList<QColor> got = drawn(b);
        for (qsizetype i = 0; i < got.size(); ++i) {
            const qsizetype at = b.position() + i;
            const QColor want = at < map.size() ? SqlHighlighter::color(map.at(at), false) : QColor();
            if (got[i] != want)
                return QStringLiteral("at %1 (%2): drawn %3, want %4")
                    .arg(at)
                    .arg(text.mid(std::max<qsizetype>(0, at - 10), 20))
                    .arg(got[i].isValid() ? got[i].name() : QStringLiteral("none"))
                    .arg(want.isValid() ? want.name() : QStringLiteral("none"));
        }
    }
    return {};
}

TEST(SqlHighlighter, ColoursAfterRandomEditsMatchAWholeRebuild) {
    struct Case {
        std::chrono::milliseconds slice;  // 0: nearly every change that runs on goes to slices
        unsigned seed;
    };
    for (const Case& c : {Case{std::chrono::milliseconds(0), 20261218u}, Case{std::chrono::milliseconds(12), 7u}}) {
        SCOPED_TRACE(c.seed);
        // Laid out as the editor's document is (a document without a layout reports no changes).
        QTextDocument doc;
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
        SqlHighlighter highlighter(&doc, nullptr);
        highlighter.setTimeSlice(c.slice);
        std::mt19937 random(c.seed);
        const auto piece = [&] { return pieces().at(qsizetype(random() % pieces().size())); };
        QString start;
        for (int i = 0; i < 1500; ++i) start += piece();
        doc.setPlainText(start);
        settle(highlighter);
        ASSERT_EQ(firstDifference(doc).toStdString(), "");

        int compared = 0;
        for (int edit = 0; edit < 1000; ++edit) {
            QTextCursor cursor(&doc);
            const int length = doc.characterCount() - 1;
            cursor.setPosition(int(random() % unsigned(length + 1)));
            switch (random() % 4) {
            case 0:  // a keystroke
                cursor.insertText(piece());
                break;
            case 1: {  // a paste
                QString text;
                for (int i = 0, n = 2 + int(random() % 8); i < n; ++i) text += piece();
                cursor.insertText(text);
                break;
            }
            case 2:  // a deletion
                cursor.setPosition(std::min(length, cursor.position() + int(random() % 12)), QTextCursor::KeepAnchor);
                cursor.removeSelectedText();
                break;
            default:  // a replacement
                cursor.setPosition(std::min(length, cursor.position() + int(random() % 6)), QTextCursor::KeepAnchor);
                cursor.insertText(piece());
                break;
            }
            // Every third edit comes while the slices of the one before may still be pending.
            if (random() % 3 == 0) continue;
            settle(highlighter);
            ++compared;
            const QString difference = firstDifference(doc);
            ASSERT_EQ(difference.toStdString(), "") << "after edit " << edit;
        }
        settle(highlighter);
        EXPECT_EQ(firstDifference(doc).toStdString(), "");
        EXPECT_GT(compared, 500);
    }
}

// "/*" typed at the top of a long script: the lines below show their own colours at once when
// nothing closes the comment, and turn grey at once when the last line does; the rest of the
// script follows in slices.
TEST(SqlHighlighter, ACommentOpenedAtTheTopColoursTheFirstLinesAtOnce) {
    QString body;
    // Long enough that the change cannot run through it within one pass.
    for (int i = 0; i < 20000; ++i) body += QStringLiteral("select 'a''b', %1 from t -- note\n").arg(i);
    for (const QString& tail : {QString(), QStringLiteral("*/")}) {
        SCOPED_TRACE(tail.toStdString());
        QTextDocument doc;
        doc.setDocumentLayout(new QPlainTextDocumentLayout(&doc));
        SqlHighlighter highlighter(&doc, nullptr);
        highlighter.setTimeSlice(std::chrono::milliseconds(20));
        doc.setPlainText(body + tail);
        settle(highlighter);
        QTextCursor(&doc).insertText(QStringLiteral("/*"));
        // Before any slice runs: the first lines against the whole-text map.
        const QList<Token> map = SqlTokenMap::build(doc.toPlainText());
        QTextBlock b = doc.begin();
        for (int line = 0; line < 3 && b.isValid(); ++line, b = b.next()) {
            const QList<QColor> got = drawn(b);
            for (qsizetype i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], SqlHighlighter::color(map.at(b.position() + i), false)) << line << ":" << i;
        }
        settle(highlighter);
        EXPECT_EQ(firstDifference(doc).toStdString(), "");
    }
}

}  // namespace sql_highlighter_test
