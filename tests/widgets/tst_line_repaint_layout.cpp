// The code and SQL editors' plain-text layout: an edit or a colour change inside one line lays out
// and repaints that line alone, with the shapes of its new text, while one that changes how many
// lines it wraps onto moves the lines below, grows or shrinks the text and repaints below. The
// lines in view keep their shapes, and give them back when they leave it, in the SQL editor's
// view as in the code editor's.

#include "widgets/ui/text/CompletingTextView.h"
#include "widgets/ui/text/LineRepaintTextLayout.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSyntaxHighlighter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <QImage>
#include <QPainter>

#include <malloc.h>

#include <algorithm>
#include <memory>
#include "support/QtestEntry.h"

namespace tst_line_repaint_layout {

// Colours every "select", so each edit of a line gives it new colours.
class WordColours : public QSyntaxHighlighter {
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString& text) override {
        QTextCharFormat blue;
        blue.setForeground(Qt::blue);
        for (qsizetype at = text.indexOf(QLatin1String("select")); at >= 0;
             at = text.indexOf(QLatin1String("select"), at + 6))
            setFormat(int(at), 6, blue);
    }
};

class TestLineRepaintLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void editsInsideOneLine_data() {
        QTest::addColumn<bool>("coloured");
        QTest::newRow("coloured") << true;
        QTest::newRow("plain") << false;
    }

    void editsInsideOneLine() {
        QFETCH(bool, coloured);
        // In a view that wraps lines at its width.
        QPlainTextEdit view;
        auto* text = new QTextDocument(&view);
        auto* layout = new LineRepaintTextLayout(text);
        text->setDocumentLayout(layout);
        view.setDocument(text);
        view.setLineWrapMode(QPlainTextEdit::WidgetWidth);
        view.resize(300, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTextDocument& document = *text;
        document.setPlainText(QStringLiteral("select 1;\nselect name from t;\nselect 2;\nselect 3;"));
        std::unique_ptr<WordColours> colours(coloured ? new WordColours(&document) : nullptr);
        QCoreApplication::processEvents();
        const QTextBlock middle = document.findBlockByNumber(1);
        // Laid out as a view showing them would.
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) (void)layout->blockBoundingRect(b);
        const qreal oneLine = layout->blockBoundingRect(middle).height();
        const qreal height = layout->documentSize().height();
        QCOMPARE(middle.lineCount(), 1);

        struct Step {
            const char* name;
            int at;  // from the line's start
            int removed;
            QString inserted;
            int lines;  // the line's lines after it
        };
        const QString wide = QStringLiteral(" select").repeated(30);
        const Step steps[] = {
            {"a word typed into the line", 7, 0, QStringLiteral("x"), 1},
            {"a word removed from it", 7, 1, QString(), 1},
            {"text that wraps it", 6, 0, wide, 0},
            {"more text in the wrapped line", 6, 0, QStringLiteral("select "), 0},
            {"the text removed again", 6, int(wide.size()) + 7, QString(), 1},
        };
        for (const Step& step : steps) {
            QSignalSpy whole(layout, &QAbstractTextDocumentLayout::update);
            QSignalSpy line(layout, &QAbstractTextDocumentLayout::updateBlock);
            const int linesBefore = middle.lineCount();
            QTextCursor cursor(middle);
            cursor.setPosition(middle.position() + step.at);
            cursor.setPosition(middle.position() + step.at + step.removed, QTextCursor::KeepAnchor);
            cursor.insertText(step.inserted);
            const int lines = middle.lineCount();
            QVERIFY2(step.lines == 0 ? lines > 1 : lines == step.lines, step.name);
            // The line is laid out for its new text, and its lines are the ones counted.
            QVERIFY2(middle.layout()->lineCount() == lines, step.name);
            QVERIFY2(middle.layout()->lineAt(lines - 1).textStart() + middle.layout()->lineAt(lines - 1).textLength() ==
                         middle.length() - 1,
                     step.name);
            if (coloured) QVERIFY2(!middle.layout()->formats().isEmpty(), step.name);
            // The line typed in keeps its shapes for its paint and caret: they are those of the new
            // text, as a layout made afresh gives them.
            QTextLayout fresh(middle.text(), document.defaultFont());
            fresh.setTextOption(middle.layout()->textOption());
            fresh.setFormats(middle.layout()->formats());
            fresh.beginLayout();
            for (int n = 0; n < lines; ++n) fresh.createLine().setLineWidth(middle.layout()->lineAt(n).width());
            fresh.endLayout();
            for (int n = 0; n < lines; ++n) {
                const QTextLine shown = middle.layout()->lineAt(n), made = fresh.lineAt(n);
                QVERIFY2(shown.textStart() == made.textStart() && shown.textLength() == made.textLength(), step.name);
                QVERIFY2(qAbs(shown.naturalTextWidth() - made.naturalTextWidth()) < 0.01, step.name);
                for (const int at :
                     {made.textStart(), made.textStart() + made.textLength() / 2, made.textStart() + made.textLength()})
                    QVERIFY2(qAbs(shown.cursorToX(at) - shown.x() - made.cursorToX(at)) < 0.01, step.name);
            }
            // The plain layout counts the text's height in lines.
            QVERIFY2(qAbs(layout->documentSize().height() - (lines - 1) - height) < 0.5, step.name);
            QVERIFY2(qAbs(layout->blockBoundingRect(middle).height() - lines * oneLine) < 0.5, step.name);
            if (lines == linesBefore) {
                // Only the line is painted again.
                QVERIFY2(whole.isEmpty(), step.name);
                QVERIFY2(!line.isEmpty() && line.last().at(0).value<QTextBlock>() == middle, step.name);
            } else {
                // The lines below moved: a repaint reaches them.
                QVERIFY2(!whole.isEmpty(), step.name);
                const QRectF rect = whole.last().at(0).toRectF();
                QVERIFY2(rect.top() <= 0 && rect.bottom() >= document.lineCount() * oneLine, step.name);
            }
        }
    }

    // The lines a view paints keep the shapes of their glyphs; when they leave the view the memory
    // goes at once, not at a later paint of theirs, which may never come.
    void linesLeavingTheViewGiveTheirShapesBack() {
        QTextDocument document;
        auto* layout = new LineRepaintTextLayout(&document);
        document.setDocumentLayout(layout);
        constexpr int lines = 200;
        QStringList text;
        for (int i = 0; i < lines; ++i) text.append(QStringLiteral("select w%1 from t;").arg(i).repeated(90));
        document.setPlainText(text.join(u'\n'));
        QImage image(400, 40, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        const auto paintAll = [&] {
            for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
                (void)layout->blockBoundingRect(b);
                b.layout()->draw(&painter, QPointF());
            }
        };
        paintAll();
        const size_t shapeless = mallinfo2().uordblks;
        layout->keepShapesInView(0, lines - 1);
        paintAll();
        const size_t kept = mallinfo2().uordblks;
        // Each line's glyphs: well over 4 bytes a character.
        const size_t shapes = size_t(lines) * size_t(document.firstBlock().length()) * 4;
        QVERIFY2(kept > shapeless + shapes, "the lines in view keep their shapes");
        layout->keepShapesInView(0, 9);
        const size_t dropped = mallinfo2().uordblks;
        QVERIFY2(dropped + shapes * 9 / 10 < kept, "the lines out of view gave theirs back");
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            QCOMPARE(b.layout()->cacheEnabled(), b.blockNumber() < 10);
    }

    // The SQL editor's view: a keystroke's paint reaches a pixel into the lines above and below
    // the one typed in, so those must keep their shapes too, or each of their coloured runs is
    // shaped again at every key. Wherever the view is scrolled, the lines it paints keep them and
    // no line out of view does.
    void sqlViewLinesInViewKeepTheirShapes() {
        CompletingTextView view;
        view.resize(400, 300);
        QStringList text;
        for (int i = 0; i < 400; ++i) text.append(QStringLiteral("select w%1 from t where a = 'select';").arg(i));
        view.setPlainText(text.join(u'\n'));
        QTextDocument& document = *view.document();
        QVERIFY(qobject_cast<LineRepaintTextLayout*>(document.documentLayout()));
        WordColours colours(&document);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar* bar = view.verticalScrollBar();
        const struct {
            const char* name;
            int line;   // scrolled to
            bool type;  // a key typed in the middle line in view
        } places[] = {
            {"at the top", 0, false},         {"scrolled to the middle", 200, false},
            {"a key typed there", 200, true}, {"scrolled to the end", 400, false},
            {"back at the top", 0, false},
        };
        for (const auto& place : places) {
            bar->setValue(std::min(place.line, bar->maximum()));
            QCoreApplication::processEvents();
            view.viewport()->repaint();
            const int first = view.cursorForPosition(QPoint(0, 0)).blockNumber();
            const int last = view.cursorForPosition(QPoint(0, view.viewport()->height() - 1)).blockNumber();
            QVERIFY2(last > first + 5, place.name);
            if (place.type) {
                const QTextBlock middle = document.findBlockByNumber((first + last) / 2);
                QTextCursor cursor(middle);
                cursor.setPosition(middle.position() + 6);
                cursor.insertText(QStringLiteral("x"));
                QCoreApplication::processEvents();
                view.viewport()->repaint();
            }
            // Besides them, only the line last changed (the colouring's last line here) keeps any.
            int keptOutside = 0;
            for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
                const int n = b.blockNumber();
                const bool inView = n >= first && n <= last;
                if (inView)
                    QVERIFY2(
                        b.layout()->cacheEnabled(),
                        qPrintable(
                            QStringLiteral("%1: line %2, in view %3-%4").arg(place.name).arg(n).arg(first).arg(last)));
                else if (b.layout()->cacheEnabled())
                    ++keptOutside;
            }
            QVERIFY2(keptOutside <= 1, place.name);
        }
    }
};

ORVEL_QTEST_OBJECT(widgets_line_repaint_layout, TestLineRepaintLayout)

}  // namespace tst_line_repaint_layout

#include "tst_line_repaint_layout.moc"
