// Terminal throughput over a fixed 50 MB text file, in a shown 120x40 terminal at 13 pt, three ways:
//   ssh:       end to end: a terminal tab's session model and view over a real core shell signed in
//              to an SSH server, whose shell runs `exec cat <file>`; ends when the shell has ended
//              and the last byte is drawn (terminal_reference.sh times the process against kitty
//              and xterm running `ssh ... cat <file>`);
//   read loop: as an SSH tab gets it: the session model's read loop polls a stand-in core that
//              serves the file as the real one serves a shell (bounded raw reads), and the
//              terminal draws at its own pace;
//   one feed:  the whole file handed to the terminal in one call, parsed a slice per turn.
// Each stops when every byte is parsed and the last frame painted, and prints MB/s.
//
//   terminal_throughput [--write-only | --read-loop] [file]
//   terminal_throughput --ssh <host> <port> <user> <key file> <host key pin> <remote file>
//   terminal_throughput --start-only
// --ssh shows the tab's view as the app builds it (SSHTerminalView); --start-only starts the same
// view, paints it once and ends, the start that terminal_reference.sh takes off the ssh run.
// --read-loop runs only the second. The file is written once (when missing or of another size)
// and reused.

#include "BenchHome.h"
#include "library/records/Connection.h"
#include "qx.h"
#include "ssh/SSHTerminalModel.h"
#include "ssh/ui/SSHTerminalView.h"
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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <cstdio>
#include <random>

namespace {

constexpr qint64 fileBytes = 50LL * 1000 * 1000;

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

// A terminal tab's view of the model, fitted to 120 x 40 cells and shown.
bool fitTerminal(QWidget& host, TerminalWidget* term) {
    QFont font = term->terminalFont();
    font.setPointSizeF(13);
    term->setTerminalFont(font);
    host.resize(900, 700);
    host.show();
    for (int i = 0; i < 5 && (term->columns() != 120 || term->rows() != 40); ++i) {
        QApplication::processEvents();
        const QSizeF cell = term->cellSize();
        const int w = int(std::ceil(120 * cell.width())) + 1;
        const int h = 40 * int(cell.height()) + 1;
        host.resize(host.width() + w - term->viewport()->width(), host.height() + h - term->viewport()->height());
        QApplication::processEvents();
    }
    if (term->columns() == 120 && term->rows() == 40) return true;
    std::fprintf(stderr, "terminal is %dx%d, not 120x40\n", term->columns(), term->rows());
    return false;
}

char* copied(const QByteArray& text) { return ::strdup(text.constData()); }

// A core whose one shell prints the file and ends, read as the real core's shell is read.
SSHTerminalModel::CoreFunctions fileShell(const QByteArray& data) {
    auto offset = std::make_shared<std::atomic<qint64>>(0);
    SSHTerminalModel::CoreFunctions core;
    core.open = [](const char*, const char*, const char*, const char*, const char*, const char*, int32_t, int32_t,
                   int32_t, int32_t, int32_t) { return copied(R"({"ok":true,"handle":1})"); };
    core.read = [data, offset](int64_t, char* buffer, int64_t capacity, int64_t* length) {
        const qint64 at = offset->load();
        const qint64 n = std::min<qint64>(std::max<int64_t>(capacity, 0), data.size() - at);
        offset->store(at + n);
        std::memcpy(buffer, data.constData() + at, size_t(n));
        *length = n;
        return copied(at + n == data.size() ? R"({"ok":true,"closed":true})" : R"({"ok":true})");
    };
    core.write = [](int64_t, const char*) { return copied(R"({"ok":true})"); };
    core.resize = [](int64_t, int32_t, int32_t) {};
    core.close = [](int64_t) {};
    return core;
}

// The real core's shell functions, signing in with the key file's text and the pin whatever the
// connection's credential and known hosts say.
SSHTerminalModel::CoreFunctions realShell(const QByteArray& key, const QByteArray& pin) {
    SSHTerminalModel::CoreFunctions core;
    core.open = [key, pin](const char* host, const char* user, const char*, const char*, const char*, const char*,
                           int32_t port, int32_t cols, int32_t rows, int32_t timeout, int32_t unused) {
        return QXSSHShellOpen(host, user, "", key.constData(), "", pin.constData(), port, cols, rows, timeout, unused);
    };
    core.read = QXSSHShellReadInto;
    core.write = QXSSHShellWrite;
    core.resize = QXSSHShellResize;
    core.close = QXSSHShellClose;
    return core;
}

// Runs the event loop until the condition holds (checked after every turn); the seconds taken.
template <typename Done>
double runUntil(QApplication& app, Done done) {
    QElapsedTimer clock;
    QTimer check;
    check.setInterval(0);
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done()) {
            check.stop();
            app.quit();
        }
    });
    clock.start();
    check.start();
    app.exec();
    return clock.nsecsElapsed() / 1e9;
}

void report(const char* how, const QByteArray& data, double seconds, quint64 frames) {
    const double mb = data.size() / 1e6;
    std::printf("terminal_throughput (%s): %.1f MB in %.2f s, %llu frames: %.2f MB/s\n", how, mb, seconds,
                static_cast<unsigned long long>(frames), mb / seconds);
}

