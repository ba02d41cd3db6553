#include "common/UrlOpener.h"
#include "ssh/ui/TerminalHost.h"
#include "ssh/ui/TerminalWidget.h"
#include "support/TestEnv.h"
#include "support/TickWatch.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>
#include <random>
#include "support/QtestEntry.h"

namespace tst_terminal_widget {

namespace {

constexpr int waitMs = 20000;

// Records what would have opened.
struct RecordingOpener : UrlOpener {
    QList<QUrl> opened;
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
};

bool isReddish(QRgb c) { return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90; }

}  // namespace

class TstTerminalWidget : public QObject {
    Q_OBJECT

private:
    // A shown 80x24 terminal at 13 pt with what it sends collected.
    struct Fixture {
        QWidget window;
        QLineEdit* other = nullptr;
        TerminalWidget* term = nullptr;
        QByteArray sent;
        QList<QPair<int, int>> sizes;

        Fixture() {
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            other = new QLineEdit;
            term = new TerminalWidget;
            layout->addWidget(other);
            layout->addWidget(term);
            QObject::connect(term, &TerminalWidget::sendRequested, term, [this](const QByteArray& b) { sent += b; });
            QObject::connect(term, &TerminalWidget::sizeChanged, term, [this](int c, int r) { sizes.append({c, r}); });
            QFont f = term->terminalFont();
            f.setPointSizeF(13);
            term->setTerminalFont(f);
            window.resize(900, 600);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(fit(80, 24));
            term->setFocus();
        }
        // Resizes the window so that the terminal is cols x rows.
        bool fit(int cols, int rows) {
            const QSizeF cell = term->cellSize();
            const int w = int(std::ceil(cols * cell.width())) + 1;
            const int h = rows * int(cell.height()) + 1;
            window.resize(window.width() + w - term->viewport()->width(),
                          window.height() + h - term->viewport()->height());
            return QTest::qWaitFor([&] { return term->columns() == cols && term->rows() == rows; }, waitMs);
        }
        QImage grab() {
            (void)QTest::qWaitFor([&] { return !term->hasPendingPaint(); }, waitMs);
            return term->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        }
        // How many pixels of the cell satisfy the test.
        template <typename F>
        int count(const QImage& img, int col, int row, F test) {
            const QRect r = term->cellRect(col, row);
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    if (test(img.pixel(x, y))) ++n;
            return n;
        }
        QRgb centre(const QImage& img, int col, int row) { return img.pixel(term->cellRect(col, row).center()); }
        // The cursor position the terminal reports back, as "row;col".
        QByteArray cursorReport() {
            sent.clear();
            term->feed("\x1b[6n");
            return sent.mid(2, sent.size() - 3);
        }
        void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(term, Qt::Key(key), mods); }
    };

private Q_SLOTS:
    void init() { QGuiApplication::clipboard()->clear(); }
    void cleanup() { UrlOpener::install(nullptr); }

    // Colours and attributes land in their cells; wide and combining characters take their cells.
    void drawsWhatTheHostSets() {
        Fixture f;
        QCOMPARE(f.term->columns(), 80);
        QCOMPARE(f.term->rows(), 24);
        f.term->feed("\x1b[31mX\x1b[0m");
        QImage img = f.grab();
        QVERIFY(f.count(img, 0, 0, isReddish) > 0);
        QCOMPARE(f.count(img, 1, 0, isReddish), 0);

        const QRgb bg = f.term->backgroundColor().rgb();
        f.term->feed("\r\n\x1b[48;2;0;128;255m  \x1b[0m \x1b[48;5;196m  \x1b[0m \x1b[7m  \x1b[0m");
        img = f.grab();
        QCOMPARE(f.centre(img, 0, 1), qRgb(0, 128, 255));
        QCOMPARE(f.centre(img, 2, 1), bg);
        QCOMPARE(f.centre(img, 3, 1), qRgb(255, 0, 0));
        QCOMPARE(f.centre(img, 6, 1), f.term->foregroundColor().rgb());

        // Bold ink is heavier than regular ink; an underlined blank gets a line.
        f.term->feed("\r\n\x1b[1mW\x1b[0mW\x1b[4m \x1b[0m ");
        img = f.grab();
        auto ink = [&](QRgb c) { return c != bg; };
        QVERIFY2(f.count(img, 0, 2, ink) > f.count(img, 1, 2, ink),
                 qPrintable(QStringLiteral("%1 vs %2").arg(f.count(img, 0, 2, ink)).arg(f.count(img, 1, 2, ink))));
        // (an edge pixel of the neighbouring cursor may show)
        QVERIFY(f.count(img, 2, 2, ink) >= int(f.term->cellSize().width()) - 1);
        QVERIFY(f.count(img, 3, 2, ink) <= 1);

        // "漢" takes two cells, e with a combining acute one.
        f.term->feed("\x1b[2J\x1b[H");
        f.term->feed(QStringLiteral("漢").toUtf8());
        QCOMPARE(f.cursorReport(), QByteArray("1;3"));
        f.term->feed(QStringLiteral("\r\ne\u0301").toUtf8());
        QCOMPARE(f.cursorReport(), QByteArray("2;2"));
        QCOMPARE(f.term->screenText(0), QStringLiteral("漢"));
        QCOMPARE(f.term->screenText(1), QStringLiteral("e\u0301"));
    }

