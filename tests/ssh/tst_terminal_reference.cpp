// The terminal's screen against tmux's on the same bytes: generated streams of the classic test
// screens' sequences (cursor movement, scrolling regions, origin mode, insert and delete, erase,
// save and restore of the cursor with line drawing, wide and combining characters) are fed to
// the widget offscreen and to a tmux pane, both 80x24; `capture-pane -p -e` gives tmux's cells
// (line drawing marked by SO and SI), and every row must read the same. A difference fails
// with the input printed. Floods of long, coloured and wrapping lines with characters of every
// UTF-8 length are also fed cut at every byte and at random places, and the scroll-back must read
// as tmux's history does.
#include "ssh/ui/TerminalWidget.h"
#include "support/TestEnv.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <cmath>
#include <memory>
#include <random>

#include "support/QtestEntry.h"

namespace tst_terminal_reference {

namespace {

constexpr int waitMs = 20000;
constexpr int cols = 80;
constexpr int rows = 24;

// The DEC special graphics the generator draws with, as the widget shows them.
QChar lineDrawing(char c) {
    switch (c) {
    case 'j':
        return QChar(0x2518);
    case 'k':
        return QChar(0x2510);
    case 'l':
        return QChar(0x250C);
    case 'm':
        return QChar(0x2514);
    case 'n':
        return QChar(0x253C);
    case 'q':
        return QChar(0x2500);
    case 't':
        return QChar(0x251C);
    case 'u':
        return QChar(0x2524);
    case 'v':
        return QChar(0x2534);
    case 'w':
        return QChar(0x252C);
    case 'x':
        return QChar(0x2502);
    case 'y':
        return QChar(0x2264);
    case 'z':
        return QChar(0x2265);
    default:
        return QChar::fromLatin1(c);
    }
}

// One captured tmux row as text: SGR sequences dropped, SO to SI spans read as line drawing
// (a span may begin on an earlier row: `drawing` carries it), trailing blanks removed.
QString tmuxRow(const QByteArray& line, bool& drawing) {
    QByteArray plain;
    QString out;
    auto flush = [&] {
        const QString text = QString::fromUtf8(plain);
        for (const QChar c : text) out += drawing && c.unicode() < 0x80 ? lineDrawing(char(c.unicode())) : c;
        plain.clear();
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
            i += 2;
            while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7e)) ++i;
            continue;
        }
        if (c == '\x0e' || c == '\x0f') {
            flush();
            drawing = c == '\x0e';
            continue;
        }
        plain += c;
    }
    flush();
    while (out.endsWith(u' ')) out.chop(1);
    return out;
}

QString printable(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\x1b')
            out += QStringLiteral("\\e");
        else if (u < 0x20 || u == 0x7f)
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += QChar::fromLatin1(c);
    }
    return out;
}