int runOverSsh(int argc, char** argv, const QStringList& args) {
    QFile keyFile(args[3]);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[3]));
        return 2;
    }
    const QByteArray key = keyFile.readAll();
    QApplication app(argc, argv);
    SSHTerminalModel::setCoreFunctions(realShell(key, args[4].toUtf8()));
    Connection connection(QUuid::createUuid(), QStringLiteral("bench"), QString(), ConnectionKind::ssh, false,
                          QString(), nullptr, nullptr);
    ConnectionFields fields = connection.fields();
    // No credential: the user comes with the host.
    fields.host = args[2] + QLatin1Char('@') + args[0];
    fields.port = args[1].toInt();
    fields.pinnedCertSHA256 = QString(64, u'0');
    // Typed into the shell once it is open, as a person's startup command is; the shell ends with it.
    fields.startupCommand = QStringLiteral("exec cat '%1'").arg(args[5]);
    connection.setFields(fields);
    SSHTerminalModel model(&connection);
    // The tab's view as the app builds it: overlay, status bar and the terminal host inside.
    SSHTerminalView view(&model);
    TerminalWidget* term = view.host()->terminal();
    qint64 drawn = 0;
    QObject::connect(term, &TerminalWidget::drawn, [&](qint64 bytes) { drawn += bytes; });
    if (!fitTerminal(view, term)) return 2;
    model.startIfNeeded();
    const double seconds = runUntil(app, [&] {
        return model.phase().kind == SSHTerminalModel::PhaseKind::ended && term->pendingInput() == 0 &&
               !term->hasPendingPaint();
    });
    if (model.phase().message) {
        std::fprintf(stderr, "the session ended: %s\n", qPrintable(*model.phase().message));
        return 2;
    }
    // The file's bytes, with the terminal's CR before each LF, and the prompt: less is a short run.
    const qint64 atLeast = fileBytes;
    if (drawn < atLeast) {
        std::fprintf(stderr, "only %lld bytes were drawn, the file has %lld\n", static_cast<long long>(drawn),
                     static_cast<long long>(atLeast));
        return 2;
    }
    std::printf("terminal_throughput (ssh): %.1f MB drawn in %.2f s\n", drawn / 1e6, seconds);
    return 0;
}

// The start alone, which terminal_reference.sh takes off the timed runs: the process up to the
// tab's view shown at 120x40 and painted once, then its end; no session is started.
int runStartOnly(int argc, char** argv) {
    QApplication app(argc, argv);
    Connection connection(QUuid::createUuid(), QStringLiteral("bench"), QString(), ConnectionKind::ssh, false,
                          QString(), nullptr, nullptr);
    SSHTerminalModel model(&connection);
    SSHTerminalView view(&model);
    TerminalWidget* term = view.host()->terminal();
    if (!fitTerminal(view, term)) return 2;
    QElapsedTimer clock;
    clock.start();
    while (term->framesPainted() == 0 && clock.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return term->framesPainted() > 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The app's own folders in a temporary one, never the person's: the session's sign-in reads
    // known_hosts and writes the connection log.
    const bench::PrivateHome home;
    // Writing the file needs no display.
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const bool writeOnly = args.removeAll(QStringLiteral("--write-only")) > 0;
    const bool readLoopOnly = args.removeAll(QStringLiteral("--read-loop")) > 0;
    if (args.removeAll(QStringLiteral("--start-only")) > 0) return runStartOnly(argc, argv);
    if (args.removeAll(QStringLiteral("--ssh")) > 0) {
        if (args.size() != 6) {
            std::fprintf(stderr, "--ssh <host> <port> <user> <key file> <host key pin> <remote file>\n");
            return 2;
        }
        return runOverSsh(argc, argv, args);
    }
    const QString path =
        args.isEmpty() ? QDir::temp().filePath(QStringLiteral("orvel-terminal-throughput.txt")) : args[0];
    if (QFileInfo(path).size() != fileBytes && !writeInput(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    if (writeOnly) return 0;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 1;
    }
    const QByteArray data = in.readAll();
    QApplication app(argc, argv);

    {
        SSHTerminalModel::setCoreFunctions(fileShell(data));
        Connection connection(QUuid::createUuid(), QStringLiteral("bench"), QString(), ConnectionKind::ssh, false,
                              QString(), nullptr, nullptr);
        ConnectionFields fields = connection.fields();
        fields.host = QStringLiteral("127.0.0.1");
        fields.pinnedCertSHA256 = QString(64, u'0');
        connection.setFields(fields);
        SSHTerminalModel model(&connection);
        TerminalHost host(&model);
        TerminalWidget* term = host.terminal();
        if (!fitTerminal(host, term)) return 1;
        const quint64 framesAtStart = term->framesPainted();
        model.startIfNeeded();
        const double seconds = runUntil(app, [&] {
            return model.phase().kind == SSHTerminalModel::PhaseKind::ended && term->pendingInput() == 0 &&
                   !term->hasPendingPaint();
        });
        if (model.phase().message) {
            std::fprintf(stderr, "the session ended: %s\n", qPrintable(*model.phase().message));
            return 1;
        }
        report("read loop", data, seconds, term->framesPainted() - framesAtStart);
        SSHTerminalModel::setCoreFunctions(std::nullopt);
    }
    if (readLoopOnly) return 0;

    Connection connection(QUuid::createUuid(), QStringLiteral("bench"), QString(), ConnectionKind::ssh, false,
                          QString(), nullptr, nullptr);
    SSHTerminalModel model(&connection);
    TerminalHost host(&model);
    TerminalWidget* term = host.terminal();
    if (!fitTerminal(host, term)) return 1;
    const quint64 framesAtStart = term->framesPainted();
    bool fed = false;
    const double seconds = runUntil(app, [&] {
        if (!fed) {
            fed = true;
            term->feed(data);
        }
        return term->pendingInput() == 0 && !term->hasPendingPaint();
    });
    report("one feed", data, seconds, term->framesPainted() - framesAtStart);
    return 0;
}