    // Lines that leave the top go to the scroll-back and scrolling shows them; the alternate
    // screen leaves the scroll-back alone and gives the screen back.
    void scrollbackAndAlternateScreen() {
        Fixture f;
        QByteArray out;
        for (int i = 0; i < 200; ++i) out += "line " + QByteArray::number(i) + "\r\n";
        QCOMPARE(f.term->rows(), 24);
        f.term->feed(out);
        QCOMPARE(f.term->screenText(23), QString());
        QCOMPARE(f.term->screenText(22), QStringLiteral("line 199"));
        QCOMPARE(f.term->scrollbackCount(), 200 - 23);
        QCOMPARE(f.term->lineText(f.term->firstLineNumber()), QStringLiteral("line 0"));
        QCOMPARE(f.term->lineText(f.term->lineAtRow(0)), QStringLiteral("line 177"));
        f.term->verticalScrollBar()->setValue(0);
        QCOMPARE(f.term->lineText(f.term->lineAtRow(0)), QStringLiteral("line 0"));
        QCOMPARE(f.term->scrolledBack(), 177);
        // Output while scrolled back keeps the view where it is.
        f.term->feed("more\r\n");
        QCOMPARE(f.term->lineText(f.term->lineAtRow(0)), QStringLiteral("line 0"));
        f.term->scrollToBottom();
        QCOMPARE(f.term->scrolledBack(), 0);

        const int before = f.term->scrollbackCount();
        const QString lastRow = f.term->screenText(22);
        f.term->feed("\x1b[?1049h");
        QByteArray alt;
        for (int i = 0; i < 100; ++i) alt += "alt " + QByteArray::number(i) + "\r\n";
        f.term->feed(alt);
        QCOMPARE(f.term->scrollbackCount(), before);
        f.term->feed("\x1b[?1049l");
        QCOMPARE(f.term->scrollbackCount(), before);
        QCOMPARE(f.term->screenText(22), lastRow);
    }