// A stream of the classic screens' sequences, from a seed.
QByteArray generate(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto num = [](int n) { return QByteArray::number(n); };
    static const char* const words[] = {"alpha", "beta", "gamma", "delta", "x", "0123456789"};
    static const char drawing[] = "jklmnqtuvwxyz";
    QByteArray out;
    // A screen full of text first, so that moves, inserts and deletes show.
    for (int r = 1; r <= rows; ++r)
        out += "\x1b[" + num(r) + ";1H" + "row" + num(r) + " " + QByteArray(pick(5, 60), char('a' + r % 26));
    bool origin = false;
    // Insert and delete of lines and characters with the cursor outside the scrolling region
    // differ between terminals (tmux acts on them, the emulator does not): they are sent only
    // while the region is the whole screen.
    bool region = false;
    for (int step = 0; step < 40; ++step) {
        switch (pick(0, 17)) {
        case 0:
            out += "\x1b[" + num(pick(1, rows)) + ";" + num(pick(1, cols)) + "H";
            break;
        case 1:
            out += "\x1b[" + num(pick(1, 5)) + QByteArray(1, "ABCD"[pick(0, 3)]);
            break;
        case 2:
            out += words[pick(0, 5)];
            break;
        case 3: {
            const int top = pick(1, rows - 2);
            // Setting the region homes the cursor; tmux homes it to the screen's corner even in
            // origin mode, so an explicit home (the same in both) follows.
            out += "\x1b[" + num(top) + ";" + num(pick(top + 1, rows)) + "r\x1b[H";
            region = true;
            break;
        }
        case 4:
            out += "\x1b[r\x1b[H";
            region = false;
            break;
        case 5:
            origin = !origin;
            out += origin ? "\x1b[?6h" : "\x1b[?6l";
            break;
        case 6:
            out += QByteArray(pick(1, 4), '\n');
            break;
        case 7:
            out += "\x1bM";
            break;  // reverse index
        case 8:
            if (!region) out += "\x1b[" + num(pick(1, 3)) + QByteArray(1, "LM"[pick(0, 1)]);
            break;
        case 9:
            out += "\x1b[" + num(pick(1, 6)) + QByteArray(1, "@PX"[region ? 2 : pick(0, 2)]);
            break;
        case 10:
            out += "\x1b[" + num(pick(0, 2)) + QByteArray(1, "JK"[pick(0, 1)]);
            break;
        case 11: {
            // Line drawing saved with the cursor, the set changed, the cursor restored.
            out += "\x1b(0\x1b"
                   "7\x1b(B" +
                   QByteArray(words[pick(0, 5)]) +
                   "\x1b"
                   "8";
            for (int i = pick(2, 8); i > 0; --i) out += drawing[pick(0, 12)];
            out += "\x1b(B";
            break;
        }
        case 12: {
            // G1 line drawing shifted in, saved, shifted out, restored.
            out += "\x1b)0\x0e\x1b"
                   "7\x0f\x1b"
                   "8";
            for (int i = pick(2, 6); i > 0; --i) out += drawing[pick(0, 12)];
            out += "\x0f";
            break;
        }
        case 13:
            out += "\x1b[" + num(pick(1, 5)) + "G";
            break;
        case 14:
            out += "e\xcc\x81"
                   "a\xcc\x88";
            break;  // e and a with combining marks
        case 15:
            out += "\r";
            break;
        case 16:
            out += "\t" + QByteArray(words[pick(0, 5)]);
            break;
        case 17:
            // SCO's save and restore of the position.
            out += "\x1b[s\x1b[" + num(pick(1, rows)) + ";" + num(pick(1, cols)) + "H" + words[pick(0, 5)] + "\x1b[u" +
                   words[pick(0, 5)];
            break;
        }
    }
    // Wide characters last, on a row of their own, where no later move lands on half of one
    // (terminals differ on what writing over half a wide character leaves).
    out += "\x1b[r\x1b[?6l\x1b[" + num(pick(1, rows)) + ";" + num(pick(1, 40)) + "H\x1b[K";
    for (int i = pick(1, 6); i > 0; --i) out += i % 2 ? "\xe6\xbc\xa2\xe5\xad\x97" : "e\xcc\x81x";
    return out;
}

// A stream of what could stall an emulator: repeats after characters, marks, controls and
// nothing; huge repeat counts; control sequences with parameters far past the screen; text
// between them so that every edit shows.
// A repeat that reaches the end of the row ends with a carriage return: the emulator keeps a
// pending wrap through an erase, where xterm and tmux drop it.
QByteArray generateHostile(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto num = [](qint64 n) { return QByteArray::number(n); };
    static const char* const huge[] = {"99999999", "65535", "65536", "2147483647", "0", ""};
    // Not insert (@): tmux inserts nothing when the count reaches the end of the row, where
    // xterm clears the rest of it.
    static const char* const finals[] = {"L", "M", "P", "X", "S", "T", "G", "d", "I",
                                         "Z", "E", "F", "K", "J", "A", "B", "C", "D"};
    QByteArray out;
    for (int r = 1; r <= rows; ++r)
        out += "\x1b[" + num(r) + ";1H" + "line" + num(r) + QByteArray(pick(5, 70), char('a' + r % 26));
    for (int step = 0; step < 60; ++step) {
        switch (pick(0, 9)) {
        case 0:
            out += QByteArray(1, char('a' + pick(0, 25))) + "\x1b[" + num(pick(0, 120)) + "b\r";
            break;
        case 1:
            // A lone mark, or a mark after a character, then a repeat. Placed first: the emulator
            // wraps before a lone mark while a wrap is pending, where xterm adds it to the cell.
            out += "\x1b[" + num(pick(1, rows)) + ";" + num(pick(1, cols)) + "H" +
                   (pick(0, 1) ? QByteArray("\xcc\x81") : QByteArray("o\xcc\x88")) + "\x1b[" + num(pick(0, 65535)) +
                   "b\r";
            break;
        case 2:
            // A repeat after a move, a colour or nothing to repeat.
            out += QByteArray(1, char('A' + pick(0, 25))) + (pick(0, 1) ? "\x1b[1m" : "\x1b[C") + "\x1b[" +
                   num(pick(1, 9)) + "b\x1b[m\r";
            break;
        case 3:
            out += QByteArray("x\x1b[") + huge[pick(0, 1)] + "b\r";
            break;
        case 4: {
            const char* n = huge[pick(0, 5)];
            out += QByteArray("\x1b[") + n + finals[pick(0, int(std::size(finals)) - 1)];
            break;
        }
        case 5:
            out += QByteArray("\x1b[") + huge[pick(0, 5)] + ";" + huge[pick(0, 5)] + "H";
            break;
        case 6:
            out += "\x1b[" + num(pick(1, rows)) + ";" + num(pick(1, cols)) + "H";
            break;
        case 7:
            out += QByteArray("word") + num(step);
            break;
        case 8:
            out += "\r\n";
            break;
        case 9:
            out += QByteArray("\x1b[") + huge[pick(0, 1)] + ";" + huge[pick(0, 1)] + "r\x1b[r\x1b[H";
            break;
        }
    }
    return out;
}

