// Terminal throughput: feeds a fixed 50 MB text file to a shown 120x40 terminal at 13 pt in
// 64 KiB chunks through the session model's output hook, lets the event loop paint at its own
// pace, and stops when every byte is parsed and the last frame painted. Prints MB/s.
//
//   terminal_throughput [--write-only] [file]
// The file is written once (when missing or of another size) and reused.

#include "library/Connection.h"
#include "ssh/SSHTerminalModel.h"
#include "ssh/ui/TerminalHost.h"
#include "ssh/ui/TerminalWidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTimer>
#include <QUuid>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

constexpr qint64 fileBytes = 50LL * 1000 * 1000;
constexpr qint64 chunkBytes = 64 * 1024;

// Lines of 60-140 printable characters; one in ten changes colours, one in fifty carries
// UTF-8 ("é", "漢").
bool writeInput(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<int> length(60, 140);
    std::uniform_int_distribution<int> printable(0x21, 0x7e);
    std::uniform_int_distribution<int> colour(0, 255);
    QByteArray out;
    out.reserve(int(fileBytes) + 1024);
    qint64 line = 0;
    while (out.size() < fileBytes) {
        const int n = length(rng);
        QByteArray text;
        for (int i = 0; i < n; ++i) text += (i % 9 == 8) ? ' ' : char(printable(rng));
        if (line % 50 == 7) text.replace(10, 4, QByteArray("é漢"));
        if (line % 10 == 3) {
            text.insert(20, "\x1b[0m");
            text.prepend("\x1b[38;5;" + QByteArray::number(colour(rng)) + "m\x1b[1m");
        }
        out += text;
        out += "\r\n";
        ++line;
    }
    out.truncate(int(fileBytes));
    return f.write(out) == out.size();
}

}  // namespace

int main(int argc, char** argv) {
    // Writing the file needs no display.
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const bool writeOnly = args.removeAll(QStringLiteral("--write-only")) > 0;
    const QString path = args.isEmpty() ? QDir::temp().filePath(QStringLiteral("orvel-terminal-throughput.txt")) : args[0];
    if (QFileInfo(path).size() != fileBytes && !writeInput(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    if (writeOnly) return 0;
    QApplication app(argc, argv);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray data = in.readAll();

    Connection connection(QUuid::createUuid(), QStringLiteral("bench"), QString(), ConnectionKind::ssh, false, QString(),
                          nullptr, nullptr);
    SSHTerminalModel model(&connection);
    TerminalHost host(&model);
    TerminalWidget* term = host.terminal();
    QFont font = term->terminalFont();
    font.setPointSizeF(13);
    term->setTerminalFont(font);
    host.resize(900, 700);
    host.show();
    // Fit the terminal to 120 x 40 cells.
    for (int i = 0; i < 5 && (term->columns() != 120 || term->rows() != 40); ++i) {
        QApplication::processEvents();
        const QSizeF cell = term->cellSize();
        const int w = int(std::ceil(120 * cell.width())) + 1;
        const int h = 40 * int(cell.height()) + 1;
        host.resize(host.width() + w - term->viewport()->width(), host.height() + h - term->viewport()->height());
        QApplication::processEvents();
    }
    if (term->columns() != 120 || term->rows() != 40) {
        std::fprintf(stderr, "terminal is %dx%d, not 120x40\n", term->columns(), term->rows());
        return 1;
    }

    QElapsedTimer clock;
    qint64 offset = 0;
    quint64 framesAtStart = term->framesPainted();
    QTimer pump;
    pump.setInterval(0);
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (offset < data.size()) {
            const QByteArray chunk = data.mid(offset, chunkBytes);
            offset += chunk.size();
            model.onOutput(chunk);
            return;
        }
        if (!term->hasPendingPaint()) {
            pump.stop();
            app.quit();
        }
    });
    clock.start();
    pump.start();
    app.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double mb = data.size() / 1e6;
    std::printf("terminal_throughput: %.1f MB in %.2f s, %llu frames: %.2f MB/s\n", mb, seconds,
                static_cast<unsigned long long>(term->framesPainted() - framesAtStart), mb / seconds);
    return 0;
}
