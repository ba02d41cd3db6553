// The highlighter's engine on large files against a reference highlighter: a 10 MB C file, a
// 10 MB Python file and a 2 MiB one-line JSON array. Each side runs as its own process, five
// times, alternating; wall time from fork to exit and each program's own peak RSS (see
// peak_rss.c). Its own main; run by hand (bench/highlight_reference.sh installs the reference
// first) or with every benchmark (bash scripts/bench.sh). Exits non-zero when the
// ratio (reference time / ours) is below 2 on the C or the Python file, or when our peak resident
// set is more than 1.5 times the reference's on them. Ours streams the file, as the reference does.
#include "BenchHome.h"
#include "editor/EditorPalette.h"
#include "editor/syntax/SyntaxHighlighter.h"

#include "BenchProcess.h"
#include "BenchReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr qint64 largeSize = 10'485'760;

// A UTF-8 file as a line source, read as it is asked for: each line is decoded when it is reached,
// so neither the file nor a UTF-16 copy of its text is ever held whole (as a command-line
// highlighter streams its input). Read in order, as the rebuild and the output pass read; a
// position before the current line reads again from the top.
class Utf8FileLineSource final : public TextLineSource {
public:
    explicit Utf8FileLineSource(QFile& file) : m_file(file) {
        // The length in UTF-16 units, decoded as the reads will decode it.
        for (rewind(); load(); ++m_lines) m_length += m_chunk.size();
        rewind();
    }
    bool ok() const { return m_ok; }
    qsizetype length() const override { return m_length; }
    qsizetype lineCountHint() const override { return m_lines; }
    LineRange line(qsizetype position, QStringView& text) override {
        position = std::clamp<qsizetype>(position, 0, m_length);
        if (position < m_chunkStart) rewind();
        while (position >= m_chunkStart + m_chunk.size()) {
            const qsizetype next = m_chunkStart + m_chunk.size();
            if (!load()) break;
            m_chunkStart = next;
        }
        const LineRange inner = TextLines::lineRange(m_chunk, position - m_chunkStart);
        text = QStringView(m_chunk).sliced(inner.start, inner.contentsEnd - inner.start);
        m_lastText = text;
        m_lastStart = m_chunkStart + inner.start;
        return {m_chunkStart + inner.start, m_chunkStart + inner.contentsEnd, m_chunkStart + inner.end};
    }
    // The text of the line the last call gave, and where it starts.
    QStringView lastText() const { return m_lastText; }
    qsizetype lastStart() const { return m_lastStart; }

private:
    void rewind() {
        m_ok = m_file.seek(0) && m_ok;
        m_buffer.clear();
        m_used = 0;
        m_chunkStart = 0;
        m_chunk.clear();
    }
    // Decodes the next piece of bytes, up to and with its line feed (a line feed is never inside a
    // UTF-8 sequence); false at the end of the file, the current piece left as it was.
    bool load() {
        qsizetype feed = m_buffer.indexOf('\n', m_used);
        while (feed < 0) {
            m_buffer.remove(0, m_used);
            m_used = 0;
            const qsizetype had = m_buffer.size();
            m_buffer.resize(had + readSize);
            const qint64 got = m_file.read(m_buffer.data() + had, readSize);
            m_buffer.resize(had + std::max<qint64>(got, 0));
            if (got < 0) m_ok = false;
            if (got <= 0) break;
            feed = m_buffer.indexOf('\n', had);
        }
        const qsizetype end = feed < 0 ? m_buffer.size() : feed + 1;
        if (end == m_used) return false;
        m_chunk.resize(end - m_used);  // never more units than bytes
        QChar* out = m_decoder.appendToBuffer(m_chunk.data(), QByteArrayView(m_buffer).sliced(m_used, end - m_used));
        m_chunk.truncate(out - m_chunk.constData());
        m_used = end;
        return true;
    }

    static constexpr qsizetype readSize = 1 << 16;
    QFile& m_file;
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    bool m_ok = true;
    QByteArray m_buffer;
    qsizetype m_used = 0;  // bytes of m_buffer decoded already
    qsizetype m_length = 0;
    qsizetype m_lines = 0;
    qsizetype m_chunkStart = 0;
    QString m_chunk;
    QStringView m_lastText;
    qsizetype m_lastStart = 0;
};