// Lines of words, colours and characters of every UTF-8 length (a wide one among them, and a
// combining mark), most shorter than the row, some wrapping over many rows and a few thousands of
// columns long; every line ends with CR LF, so the screen scrolls into the scroll-back. No tabs:
// near a row's end the emulator and tmux stop them at different places.
QByteArray generateFlood(unsigned seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    static const QByteArray words[] = {
        QByteArray("word"),
        QByteArray("0123456789"),
        QByteArray(" "),
        QByteArray("\xc3\xa9"),          // two bytes
        QByteArray("\xe6\xbc\xa2"),      // three bytes, two columns
        QByteArray("\xf0\xa0\x80\x8b"),  // four bytes, two columns
        QByteArray("\xe2\x82\xac"),      // three bytes, one column
        QByteArray("e\xcc\x81"),         // a combining mark
        QByteArray("~!{}"),
    };
    QByteArray out;
    const int lines = pick(150, 250);
    for (int line = 0; line < lines; ++line) {
        const int shape = pick(0, 19);
        const int length = shape == 0 ? pick(2000, 4000) : shape < 4 ? pick(81, 400) : pick(0, 79);
        int written = 0;
        while (written < length) {
            switch (pick(0, 9)) {
            case 0:
                out += "\x1b[38;5;" + QByteArray::number(pick(0, 255)) + "m";
                break;
            case 1:
                out += pick(0, 1) ? "\x1b[1m" : "\x1b[0m";
                break;
            case 2:
                out += "\x1b[48;2;" + QByteArray::number(pick(0, 255)) + ";" + QByteArray::number(pick(0, 255)) + ";" +
                       QByteArray::number(pick(0, 255)) + "m";
                break;
            default: {
                const QByteArray& w = words[pick(0, int(std::size(words)) - 1)];
                out += w;
                written += int(w.size());
                break;
            }
            }
        }
        out += "\x1b[0m\r\n";
    }
    out += "end of the flood";
    return out;
}

// How a stream reaches the terminal: whole, a byte at a time (every sequence and character cut at
// every place), or in pieces of random lengths.
enum class Cuts { none, everyByte, random };

void feedCut(TerminalWidget* term, const QByteArray& bytes, Cuts cuts, unsigned seed) {
    if (cuts == Cuts::none) {
        term->feed(bytes);
        return;
    }
    std::mt19937 rng(seed);
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype n = cuts == Cuts::everyByte ? 1 : std::uniform_int_distribution<qsizetype>(1, 300)(rng);
        term->feed(bytes.mid(at, n));
        at += n;
    }
}

}  // namespace

class TstTerminalReference : public QObject {
    Q_OBJECT

    QString tmux_;
    QTemporaryDir dir_;