    // Restoring the cursor (DECRC, and the restores of modes 1048, 1049 and CSI u) brings back
    // everything the save took, as a terminal does: position, attributes, the character sets
    // and their shifts, and origin mode. Each case is fed whole and byte by byte.
    void restoreCursorBringsBackTheWholeState_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        // Line drawing designated into G0, saved, G0 set back to ASCII, restored.
        QTest::newRow("G0 line drawing") << QByteArray("\x1b(0\x1b"
                                                       "7\x1b(B\x1b"
                                                       "8lqqk")
                                         << 0 << QStringLiteral("┌──┐");
        QTest::newRow("G1 shifted in") << QByteArray("\x1b)0\x0e\x1b"
                                                     "7\x0f\x1b"
                                                     "8xax")
                                       << 0 << QStringLiteral("│▒│");
        QTest::newRow("ASCII saved stays ASCII") << QByteArray("\x1b"
                                                               "7\x1b(0\x1b"
                                                               "8lqk")
                                                 << 0 << QStringLiteral("lqk");
        QTest::newRow("mode 1048") << QByteArray("\x1b(0\x1b[?1048h\x1b(B\x1b[?1048lmqj") << 0 << QStringLiteral("└─┘");
        QTest::newRow("CSI s and u") << QByteArray("\x1b(0\x1b[s\x1b(B\x1b[utwu") << 0 << QStringLiteral("├┬┤");
        // Origin mode on at the save: after the restore, home is the top of the scrolling region.
        QTest::newRow("origin mode") << QByteArray("\x1b[5;10r\x1b[?6h\x1b"
                                                   "7\x1b[?6l\x1b"
                                                   "8\x1b[HO")
                                     << 4 << QStringLiteral("O");
        // Position and attributes, as before.
        QTest::newRow("position") << QByteArray("\x1b[3;7H\x1b"
                                                "7\x1b[H\x1b"
                                                "8P")
                                  << 2 << QStringLiteral("      P");
        // A reset forgets what was saved.
        QTest::newRow("reset") << QByteArray("\x1b(0\x1b"
                                             "7\x1b"
                                             "c\x1b"
                                             "8lqk")
                               << 0 << QStringLiteral("lqk");
        // A string that mentions the sequences is only a string.
        QTest::newRow("inside a title") << QByteArray("\x1b(0\x1b]0;\x1b"
                                                      "7\x07\x1b(B\x1b"
                                                      "8lqk")
                                        << 0 << QStringLiteral("┌─┐");
    }
    void restoreCursorBringsBackTheWholeState() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, row);
        QFETCH(QString, text);
        for (const bool split : {false, true}) {
            Fixture f;
            if (split)
                for (const char c : bytes) f.term->feed(QByteArray(1, c));
            else
                f.term->feed(bytes);
            QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, waitMs));
            QCOMPARE(f.term->screenText(row), text);
        }
    }

    // Edits that move, overwrite or erase part of the screen leave what a terminal leaves: marks
    // move with their characters, wide characters keep or lose their second cell, protected
    // cells survive a selective erase, a region at the top feeds the scroll-back.
    void screenEditsKeepTheCells_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("scrollback");
        const QByteArray acute = QStringLiteral("e\u0301").toUtf8();
        const QByteArray wide = QStringLiteral("漢").toUtf8();
        QTest::newRow("insert moves a mark")
            << QByteArray(acute + "x\x1b[H\x1b[2@") << QStringList{QStringLiteral("  e\u0301x")} << 0;
        QTest::newRow("delete moves a mark")
            << QByteArray("ab" + acute + "\x1b[H\x1b[P") << QStringList{QStringLiteral("be\u0301")} << 0;
        QTest::newRow("delete moves a wide character")
            << QByteArray("a" + wide + "b\x1b[H\x1b[P") << QStringList{QStringLiteral("漢b")} << 0;
        QTest::newRow("erase drops a mark")
            << QByteArray("a" + acute + "\x1b[1;2H\x1b[K") << QStringList{QStringLiteral("a")} << 0;
        // xterm blanks the half that is left.
        QTest::newRow("overwritten second half")
            << QByteArray(wide + "\x1b[1;2Hx") << QStringList{QStringLiteral(" x")} << 0;
        QTest::newRow("overwritten first half")
            << QByteArray(wide + "\x1b[1;1Hx") << QStringList{QStringLiteral("x")} << 0;
        QTest::newRow("selective erase") << QByteArray("\x1b[1\"qAB\x1b[0\"qCD\x1b[?2J")
                                         << QStringList{QStringLiteral("AB")} << 0;
        QTest::newRow("reverse index at the top")
            << QByteArray("one\r\ntwo\x1b[H\x1bM")
            << QStringList{QString(), QStringLiteral("one"), QStringLiteral("two")} << 0;
        QByteArray region("\x1b[1;10r");
        for (int i = 0; i < 30; ++i) region += "r" + QByteArray::number(i) + "\r\n";
        QTest::newRow("region at the top") << region << QStringList{QStringLiteral("r21")} << 21;
        QByteArray lower("\x1b[5;10r\x1b[5H");
        for (int i = 0; i < 30; ++i) lower += "r" + QByteArray::number(i) + "\r\n";
        QTest::newRow("region below the top")
            << lower << QStringList{QString(), QString(), QString(), QString(), QStringLiteral("r25")} << 0;
    }
    void screenEditsKeepTheCells() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        QFETCH(int, scrollback);
        Fixture f;
        f.term->feed(bytes);
        for (int row = 0; row < rows.size(); ++row) QCOMPARE(f.term->screenText(row), rows[row]);
        QCOMPARE(f.term->scrollbackCount(), scrollback);
        if (scrollback > 0) QCOMPARE(f.term->lineText(f.term->firstLineNumber()), QStringLiteral("r0"));
    }

    // Bytes that could keep the emulator busy for good (a repeat of a zero-width glyph, counts
    // and parameters far past the screen) come back at once, each screen as xterm shows it (a
    // repeat stops at the end of the row, as tmux's does); the stream is fed whole and byte by
    // byte.
    void hostileSequencesReturnWithTheirScreen_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("rows");
        const QString a80(80, QLatin1Char('a'));
        QTest::newRow("lone mark, repeat") << QByteArray("\xcc\x81\x1b[2b") << QStringList{QString()};
        QTest::newRow("lone mark, huge repeat") << QByteArray("\xcc\x81\x1b[65535b") << QStringList{QString()};
        QTest::newRow("repeat with nothing before") << QByteArray("\x1b[5bok") << QStringList{QStringLiteral("ok")};
        QTest::newRow("repeat after a reset") << QByteArray("a\x1b"
                                                            "c\x1b[5bok")
                                              << QStringList{QStringLiteral("ok")};
        QTest::newRow("repeat") << QByteArray("a\x1b[3b") << QStringList{QStringLiteral("aaaa")};
        QTest::newRow("repeat of 0 is one") << QByteArray("a\x1b[0b") << QStringList{QStringLiteral("aa")};
        QTest::newRow("repeat after a mark")
            << QByteArray("e\xcc\x81\x1b[3b") << QStringList{QStringLiteral("e\u0301")};
        QTest::newRow("mark joined later, repeat")
            << QByteArray("e").append("\xcc\x81").append("\x1b[3bx") << QStringList{QStringLiteral("e\u0301x")};
        QTest::newRow("private repeat") << QByteArray("a\x1b[?3b") << QStringList{QStringLiteral("a")};
        QTest::newRow("repeat clamped to the row")
            << QByteArray("a\x1b[99999bZ") << QStringList{a80, QStringLiteral("Z")};
        QTest::newRow("repeat of a count past int")
            << QByteArray("a\x1b[99999999999999999999bZ") << QStringList{a80, QStringLiteral("Z")};
        QTest::newRow("repeat hidden in a long sequence")
            << (QByteArray("\xcc\x81\x1b[") + QByteArray(600, '0') + "2bok") << QStringList{QStringLiteral("ok")};
        QTest::newRow("wide repeat") << QByteArray("\xe3\x81\x82\x1b[2b") << QStringList{QStringLiteral("あああ")};
        QByteArray repeats;
        for (int i = 0; i < 20000; ++i) repeats += "\xcc\x81\x1b[65535b";
        QTest::newRow("many zero-width repeats") << QByteArray(repeats + "ok") << QStringList{QStringLiteral("ok")};
        QByteArray full;
        for (int i = 0; i < 3000; ++i) full += "\x1b[Hx\x1b[65535b";
        QTest::newRow("many full repeats") << full << QStringList{QString(80, QLatin1Char('x'))};
        QTest::newRow("huge parameters")
            << QByteArray("\x1b[99999999;99999999H\x1b[99999999@\x1b[99999999L\x1b[99999999P\x1b[99999999X"
                          "\x1b[99999999I\x1b[99999999Z\x1b[99999999;99999999r\x1b[99999999S\x1b[99999999T"
                          "\x1b[r\x1b[Hok")
            << QStringList{QStringLiteral("ok")};
        QTest::newRow("SCO save and restore")
            << QByteArray("ab\x1b[s\x1b[3;5H\x1b[uX") << QStringList{QStringLiteral("abX")};
        QTest::newRow("right half of a wide character")
            << QByteArray("\xe3\x81\x82\x1b[DQ") << QStringList{QStringLiteral(" Q")};
        QTest::newRow("left half of a wide character")
            << QByteArray("\xe3\x81\x82\x1b[2DQ") << QStringList{QStringLiteral("Q")};
        QTest::newRow("line drawing less and greater")
            << QByteArray("\x1b(0yz\x1b(Byz") << QStringList{QStringLiteral("\u2264\u2265yz")};
        QTest::newRow("G1 line drawing less and greater")
            << QByteArray("\x1b)0\x0eyz\x0fyz") << QStringList{QStringLiteral("\u2264\u2265yz")};
        QTest::newRow("less and greater as sent")
            << QStringLiteral("\u2A7D\u2A7E").toUtf8() << QStringList{QStringLiteral("\u2A7D\u2A7E")};
        // Runs of plain text, which whole feeds put straight into their cells, under what makes
        // a character do more than take its cell.
        QTest::newRow("run in insert mode") << QByteArray("abcdefghij\r\x1b[4hXYZXYZXYZ\x1b[4lok")
                                            << QStringList{QStringLiteral("XYZXYZXYZokcdefghij")};
        // The emulator writes on past a right margin, as it always has.
        QTest::newRow("run between side margins") << QByteArray("\x1b[?69h\x1b[1;10s0123456789abcdefghij\x1b[?69l")
                                                  << QStringList{QStringLiteral("0123456789abcdefghij")};
        QTest::newRow("protected run and a selective erase")
            << QByteArray("\x1b[1\"qPROTECTED\x1b[0\"qunprotected text\x1b[?2K")
            << QStringList{QStringLiteral("PROTECTED")};
        QTest::newRow("run on a double-width line")
            << (QByteArray("\x1b#6") + QByteArray(50, 'a'))
            << QStringList{QString(40, QLatin1Char('a')), QString(10, QLatin1Char('a'))};
        QTest::newRow("run after a single shift")
            << QByteArray("\x1b*0\x1bNqqqqqqqqqq") << QStringList{QStringLiteral("\u2500qqqqqqqqq")};
        QTest::newRow("run in the UK set")
            << QByteArray("\x1b(A###########\x1b(B") << QStringList{QString(11, QChar(0xa3))};
        QTest::newRow("run over wide characters") << QByteArray("\xe6\xbc\xa2\xe6\xbc\xa2\xe6\xbc\xa2\r abcdefghij")
                                                  << QStringList{QStringLiteral(" abcdefghij")};
        QTest::newRow("run to the row's end, a mark, more")
            << (QByteArray(79, 'x') + "e\xcc\x81z")
            << QStringList{QString(79, QLatin1Char('x')) + QStringLiteral("e\u0301"), QStringLiteral("z")};
        QTest::newRow("run in a colour, to the row's end")
            << (QByteArray("\x1b[31m") + QByteArray(85, 'r'))
            << QStringList{QString(80, QLatin1Char('r')), QString(5, QLatin1Char('r'))};
    }
    void hostileSequencesReturnWithTheirScreen() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, rows);
        for (const bool split : {false, true}) {
            Fixture f;
            if (split) {
                if (bytes.size() > 4096) continue;
                for (const char c : bytes) f.term->feed(QByteArray(1, c));
            } else {
                f.term->feed(bytes);
            }
            QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, waitMs));
            for (int row = 0; row < rows.size(); ++row) QCOMPARE(f.term->screenText(row), rows[row]);
            for (int row = int(rows.size()); row < f.term->rows(); ++row) QCOMPARE(f.term->screenText(row), QString());
        }
    }

    // The ring keeps the newest lines and numbers them on.
    void scrollbackIsBounded() {
        Fixture f;
        QByteArray out;
        for (int i = 0; i < TerminalWidget::scrollbackLimit + 500; ++i) out += QByteArray::number(i) + "\r\n";
        f.term->feed(out);
        QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, waitMs));
        QCOMPARE(f.term->scrollbackCount(), TerminalWidget::scrollbackLimit);
        QCOMPARE(f.term->firstLineNumber(), qint64(500 - 23));
        QCOMPARE(f.term->lineText(f.term->firstLineNumber()), QString::number(477));

        // Lines brought back from a full ring and pushed again keep their order and numbers.
        const qint64 first = f.term->firstLineNumber();
        QVERIFY(f.fit(80, 30));
        QCOMPARE(f.term->scrollbackCount(), TerminalWidget::scrollbackLimit - 6);
        QCOMPARE(f.term->screenText(0), QString::number(TerminalWidget::scrollbackLimit + 500 - 29));
        QCOMPARE(f.term->lineText(f.term->lineAtRow(0)), QString::number(TerminalWidget::scrollbackLimit + 500 - 29));
        QVERIFY(f.fit(80, 24));
        QCOMPARE(f.term->scrollbackCount(), TerminalWidget::scrollbackLimit);
        QCOMPARE(f.term->firstLineNumber(), first);
        QByteArray more;
        for (int i = 0; i < 30; ++i) more += "more " + QByteArray::number(i) + "\r\n";
        f.term->feed(more);
        QCOMPARE(f.term->firstLineNumber(), first + 30);
        QCOMPARE(f.term->lineText(f.term->firstLineNumber()), QString::number(477 + 30));
        const qint64 newest = f.term->firstLineNumber() + TerminalWidget::scrollbackLimit - 1;
        QCOMPARE(f.term->lineText(newest), QStringLiteral("more 6"));
        QCOMPARE(f.term->lineText(newest - 7), QString::number(TerminalWidget::scrollbackLimit + 500 - 1));
        QCOMPARE(f.term->screenText(22), QStringLiteral("more 29"));
    }

    void keysBecomeTerminalBytes_data() {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("a") << QByteArray() << int(Qt::Key_A) << int(Qt::NoModifier) << QByteArray("a");
        QTest::newRow("ctrl+c") << QByteArray() << int(Qt::Key_C) << int(Qt::ControlModifier) << QByteArray("\x03");
        QTest::newRow("return") << QByteArray() << int(Qt::Key_Return) << int(Qt::NoModifier) << QByteArray("\r");
        QTest::newRow("keypad enter") << QByteArray() << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                      << QByteArray("\r");
        QTest::newRow("backspace") << QByteArray() << int(Qt::Key_Backspace) << int(Qt::NoModifier)
                                   << QByteArray("\x7f");
        QTest::newRow("up") << QByteArray() << int(Qt::Key_Up) << int(Qt::NoModifier) << QByteArray("\x1b[A");
        QTest::newRow("up, cursor keys mode")
            << QByteArray("\x1b[?1h") << int(Qt::Key_Up) << int(Qt::NoModifier) << QByteArray("\x1bOA");
        QTest::newRow("alt+b") << QByteArray() << int(Qt::Key_B) << int(Qt::AltModifier)
                               << QByteArray("\x1b"
                                             "b");
        QTest::newRow("escape") << QByteArray() << int(Qt::Key_Escape) << int(Qt::NoModifier) << QByteArray("\x1b");
        QTest::newRow("tab") << QByteArray() << int(Qt::Key_Tab) << int(Qt::NoModifier) << QByteArray("\t");
    }
    void keysBecomeTerminalBytes() {
        QFETCH(QByteArray, setup);
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(QByteArray, bytes);
        Fixture f;
        QVERIFY(QTest::qWaitFor([&] { return f.term->hasFocus(); }, waitMs));
        f.term->feed(setup);
        f.sent.clear();
        f.press(key, Qt::KeyboardModifiers(mods));
        QCOMPARE(f.sent, bytes);
        QVERIFY(f.term->hasFocus());
    }

    // Ctrl and Alt combinations reach the shell though the window's menus bind them; Ctrl+Shift
    // ones stay with the app.
    void shellKeysBeatMenuShortcuts() {
        QMainWindow window;
        auto* term = new TerminalWidget;
        auto* edit = new QLineEdit;
        auto* central = new QWidget;
        auto* layout = new QVBoxLayout(central);
        layout->addWidget(edit);
        layout->addWidget(term);
        window.setCentralWidget(central);
        QMenu* menu = window.menuBar()->addMenu(QStringLiteral("File"));
        QStringList fired;
        for (const QKeySequence& seq : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::CTRL | Qt::Key_L),
                                        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)}) {
            QAction* a = menu->addAction(seq.toString());
            a->setShortcut(seq);
            connect(a, &QAction::triggered, &window, [&fired, seq] { fired.append(seq.toString()); });
        }
        QByteArray sent;
        QObject::connect(term, &TerminalWidget::sendRequested, term, [&](const QByteArray& b) { sent += b; });
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // The harness does run menu shortcuts for other widgets.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
        QCOMPARE(fired, QStringList{QKeySequence(Qt::CTRL | Qt::Key_W).toString()});
        fired.clear();

        term->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return term->hasFocus(); }, waitMs));
        QTest::keyClick(term, Qt::Key_W, Qt::ControlModifier);
        QTest::keyClick(term, Qt::Key_L, Qt::ControlModifier);
        QTest::keyClick(term, Qt::Key_R, Qt::ControlModifier);
        QTest::keyClick(term, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(sent, QByteArray("\x17\x0c\x12\x06"));
        QVERIFY(fired.isEmpty());
        QTest::keyClick(term, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(fired, QStringList{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W).toString()});
        QCOMPARE(sent, QByteArray("\x17\x0c\x12\x06"));

        // A Ctrl combination no shell reads (Settings is Ctrl+,) reaches the menu and types
        // nothing; the control characters' keys still go to the shell.
        fired.clear();
        QAction* settings = menu->addAction(QStringLiteral("Settings"));
        settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        connect(settings, &QAction::triggered, &window, [&fired] { fired.append(QStringLiteral("settings")); });
        QTest::keyClick(term, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(fired, QStringList{QStringLiteral("settings")});
        QCOMPARE(sent, QByteArray("\x17\x0c\x12\x06"));
        sent.clear();
        QTest::keyClick(term, Qt::Key_BracketLeft, Qt::ControlModifier);
        QTest::keyClick(term, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(sent.left(1), QByteArray("\x1b"));
        QVERIFY2(sent.size() > 1, sent.constData());
        QCOMPARE(fired, QStringList{QStringLiteral("settings")});
    }

    // The window's Edit menu reaches a focused terminal through its copy and paste slots.
    void editMenuSlotsActOnTheTerminal() {
        Fixture f;
        const QMetaObject* meta = f.term->metaObject();
        QVERIFY(meta->indexOfSlot("copy()") >= 0);
        QVERIFY(meta->indexOfSlot("paste()") >= 0);
        f.term->feed("pick me");
        const qint64 top = f.term->lineAtRow(0);
        f.term->setSelection(QPoint(int(top), 0), QPoint(int(top), 3));
        QVERIFY(QMetaObject::invokeMethod(f.term, "copy"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("pick"));
        f.sent.clear();
        QVERIFY(QMetaObject::invokeMethod(f.term, "paste"));
        QCOMPARE(f.sent, QByteArray("pick"));
    }

    // A selection names the text that was under it: when that text changes (a cleared screen,
    // new output over it) the selection goes, so a copy never takes what now stands there.
    // Text elsewhere on the screen leaves it alone.
    void selectionGoesWhenItsTextChanges() {
        Fixture f;
        f.term->feed("first\r\nsecond\r\n");
        const qint64 top = f.term->lineAtRow(0);
        f.term->setSelection(QPoint(int(top), 0), QPoint(int(top), 4));
        f.term->feed("\x1b[5;1Hfar below");
        QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, waitMs));
        QVERIFY(f.term->hasSelection());
        QCOMPARE(f.term->selectedText(), QStringLiteral("first"));
        f.term->feed("\x1b[H\x1b[2J");
        QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, waitMs));
        QVERIFY(!f.term->hasSelection());
        QVERIFY(f.term->selectedText().isEmpty());

        // Output that scrolls the selected line up, or into the scroll-back, leaves its text as it was.
        f.term->feed("\x1b[6;1Hkept\x1b[24;1H");
        const qint64 kept = f.term->lineAtRow(5);
        f.term->setSelection(QPoint(int(kept), 0), QPoint(int(kept), 3));
        f.term->feed("one\r\ntwo\r\n");
        QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, waitMs));
        QCOMPARE(f.term->scrollbackCount(), 2);
        QVERIFY(f.term->hasSelection());
        QCOMPARE(f.term->selectedText(), QStringLiteral("kept"));
    }

    // Selecting with the mouse sets the primary selection; the middle button pastes it.
    void primarySelectionAndMiddleClick() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection()) QSKIP("this platform has no primary selection");
        Fixture f;
        f.term->feed("hello world");
        auto at = [&](int col, int row) { return QPointF(f.term->cellRect(col, row).center()); };
        QTest::mousePress(f.term->viewport(), Qt::LeftButton, Qt::NoModifier, at(0, 0).toPoint());
        QMouseEvent move(QEvent::MouseMove, at(4, 0), f.term->viewport()->mapToGlobal(at(4, 0)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.term->viewport(), &move);
        QTest::mouseRelease(f.term->viewport(), Qt::LeftButton, Qt::NoModifier, at(4, 0).toPoint());
        QCOMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("hello"));
        f.sent.clear();
        QTest::mouseClick(f.term->viewport(), Qt::MiddleButton, Qt::NoModifier, at(8, 0).toPoint());
        QCOMPARE(f.sent, QByteArray("hello"));
    }

    // Copy takes the person's selection and sends nothing; paste goes out bracketed when the
    // host asked for it, and a pasted end marker cannot close the bracket early.
    void copyAndPaste() {
        Fixture f;
        f.term->feed("hello world\r\nsecond line");
        const qint64 top = f.term->lineAtRow(0);
        // A drag from "world" to "second".
        auto at = [&](int col, int row) { return QPointF(f.term->cellRect(col, row).center()); };
        QMouseEvent press(QEvent::MouseButtonPress, at(6, 0), f.term->viewport()->mapToGlobal(at(6, 0)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent move(QEvent::MouseMove, at(5, 1), f.term->viewport()->mapToGlobal(at(5, 1)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at(5, 1), f.term->viewport()->mapToGlobal(at(5, 1)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(f.term->viewport(), &press);
        QApplication::sendEvent(f.term->viewport(), &move);
        QApplication::sendEvent(f.term->viewport(), &release);
        QVERIFY(f.term->hasSelection());
        QCOMPARE(f.term->selectedText(), QStringLiteral("world\nsecond"));
        f.sent.clear();
        f.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("world\nsecond"));
        QCOMPARE(f.sent, QByteArray());
        f.term->setSelection(QPoint(int(top), 0), QPoint(int(top), 4));
        QCOMPARE(f.term->selectedText(), QStringLiteral("hello"));

        QGuiApplication::clipboard()->setText(QStringLiteral("ls -l\nwho"));
        f.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent, QByteArray("ls -l\rwho"));
        f.sent.clear();
        f.term->feed("\x1b[?2004h");
        f.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent, QByteArray("\x1b[200~ls -l\rwho\x1b[201~"));
    }

    // A paste stays one paste: ESC and the other controls (but tab and line ends) are dropped
    // before the text is bracketed, so no piece of it can end the bracketing or start a sequence.
    void pasteCannotEndTheBracketing_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QByteArray>("typed");
        QTest::newRow("end marker") << QStringLiteral("x\x1b[201~rm -rf ~\n") << QByteArray("x[201~rm -rf ~\r");
        QTest::newRow("marker rebuilt around a marker")
            << QStringLiteral("ls\x1b[20\x1b[201~1~\nrm -rf ~\n") << QByteArray("ls[20[201~1~\rrm -rf ~\r");
        QTest::newRow("ESC doubled") << QStringLiteral("\x1b\x1b[201~id\r\n") << QByteArray("[201~id\r");
        QTest::newRow("8-bit CSI") << QStringLiteral("a\u009b201~b") << QByteArray("a201~b");
        QTest::newRow("C0 controls and DEL") << QStringLiteral("a\x01\x03\x04"
                                                               "b\x07\x08"
                                                               "c\x15\x1a\x7f\x1f")
                                             << QByteArray("abc");
        QTest::newRow("NUL") << QStringLiteral("be") + QChar(0) + QStringLiteral("fore") << QByteArray("before");
        QTest::newRow("tab and line ends kept") << QStringLiteral("a\tb\r\nc\rd\ne") << QByteArray("a\tb\rc\rd\re");
        QTest::newRow("not ASCII") << QStringLiteral("caf\u00e9 \u6f22 \u202e")
                                   << QStringLiteral("caf\u00e9 \u6f22 \u202e").toUtf8();
        QTest::newRow("only controls") << QStringLiteral("\x1b\x1b\x07") << QByteArray();
    }
    void pasteCannotEndTheBracketing() {
        QFETCH(QString, clipboard);
        QFETCH(QByteArray, typed);
        Fixture f;
        QGuiApplication::clipboard()->setText(clipboard);
        f.sent.clear();
        f.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent, typed);
        f.term->feed("\x1b[?2004h");
        f.sent.clear();
        f.press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(f.sent, typed.isEmpty() ? QByteArray() : "\x1b[200~" + typed + "\x1b[201~");
    }

    // The size follows the widget: columns and rows from the cell metrics.
    void sizeFollowsTheWidget() {
        Fixture f;
        f.sizes.clear();
        const QSizeF cell = f.term->cellSize();
        QVERIFY(f.fit(90, 30));
        QCOMPARE(f.sizes.last(), qMakePair(90, 30));
        QCOMPARE(f.term->columns(), 90);
        QCOMPARE(f.term->rows(), 30);
        QCOMPARE(f.term->columns(), int(f.term->viewport()->width() / cell.width()));
        QCOMPARE(f.term->rows(), int(f.term->viewport()->height() / cell.height()));
        f.term->feed("\x1b[999;999H");
        QCOMPARE(f.cursorReport(), QByteArray("30;90"));

        // Growing taller brings lines back from the scroll-back; shrinking pushes them again.
        QByteArray out;
        for (int i = 0; i < 100; ++i) out += "row " + QByteArray::number(i) + "\r\n";
        f.term->feed(out);
        const int kept = f.term->scrollbackCount();
        QVERIFY(f.fit(90, 36));
        QCOMPARE(f.term->scrollbackCount(), kept - 6);
        QCOMPARE(f.term->screenText(0), QStringLiteral("row %1").arg(100 - 35));
        QVERIFY(f.fit(90, 30));
        QCOMPARE(f.term->scrollbackCount(), kept);
        QCOMPARE(f.term->screenText(28), QStringLiteral("row 99"));
    }

    // Whatever a hostile host sends is parsed without harm: NULs, broken UTF-8, huge
    // parameters, endless lines, and a tiny window afterwards.
    void hostileOutputIsHarmless() {
        Fixture f;
        static const char junk[] =
            "\x00\xff\xfe\xc3\x28\xe2\x82\x1b[99999999;99999999H\x1b[9999999@\x1b[99999999S\x1b[?99999h"
            "\x1b]8;;file:///etc/passwd\x07link\x1b]8;;\x07\x1bP+q544e\x1b\\\x1b[>c\x1b[5n";
        f.term->feed(QByteArray(junk, sizeof junk - 1));
        std::mt19937 rng(7);
        QByteArray noise(200000, 0);
        for (char& c : noise) c = char(rng() & 0xff);
        f.term->feed(noise);
        f.term->feed(QByteArray(300000, 'x'));
        f.term->feed(QStringLiteral("漢").toUtf8().repeated(5000));
        QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, waitMs));
        (void)f.grab();
        f.term->setParent(nullptr);
        f.term->resize(30, 60);
        f.term->show();
        QVERIFY(QTest::qWaitFor([&] { return f.term->columns() < 5; }, waitMs));
        f.term->feed(QStringLiteral("漢e\u0301x\r\n").toUtf8().repeated(50));
        (void)f.grab();
        f.term->resize(900, 600);
        QVERIFY(QTest::qWaitFor([&] { return f.term->columns() > 40; }, waitMs));
        QVERIFY(f.term->scrollbackCount() <= TerminalWidget::scrollbackLimit);
        f.term->feed("\x1b[2J\x1b[Hok");
        QCOMPARE(f.term->screenText(0), QStringLiteral("ok"));
        delete f.term;
    }

    // Output of any size in one feed, as the session hands over what the core buffered: parsed a
    // slice per turn of the event loop, in order, split sequences and characters included, with
    // the GUI thread never away from its loop for long and each slice reported once drawn.
    void hugeFeedIsParsedInSlices() {
        Fixture f;
        qint64 drawn = 0;
        QObject::connect(f.term, &TerminalWidget::drawn, f.term, [&](qint64 bytes) { drawn += bytes; });
        QByteArray huge;
        huge.reserve(9 << 20);
        while (huge.size() < (8 << 20)) {
            huge += QByteArray(4000, 'x');
            huge += "\x1b[1;31m\xe6\xbc\xa2\x1b[0m\r\n";  // a colour sequence and a character that slices cut
        }
        huge += "\x1b[2J\x1b[Hend of it";
        const qint64 total = huge.size();
        TickWatch watch;
        QElapsedTimer clock;
        clock.start();
        f.term->feed(huge);
        QVERIFY2(clock.elapsed() < 1000, "the feed parsed everything at once");
        // At most a slice, at least a step: a slow machine ends a slice early.
        const qint64 left = f.term->pendingInput();
        QVERIFY(left >= total - TerminalWidget::feedSlice && left <= total - TerminalWidget::feedStep);
        f.term->feed("!");  // waits behind the rest
        QCOMPARE(f.term->pendingInput(), left + 1);
        QVERIFY(QTest::qWaitFor([&] { return f.term->pendingInput() == 0; }, 120000));
        QCOMPARE(f.term->screenText(0), QStringLiteral("end of it!"));
        QVERIFY(QTest::qWaitFor([&] { return drawn == total + 1; }, waitMs));
        // The slicing itself is shown by what is still pending above; a quarter second leaves room
        // for a machine busy with other tests.
        QVERIFY2(watch.maxStall() < 10 + 240,
                 qPrintable(QStringLiteral("the GUI thread stalled %1 ms").arg(watch.maxStall())));
        QVERIFY(f.term->scrollbackCount() <= TerminalWidget::scrollbackLimit);
    }

    // Ctrl+C during a large output drops what has not been parsed yet: the interrupt goes out,
    // the dropped bytes count as drawn (the host's reads go on), and the next output shows at once.
    void interruptDropsUndrawnOutput() {
        Fixture f;
        qint64 drawn = 0;
        QObject::connect(f.term, &TerminalWidget::drawn, f.term, [&](qint64 bytes) { drawn += bytes; });
        QByteArray huge;
        while (huge.size() < (8 << 20)) huge += QByteArray(4000, 'y') + "\x1b[1;31mz\x1b[0m\r\n";
        const qint64 total = huge.size();
        f.term->feed(huge);
        QVERIFY(f.term->pendingInput() > 0);
        f.sent.clear();
        f.press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(f.sent, QByteArray("\x03"));
        QCOMPARE(f.term->pendingInput(), 0);
        QVERIFY(QTest::qWaitFor([&] { return drawn == total; }, waitMs));
        // Parsed at the next turn of the event loop, with nothing ahead of it.
        f.term->feed("\x1b[2J\x1b[Hprompt$ ");
        QVERIFY(f.term->pendingInput() <= 15);
        QCoreApplication::processEvents();
        QCOMPARE(f.term->pendingInput(), 0);
        QCOMPARE(f.term->screenText(0), QStringLiteral("prompt$"));
        // Ctrl+Shift+C copies and drops nothing.
        f.term->feed(huge);
        f.press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(f.term->pendingInput() > 0);
    }

    // The host can ring the bell but can neither write the clipboard nor read it back.
    void hostCannotReachTheClipboard() {
        Fixture f;
        QGuiApplication::clipboard()->setText(QStringLiteral("mine"));
        int bells = 0;
        f.term->setBeepOnBell(false);
        QObject::connect(f.term, &TerminalWidget::bell, f.term, [&] { ++bells; });
        f.sent.clear();
        f.term->feed("\x1b]52;c;cm0gLXJmIH4K\x07\x1b]52;c;?\x07\x1b]0;title\x07\x07");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("mine"));
        QCOMPARE(f.sent, QByteArray());
        QCOMPARE(bells, 1);
    }

    // Ctrl+click opens web and mail links only; a plain click opens nothing.
    void linksOpenOnCtrlClick_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");
        QTest::newRow("https") << QStringLiteral("see https://example.test/a.")
                               << QStringLiteral("https://example.test/a");
        QTest::newRow("mailto") << QStringLiteral("(mailto:x@example.test)") << QStringLiteral("mailto:x@example.test");
        QTest::newRow("http") << QStringLiteral("http://example.test:8080/p?q=1")
                              << QStringLiteral("http://example.test:8080/p?q=1");
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QString();
        QTest::newRow("javascript") << QStringLiteral("javascript:x") << QString();
        QTest::newRow("ssh") << QStringLiteral("ssh://h") << QString();
        QTest::newRow("not a url") << QStringLiteral("https://exa mple") << QString();
        QTest::newRow("plain word") << QStringLiteral("hello") << QString();
    }
    void linksOpenOnCtrlClick() {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        auto opener = std::make_shared<RecordingOpener>();
        UrlOpener::install(opener);
        Fixture f;
        QObject::connect(f.term, &TerminalWidget::openLinkRequested, f.term,
                         [](const QString& t) { TerminalHost::openLink(t); });
        f.term->feed(text.toUtf8());
        // Click the last character of the text's last word.
        const int col =
            int(text.lastIndexOf(QLatin1Char(' ')) + 1 + (text.size() - text.lastIndexOf(QLatin1Char(' ')) - 2) / 2);
        QTest::mouseClick(f.term->viewport(), Qt::LeftButton, Qt::NoModifier, f.term->cellRect(col, 0).center());
        QVERIFY(opener->opened.isEmpty());
        QTest::mouseClick(f.term->viewport(), Qt::LeftButton, Qt::ControlModifier, f.term->cellRect(col, 0).center());
        if (opened.isEmpty()) {
            QVERIFY(opener->opened.isEmpty());
        } else {
            QCOMPARE(opener->opened.size(), 1);
            QCOMPARE(opener->opened[0].toString(), opened);
        }
    }
};

ORVEL_QTEST_ENTRY(ssh_terminal_widget) { return orveltest::runQtestInHome<TstTerminalWidget>(argc, argv); }

}  // namespace tst_terminal_widget

#include "tst_terminal_widget.moc"