// The child: read, detect, rebuild the table, then every line's tokens in 24-bit colour.
int runOurs(const QString& inputPath, const QString& outputPath) {
    QFile input(inputPath);
    if (!input.open(QIODevice::ReadOnly)) return 2;
    const SyntaxLanguage language = SyntaxLanguage::detect(QFileInfo(inputPath).fileName(), inputPath,
                                                           QString::fromUtf8(input.peek(8192)).left(2048));

    SyntaxHighlighter highlighter;
    highlighter.setLanguage(language);
    Utf8FileLineSource source(input);
    highlighter.rehighlightAll(source);

    std::array<QString, tokenKindCount> openers;
    for (int raw = 0; raw < tokenKindCount; ++raw) {
        const auto colour = EditorPalette::colourOf(TokenKind(raw));
        if (!colour) continue;
        const QColor c = EditorPalette::color(*colour, EditorPalette::Appearance::light);
        openers[size_t(raw)] = QStringLiteral("\x1b[38;2;%1;%2;%3m").arg(c.red()).arg(c.green()).arg(c.blue());
    }
    const QString reset = QStringLiteral("\x1b[0m");

    QFile output(outputPath);
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    constexpr qsizetype flushAt = 1 << 18;
    QString buffer;
    buffer.reserve(flushAt + 4096);
    const auto flush = [&] {
        output.write(toUtf8.encode(buffer));
        buffer.clear();
    };
    highlighter.tokenizeLines(source, {0, std::max<qsizetype>(source.length(), 1)},
                              [&](const LineRange& range, const std::vector<SyntaxToken>& tokens) {
                                  // The line the source just gave, which the tokens lie in.
                                  const QStringView line = source.lastText();
                                  const qsizetype base = source.lastStart();
                                  const qsizetype contentsEnd = range.contentsEnd;
                                  qsizetype at = range.start;
                                  for (const SyntaxToken& token : tokens) {
                                      if (token.location > at) buffer += line.sliced(at - base, token.location - at);
                                      const QString& opener = openers[size_t(token.kind)];
                                      if (opener.isEmpty()) {
                                          buffer += line.sliced(token.location - base, token.length);
                                      } else {
                                          buffer += opener;
                                          buffer += line.sliced(token.location - base, token.length);
                                          buffer += reset;
                                      }
                                      at = token.end();
                                  }
                                  if (contentsEnd > at) buffer += line.sliced(at - base, contentsEnd - at);
                                  buffer += u'\n';
                                  if (buffer.size() > flushAt) flush();
                              });
    flush();
    return output.error() == QFileDevice::NoError && source.ok() ? 0 : 2;
}

struct Run {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
};

// Runs a program through the small peak_rss process, so its peak resident set is its own (a
// child forked from here starts with this process's high-water mark); wall time from fork to exit.
Run timeProcess(const std::vector<QByteArray>& argv) {
    std::vector<std::string> args;
    for (const QByteArray& a : argv) args.push_back(a.toStdString());
    const bench::Measured m = bench::measured(ORVEL_PEAK_RSS, args, {}, nullptr, nullptr);
    return {m.seconds, m.peakKb, m.status == 0};
}

// Concatenates the matching files under `root`, sorted by path, until `size` bytes are reached.
bool concatenate(const QString& root, const QStringList& patterns, qint64 size, const QString& outPath) {
    QStringList paths;
    QDirIterator it(root, patterns, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << it.next();
    std::sort(paths.begin(), paths.end());
    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    for (const QString& path : paths) {
        if (out.size() >= size) break;
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) continue;
        const QByteArray data = in.readAll();
        out.write(data);
        if (!data.endsWith('\n')) out.write("\n");
    }
    return out.size() >= size;
}