    // tmux's rows after the bytes, from a server of its own; with `history`, its scroll-back's
    // rows before them.
    QStringList tmuxScreen(const QByteArray& bytes, int n, bool history = false) {
        const QString input = dir_.filePath(QStringLiteral("input-%1").arg(n));
        {
            QFile f(input);
            if (!f.open(QIODevice::WriteOnly)) return {};
            f.write(bytes);
        }
        const QString socket = dir_.filePath(QStringLiteral("tmux-%1").arg(n));
        auto run = [&](const QStringList& args, QByteArray* out = nullptr) {
            QProcess p;
            p.start(tmux_,
                    QStringList{QStringLiteral("-S"), socket, QStringLiteral("-f"), QStringLiteral("/dev/null")} +
                        args);
            if (!p.waitForFinished(waitMs)) {
                p.kill();
                p.waitForFinished();
                return false;
            }
            if (out) *out = p.readAllStandardOutput();
            return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        const QString command =
            QStringLiteral("stty raw -echo; cat '%1'; tmux -S '%2' wait-for -S fed; exec sleep 60").arg(input, socket);
        QStringList screen;
        if (run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-s"), QStringLiteral("t"),
                 QStringLiteral("-x"), QString::number(cols), QStringLiteral("-y"), QString::number(rows), command}) &&
            run({QStringLiteral("wait-for"), QStringLiteral("fed")})) {
            QByteArray captured;
            QStringList capture{QStringLiteral("capture-pane"), QStringLiteral("-p"), QStringLiteral("-e"),
                                QStringLiteral("-t"), QStringLiteral("t")};
            if (history) capture << QStringLiteral("-S") << QStringLiteral("-");
            if (run(capture, &captured)) {
                QList<QByteArray> lines = captured.split('\n');
                if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
                bool drawing = false;
                for (const QByteArray& line : lines) screen.append(tmuxRow(line, drawing));
            }
        }
        run({QStringLiteral("kill-server")});
        return screen;
    }

    // The window resized so that its terminal is c x r.
    static bool fit(QWidget& window, TerminalWidget* term, int c, int r) {
        const QSizeF cell = term->cellSize();
        const int w = int(std::ceil(c * cell.width())) + 1;
        const int h = r * int(cell.height()) + 1;
        window.resize(window.width() + w - term->viewport()->width(), window.height() + h - term->viewport()->height());
        return QTest::qWaitFor([&] { return term->columns() == c && term->rows() == r; }, waitMs);
    }

    // A shown 80x24 terminal in `window`.
    static TerminalWidget* shownTerminal(QWidget& window) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* term = new TerminalWidget;
        layout->addWidget(term);
        QObject::connect(term, &TerminalWidget::sendRequested, term, [](const QByteArray&) {});
        window.resize(900, 600);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window) || !fit(window, term, cols, rows)) return nullptr;
        return term;
    }

    // Every line the terminal holds: the scroll-back, then the screen.
    static QStringList allLines(const TerminalWidget* term) {
        QStringList lines;
        const qint64 end = term->firstLineNumber() + term->scrollbackCount() + term->rows();
        for (qint64 line = term->firstLineNumber(); line < end; ++line) lines.append(term->lineText(line));
        return lines;
    }

    // Every generated stream's screen against tmux's, fed cut as `cuts` says; with `history`,
    // each stream goes to a new terminal and its scroll-back must be tmux's history. `first`
    // numbers the tmux servers.
    void matchTmux(QByteArray (*generator)(unsigned), unsigned seeds, int first, Cuts cuts = Cuts::none,
                   bool history = false) {
        auto window = std::make_unique<QWidget>();
        TerminalWidget* term = shownTerminal(*window);
        QVERIFY(term);

        for (unsigned seed = 1; seed <= seeds; ++seed) {
            const QByteArray bytes = generator(seed);
            if (history && seed > 1) {
                window = std::make_unique<QWidget>();
                term = shownTerminal(*window);
                QVERIFY(term);
            }
            // A full reset between cases: the same start as the fresh tmux pane.
            term->feed("\x1b"
                       "c");
            feedCut(term, bytes, cuts, seed);
            QVERIFY(QTest::qWaitFor([&] { return term->pendingInput() == 0; }, waitMs));
            if (history) {
                const QStringList reference = tmuxScreen(bytes, first + int(seed), true);
                const QStringList ours = allLines(term);
                QVERIFY(reference.size() > rows);
                for (qsizetype i = 0; i < std::max(ours.size(), reference.size()); ++i) {
                    if (ours.value(i) == reference.value(i) && i < ours.size() && i < reference.size()) continue;
                    QFAIL(qPrintable(QStringLiteral("seed %1, line %2 of %3 (tmux: %4)\n ours: %5\n tmux: %6")
                                         .arg(seed)
                                         .arg(i + 1)
                                         .arg(ours.size())
                                         .arg(reference.size())
                                         .arg(ours.value(i), reference.value(i))));
                }
                continue;
            }
            const QStringList reference = tmuxScreen(bytes, first + int(seed));
            QCOMPARE(reference.size(), rows);
            for (int r = 0; r < rows; ++r) {
                if (term->screenText(r) == reference[r]) continue;
                // With ORVEL_TERMINAL_BISECT=<file>: the shortest prefix, cut before an ESC, whose
                // screens differ, is reported and written to the file.
                if (qEnvironmentVariableIsSet("ORVEL_TERMINAL_BISECT")) {
                    int n = first + 1000;
                    for (qsizetype cut = 1; cut <= bytes.size(); ++cut) {
                        if (cut < bytes.size() && bytes[cut] != '\x1b') continue;
                        const QByteArray part = bytes.left(cut);
                        term->feed("\x1b"
                                   "c");
                        term->feed(part);
                        QVERIFY(QTest::qWaitFor([&] { return term->pendingInput() == 0; }, waitMs));
                        const QStringList ref = tmuxScreen(part, n++);
                        for (int k = 0; k < rows; ++k)
                            if (term->screenText(k) != ref.value(k)) {
                                if (QFile dump(qEnvironmentVariable("ORVEL_TERMINAL_BISECT"));
                                    dump.open(QIODevice::WriteOnly))
                                    dump.write(part);
                                QFAIL(qPrintable(
                                    QStringLiteral("first at %1, row %2\n ours: %3\n tmux: %4\ntail: %5")
                                        .arg(cut)
                                        .arg(k + 1)
                                        .arg(term->screenText(k), ref.value(k), printable(part.right(120)))));
                            }
                    }
                }
                QFAIL(qPrintable(QStringLiteral("seed %1, row %2\n ours: %3\n tmux: %4\ninput: %5")
                                     .arg(seed)
                                     .arg(r + 1)
                                     .arg(term->screenText(r), reference[r], printable(bytes))));
            }
        }
    }

private Q_SLOTS:
    void initTestCase() {
        tmux_ = QStandardPaths::findExecutable(QStringLiteral("tmux"));
        QVERIFY2(!tmux_.isEmpty(), "tmux is not installed");
        QVERIFY(dir_.isValid());
    }

    void screensMatchTmux() { matchTmux(&generate, 40, 0); }

    // Repeats, marks and huge parameters: every stream comes back, with tmux's screen.
    void hostileStreamsMatchTmux() { matchTmux(&generateHostile, 40, 100000); }

    // The classic screens and the hostile streams cut at every byte and at random places: each
    // sequence and character split between two feeds leaves tmux's screen.
    void cutStreamsMatchTmux() {
        matchTmux(&generate, 10, 200000, Cuts::everyByte);
        matchTmux(&generateHostile, 10, 300000, Cuts::everyByte);
        matchTmux(&generate, 20, 400000, Cuts::random);
    }

    // Floods of long, wrapping, coloured lines, whole and cut: the screen and every line of the
    // scroll-back read as tmux's.
    void floodsAndTheirScrollbackMatchTmux() {
        matchTmux(&generateFlood, 6, 500000, Cuts::none, true);
        matchTmux(&generateFlood, 3, 600000, Cuts::everyByte, true);
        matchTmux(&generateFlood, 6, 700000, Cuts::random, true);
    }

    // A flood with resizes between its pieces, fed whole, cut at every byte and at random places:
    // the same screen and scroll-back each time (tmux reflows on a resize, so the terminal fed
    // whole is the reference here).
    void floodWithResizesReadsTheSameHoweverCut() {
        const QByteArray bytes = generateFlood(77) + generateFlood(78);
        static const QSize sizes[] = {{80, 24}, {37, 9}, {132, 50}, {20, 30}, {81, 24}, {80, 24}};
        const qsizetype piece = bytes.size() / qsizetype(std::size(sizes)) + 1;
        QStringList whole;
        for (const Cuts cuts : {Cuts::none, Cuts::everyByte, Cuts::random}) {
            QWidget window;
            TerminalWidget* term = shownTerminal(window);
            QVERIFY(term);
            for (size_t k = 0; k < std::size(sizes); ++k) {
                QVERIFY(fit(window, term, sizes[k].width(), sizes[k].height()));
                feedCut(term, bytes.mid(qsizetype(k) * piece, piece), cuts, unsigned(k + 1));
                QVERIFY(QTest::qWaitFor([&] { return term->pendingInput() == 0; }, waitMs));
            }
            const QStringList lines = allLines(term);
            QVERIFY(lines.size() > 200);
            QVERIFY(lines.contains(QStringLiteral("end of the flood")));
            if (cuts == Cuts::none) {
                whole = lines;
                continue;
            }
            for (qsizetype i = 0; i < std::max(lines.size(), whole.size()); ++i)
                if (i >= lines.size() || i >= whole.size() || lines[i] != whole[i])
                    QFAIL(qPrintable(QStringLiteral("cut %1, line %2 of %3 (whole: %4)\n cut:   %5\n whole: %6")
                                         .arg(int(cuts))
                                         .arg(i + 1)
                                         .arg(lines.size())
                                         .arg(whole.size())
                                         .arg(lines.value(i), whole.value(i))));
        }
    }
};

ORVEL_QTEST_ENTRY(ssh_terminal_reference) { return orveltest::runQtestInHome<TstTerminalReference>(argc, argv); }

}  // namespace tst_terminal_reference

#include "tst_terminal_reference.moc"