bool writeJson(const QString& outPath) {
    QRandomGenerator random(20261218);
    QByteArray json = "[";
    while (json.size() < 2 * 1024 * 1024) {
        if (json.size() > 1) json += ", ";
        json += "{\"id\": " + QByteArray::number(random.bounded(1000000)) + ", \"name\": \"item" +
                QByteArray::number(random.bounded(100000)) + "\", \"ok\": " + (random.bounded(2) ? "true" : "false") +
                ", \"v\": " + QByteArray::number(random.bounded(100000) / 100.0) + "}";
    }
    json += "]";
    QFile out(outPath);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(json) == json.size();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bench::PrivateHome home;
    if (argc == 4 && QByteArray(argv[1]) == "--ours")
        return runOurs(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid()) return 2;
    const QString cPath = dir.filePath(QStringLiteral("headers.c"));
    const QString pyPath = dir.filePath(QStringLiteral("library.py"));
    const QString jsonPath = dir.filePath(QStringLiteral("array.json"));
    QString pythonRoot = QStringLiteral("/usr/lib/python3.11");
    if (!QFileInfo::exists(pythonRoot)) pythonRoot = QStringLiteral("/usr/lib/python3");
    if (!concatenate(QStringLiteral("/usr/include"), {QStringLiteral("*.h")}, largeSize, cPath) ||
        !concatenate(pythonRoot, {QStringLiteral("*.py")}, largeSize, pyPath) || !writeJson(jsonPath)) {
        std::fprintf(stderr, "could not make the inputs\n");
        return 2;
    }

    const QString reference = QStandardPaths::findExecutable(QStringLiteral("kate-syntax-highlighter"));
    if (reference.isEmpty())
        std::printf("reference missing (run bench/highlight_reference.sh): ours only, no goal checked\n");

    struct Input {
        const char* name;
        QString path;
        const char* syntax;
        bool goal;
    };
    const Input inputs[] = {
        {"C", cPath, "C", true}, {"Python", pyPath, "Python", true}, {"JSON one line", jsonPath, "JSON", false}};
    const QByteArray self = QCoreApplication::applicationFilePath().toLocal8Bit();
    const QByteArray out = dir.filePath(QStringLiteral("out.txt")).toLocal8Bit();
    int failures = 0;
    for (const Input& input : inputs) {
        const QByteArray path = input.path.toLocal8Bit();
        const double megabytes = double(QFileInfo(input.path).size()) / 1e6;
        std::vector<double> ours, theirs;
        long oursPeak = 0, theirsPeak = 0;
        for (int round = 0; round < 5; ++round) {
            const Run o = timeProcess({self, "--ours", path, out});
            if (!o.ok) {
                std::printf("%s: our run failed\n", input.name);
                return 2;
            }
            ours.push_back(o.seconds);
            oursPeak = std::max(oursPeak, o.peakKiB);
            if (reference.isEmpty()) continue;
            const Run t = timeProcess({reference.toLocal8Bit(), "-f", "ansi", "-s", input.syntax, "-o", out, path});
            if (!t.ok) {
                std::printf("%s: the reference run failed\n", input.name);
                return 2;
            }
            theirs.push_back(t.seconds);
            theirsPeak = std::max(theirsPeak, t.peakKiB);
        }
        const double o = median(ours);
        std::printf("%-14s %6.1f MB  ours %7.3f s %8.1f MB/s peak %6.1f MB", input.name, megabytes, o, megabytes / o,
                    double(oursPeak) / 1024.0);
        if (!theirs.empty()) {
            const double t = median(theirs);
            const double ratio = bench::medianOf(bench::ratios(theirs, ours));  // the rounds' median
            const bool met = !input.goal || ratio >= 2.0;
            if (!met) ++failures;
            std::printf(" | reference %7.3f s %8.1f MB/s peak %6.1f MB | ratio %5.2f%s %s", t, megabytes / t,
                        double(theirsPeak) / 1024.0, ratio, input.goal ? " goal >= 2.0" : "", met ? "met" : "MISSED");
            std::printf("\n");
            // The goal is the reference's time over ours, so the row's ratios are that way round.
            bench::tableRow(
                std::string("highlight_bench 10 MB, reference time / ours, ") + input.name,
                bench::format("%.3f s, peak %.1f MB", o, double(oursPeak) / 1024.0),
                bench::format("kate-syntax-highlighter %.3f s, peak %.1f MB", t, double(theirsPeak) / 1024.0),
                bench::ratios(theirs, ours), input.goal ? "ratio >= 2.0" : "",
                input.goal ? std::optional<bool>(met) : std::nullopt);
            const double memory = theirsPeak > 0 ? double(oursPeak) / double(theirsPeak) : 0;
            const bool memoryMet = !input.goal || (memory > 0 && memory <= 1.5);
            if (!memoryMet) ++failures;
            std::printf("%-14s peak ours / reference %.2f%s %s\n", input.name, memory, input.goal ? " goal <= 1.5" : "",
                        memoryMet ? "met" : "MISSED");
            bench::tableRow(std::string("highlight_bench 10 MB, peak memory ours / reference, ") + input.name,
                            bench::format("%.1f MB", double(oursPeak) / 1024.0),
                            bench::format("kate-syntax-highlighter %.1f MB", double(theirsPeak) / 1024.0), {memory},
                            input.goal ? "ratio <= 1.5" : "",
                            input.goal ? std::optional<bool>(memoryMet) : std::nullopt);
        } else {
            std::printf("\n");
            bench::tableRow(std::string("highlight_bench ") + input.name, bench::format("%.3f s", o),
                            "reference missing", {}, input.goal ? "ratio >= 2.0" : "",
                            input.goal ? std::optional<bool>(false) : std::nullopt);
        }
    }
    return failures == 0 && !reference.isEmpty() ? 0 : 1;
}
