#include "compare/diff/UnifiedPatch.h"

#include "common/SafeFile.h"
#include "files/backends/RemoteNames.h"

#include "compare/diff/EditScript.h"
#include "compare/diff/LineIds.h"
#include "compare/diff/TextIds.h"

#include <QByteArrayView>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace UnifiedPatch {
namespace {

// The lines of a text that outlives them, a decoded text's or a file's bytes; every line but
// perhaps the last ends with a line feed.
template <typename View>
struct Lines {
    View text;
    std::vector<qsizetype> starts;  // see lineStarts
    std::size_t count = 0;
    bool lastTerminated = true;

    std::size_t size() const { return count; }
    View line(std::size_t k) const { return text.sliced(starts[k], starts[k + 1] - starts[k] - 1); }
    bool terminated(std::size_t k) const { return k + 1 < count || lastTerminated; }
};

template <typename View>
Lines<View> splitLines(View text) {
    Lines<View> lines;
    if (text.isEmpty()) return lines;
    lines.text = text;
    lines.starts = lineStarts(text);
    lines.count = lines.starts.size() - 1;
    // The piece after the last line feed is a line only when it holds something.
    if (lines.starts[lines.count - 1] == text.size())
        --lines.count;
    else
        lines.lastTerminated = false;
    return lines;
}

// A line of the patch as text: a byte line is decoded on its own, which gives what decoding the
// whole file gives there, as no UTF-8 sequence holds a line feed.
void appendLine(QString& out, QStringView line) { out += line; }
void appendLine(QString& out, QByteArrayView line) {
    out += decodeBytes(QByteArray::fromRawData(line.data(), line.size()));
}

// A label holding a line break, tab, quote or backslash is written in git's C-style quotes (with
// its prefix inside them), so a path cannot start a patch line of its own.
bool needsQuoting(const QString& label) {
    for (QChar c : label) {
        const char16_t u = c.unicode();
        if (u == '\n' || u == '\r' || u == '\t' || u == '"' || u == '\\') return true;
    }
    return false;
}

QString pathText(const QString& prefix, const QString& label) {
    if (!needsQuoting(label)) return prefix + label;
    QString out = QStringLiteral("\"") + prefix;
    for (QChar c : label) {
        switch (c.unicode()) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString sidePath(const QString& prefix, const QString& label, bool present) {
    return present ? pathText(prefix, label) : QStringLiteral("/dev/null");
}

// The name on a "---" or "+++" line: one holding a space ends with a tab, as git writes it, or
// GNU patch would read the name only up to the space.
QString headerPath(const QString& prefix, const QString& label, bool present) {
    QString out = sidePath(prefix, label, present);
    if (present && !needsQuoting(label) && label.contains(QLatin1Char(' '))) out += QLatin1Char('\t');
    return out;
}

QString gitLine(const QString& oldLabel, const QString& newLabel) {
    return QStringLiteral("diff --git ") + pathText(QStringLiteral("a/"), oldLabel) + QLatin1Char(' ') +
           pathText(QStringLiteral("b/"), newLabel) + QLatin1Char('\n');
}

QString modeOf(bool executable) { return executable ? QStringLiteral("100755") : QStringLiteral("100644"); }

QString range(qsizetype before, qsizetype count) {
    if (count == 0) return QString::number(before) + QStringLiteral(",0");
    if (count == 1) return QString::number(before + 1);
    return QString::number(before + 1) + QLatin1Char(',') + QString::number(count);
}

// A line's hash: an unterminated line hashes apart from the same line ended.
template <typename View>
std::uint32_t hashOfLine(View line, bool terminated, std::uint64_t seed) {
    bool ascii = false;
    return seededHash(reinterpret_cast<const unsigned char*>(line.data()),
                      std::size_t(line.size()) * sizeof(*line.data()), terminated ? seed : ~seed, 0, ascii);
}

// Which lines of each side the shortest script removes and inserts. Lines are equal only when
// exactly equal, with the same terminated flag: lines that differ only in their Unicode
// normalisation are different bytes, and a patch must carry them. A line's id is the number of
// the first equal line (the old side's lines numbered first), so the table holds no line.
template <typename View>
EditScript scriptOf(const Lines<View>& oldLines, const Lines<View>& newLines) {
    const std::uint64_t seed = QHashSeed::globalSeed();
    FirstIndexIds table(std::max(oldLines.size(), newLines.size()));
    const auto lineOf = [&](std::int32_t number) {
        const bool old = std::size_t(number) < oldLines.size();
        const Lines<View>& lines = old ? oldLines : newLines;
        const std::size_t k = old ? std::size_t(number) : std::size_t(number) - oldLines.size();
        return std::pair{lines.line(k), lines.terminated(k)};
    };
    const auto idsOf = [&](const Lines<View>& lines, std::int32_t first) {
        std::vector<int> ids(lines.size());
        for (std::size_t k = 0; k < lines.size(); ++k)
            ids[k] = int(hashOfLine(lines.line(k), lines.terminated(k), seed));
        constexpr std::size_t ahead = 16;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            if (k + ahead < lines.size()) table.prefetch(std::uint32_t(ids[k + ahead]));
            const std::pair<View, bool> line{lines.line(k), lines.terminated(k)};
            ids[k] = table.find(first + std::int32_t(k), std::uint32_t(ids[k]),
                                [&](std::int32_t earlier) { return lineOf(earlier) == line; });
        }
        return ids;
    };
    std::vector<int> a = idsOf(oldLines, 0);
    std::vector<int> b = idsOf(newLines, std::int32_t(oldLines.size()));
    return editScript(std::move(a), std::move(b));
}

// The script's steps in order, read off its flags rather than kept: at each step the old line
// `j` is removed, or else the new line `i` inserted, or else both are the same line.
struct Steps {
    enum class Op { Same, Removed, Added };
    const EditScript& script;
    std::size_t j = 0, i = 0;

    Op op() const {
        if (j < script.removed.size() && script.removed[j]) return Op::Removed;
        if (i < script.inserted.size() && script.inserted[i]) return Op::Added;
        return Op::Same;
    }
    void next() {
        const Op now = op();
        if (now != Op::Added) ++j;
        if (now != Op::Removed) ++i;
    }
};

template <typename View>
QString hunksOf(const Lines<View>& oldLines, const Lines<View>& newLines) {
    using Op = Steps::Op;
    const EditScript script = scriptOf(oldLines, newLines);
    // Every old line is a step, and every inserted line one more.
    const auto total =
        qsizetype(oldLines.size()) + qsizetype(std::count(script.inserted.begin(), script.inserted.end(), 1));
    constexpr qsizetype context = 3;
    const qsizetype last = total - 1;
    std::vector<std::pair<qsizetype, qsizetype>> windows;
    Steps walk{script};
    for (qsizetype d = 0; d <= last; ++d, walk.next()) {
        if (walk.op() == Op::Same) continue;
        const qsizetype from = std::max<qsizetype>(d - context, 0);
        const qsizetype to = std::min(d + context, last);
        if (!windows.empty() && from <= windows.back().second + 1)
            windows.back().second = std::max(windows.back().second, to);
        else
            windows.emplace_back(from, to);
    }
    QString out;
    Steps step{script};
    qsizetype d = 0;
    for (const auto& [from, to] : windows) {
        for (; d < from; ++d) step.next();
        const auto oldBefore = qsizetype(step.j), newBefore = qsizetype(step.i);
        qsizetype oldCount = 0, newCount = 0;
        QString body;
        for (; d <= to; ++d, step.next()) {
            View text;
            bool terminated = true;
            switch (step.op()) {
            case Op::Same:
                ++oldCount;
                ++newCount;
                text = oldLines.line(step.j);
                terminated = oldLines.terminated(step.j);
                body += QLatin1Char(' ');
                break;
            case Op::Removed:
                ++oldCount;
                text = oldLines.line(step.j);
                terminated = oldLines.terminated(step.j);
                body += QLatin1Char('-');
                break;
            case Op::Added:
                ++newCount;
                text = newLines.line(step.i);
                terminated = newLines.terminated(step.i);
                body += QLatin1Char('+');
                break;
            }
            appendLine(body, text);
            body += QLatin1Char('\n');
            if (!terminated) body += QLatin1String("\\ No newline at end of file\n");
        }
        out += QStringLiteral("@@ -") + range(oldBefore, oldCount) + QStringLiteral(" +") + range(newBefore, newCount) +
               QStringLiteral(" @@\n");
        out += body;
    }
    return out;
}

QString binarySection(const QString& oldLabel, const QString& newLabel, bool oldPresent, bool newPresent) {
    return gitLine(oldLabel, newLabel) + QStringLiteral("Binary files ") +
           sidePath(QStringLiteral("a/"), oldLabel, oldPresent) + QStringLiteral(" and ") +
           sidePath(QStringLiteral("b/"), newLabel, newPresent) + QStringLiteral(" differ\n");
}

QMutex readFailureLock;
QString readFailurePath;

// A side's open descriptor, only for a regular file: a FIFO or device never blocks the reader.
class SideFile {
public:
    explicit SideFile(const std::optional<QString>& path) {
        if (!path || path->isEmpty()) return;
        if (path->contains(QChar(0))) return;
        // By the name's own bytes: a listed name need not be UTF-8.
        const QByteArray bytes = remoteBytes(*path);
        SafeFile::Opened opened = SafeFile::openAt(AT_FDCWD, bytes, SafeFile::Options{SafeFile::Links::follow});
        if (!opened.isOpen()) return;
        size_ = opened.info().st_size;
        fd_ = opened.release();
        executable_ = ::access(bytes.constData(), X_OK) == 0;
        const QMutexLocker locker(&readFailureLock);
        failReads_ = !readFailurePath.isEmpty() && readFailurePath == *path;
    }
    ~SideFile() { close(); }
    SideFile(const SideFile&) = delete;
    SideFile& operator=(const SideFile&) = delete;

    bool present() const { return fd_ >= 0; }
    qint64 size() const { return size_; }
    bool executable() const { return executable_; }

    // Up to `count` bytes from `offset`; fewer only at the end. False on a read error.
    bool readAt(qint64 offset, qint64 count, QByteArray& out) const {
        if (failReads_) return false;
        out.resize(count);
        prefaultForWriting(out.data(), std::size_t(count));
        qint64 done = 0;
        while (done < count) {
            const ssize_t got = ::pread(fd_, out.data() + done, size_t(count - done), off_t(offset + done));
            if (got < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (got == 0) break;
            done += got;
        }
        out.resize(done);
        return true;
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
    qint64 size_ = 0;
    bool executable_ = false;
    bool failReads_ = false;
};

constexpr qint64 kChunk = 1 << 16;

// Streams both files up to the size they had when opened, so a file that keeps growing ends
// the comparison too; a read error counts as a difference.
bool sameBytes(const SideFile& a, const SideFile& b) {
    if (a.size() != b.size()) return false;
    QByteArray left, right;
    for (qint64 offset = 0; offset < a.size(); offset += kChunk) {
        const qint64 count = std::min(kChunk, a.size() - offset);
        if (!a.readAt(offset, count, left) || !b.readAt(offset, count, right)) return false;
        if (left != right) return false;
    }
    return true;
}

constexpr qint64 kBinaryProbe = 8192;

// A NUL byte in the first 8192 bytes makes a side binary, as git judges it.
bool looksBinary(const QByteArray& bytes) {
    return QByteArrayView(bytes).first(std::min(kBinaryProbe, bytes.size())).contains('\0');
}

struct Read {
    QByteArray bytes;
    bool failed = false;
};

Read readWhole(const SideFile& file) {
    if (!file.present()) return {};
    // Read rather than mapped: a file cut short while mapped would kill the process.
    Read read;
    read.failed = !file.readAt(0, std::min(file.size(), kMaxTextSideBytes), read.bytes);
    return read;
}

// The length of the valid UTF-8 sequence at `at`, 0 when the byte there starts none.
int utf8Sequence(const QByteArray& bytes, qsizetype at) {
    const auto byte = [&](qsizetype k) { return k < bytes.size() ? uchar(bytes[k]) : 0u; };
    const uint c = byte(at);
    if (c < 0x80) return 1;
    const auto cont = [&](qsizetype k) { return (byte(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(at + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const uint c1 = byte(at + 1);
        if (c == 0xE0 && c1 < 0xA0) return 0;   // overlong
        if (c == 0xED && c1 >= 0xA0) return 0;  // a surrogate
        return cont(at + 1) && cont(at + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const uint c1 = byte(at + 1);
        if (c == 0xF0 && c1 < 0x90) return 0;
        if (c == 0xF4 && c1 >= 0x90) return 0;
        return cont(at + 1) && cont(at + 2) && cont(at + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

QString decodeBytes(const QByteArray& bytes) {
    // Kept as a character: the bytes hold the mark.
    // Stateless: a sequence cut off at the end is an error, never held back for more input.
    QStringDecoder utf8(QStringConverter::Utf8,
                        QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    text.clear();
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const int n = utf8Sequence(bytes, at);
        if (n == 0) {
            text += QChar(char16_t(0xDC00 + uchar(bytes[at])));
            ++at;
        } else {
            // By hand: fromUtf8 would drop a byte-order mark.
            const auto b = [&](int k) { return uint(uchar(bytes[at + k])); };
            const char32_t cp = n == 1   ? b(0)
                                : n == 2 ? ((b(0) & 0x1F) << 6 | (b(1) & 0x3F))
                                : n == 3
                                    ? ((b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F))
                                    : ((b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F));
            for (char16_t unit : QChar::fromUcs4(cp)) text += QChar(unit);
            at += n;
        }
    }
    return text;
}

QByteArray encodeBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype k = 0; k < text.size(); ++k) {
        const char16_t u = text[k].unicode();
        const bool escaped = u >= 0xDC80 && u <= 0xDCFF && (k == 0 || !text[k - 1].isHighSurrogate());
        if (!escaped) continue;
        out += text.sliced(from, k - from).toUtf8();
        out += char(u - 0xDC00);
        from = k + 1;
    }
    out += text.sliced(from).toUtf8();
    return out;
}

namespace {

// The section around hunks already written.
QString sectionOf(const Side& oldSide, const Side& newSide, bool oldPresent, bool newPresent, const QString& hunks,
                  bool git) {
    if (hunks.isEmpty() && oldPresent == newPresent) return QString();
    QString out;
    if (git) {
        out += gitLine(oldSide.label, newSide.label);
        if (!oldPresent) out += QStringLiteral("new file mode ") + modeOf(newSide.executable) + QLatin1Char('\n');
        if (!newPresent) out += QStringLiteral("deleted file mode ") + modeOf(oldSide.executable) + QLatin1Char('\n');
    }
    out += QStringLiteral("--- ") + headerPath(QStringLiteral("a/"), oldSide.label, oldPresent) + QLatin1Char('\n');
    out += QStringLiteral("+++ ") + headerPath(QStringLiteral("b/"), newSide.label, newPresent) + QLatin1Char('\n');
    out += hunks;
    return out;
}

}  // namespace

QString makeForTexts(const Side& oldSide, const Side& newSide, bool git) {
    const QString oldText = oldSide.text.value_or(QString());
    const QString newText = newSide.text.value_or(QString());
    const QString hunks = hunksOf(splitLines(QStringView(oldText)), splitLines(QStringView(newText)));
    return sectionOf(oldSide, newSide, oldSide.text.has_value(), newSide.text.has_value(), hunks, git);
}

QString make(const QString& oldLabel, const std::optional<QString>& newLabel, const std::optional<QString>& oldPath,
             const std::optional<QString>& newPath, bool git, QString* error) {
    const QString otherLabel = newLabel.value_or(oldLabel);
    const SideFile oldFile(oldPath);
    const SideFile newFile(newPath);
    if (!oldFile.present() && !newFile.present()) return QString();
    if (oldFile.present() && newFile.present() && sameBytes(oldFile, newFile)) return QString();
    const auto unreadable = [&](bool oldFailed) {
        if (error)
            *error = QStringLiteral("%1 could not be read; no patch was made").arg(*(oldFailed ? oldPath : newPath));
        return QString();
    };
    if (oldFile.size() > kMaxTextSideBytes || newFile.size() > kMaxTextSideBytes)
        return binarySection(oldLabel, otherLabel, oldFile.present(), newFile.present());
    // Compared as the files' bytes, only the patch's lines decoded: equal bytes are equal texts
    // (decodeBytes keeps every byte), at half the memory of the decoded texts. The binary probe
    // reads the head of what was read.
    const Read oldBytes = readWhole(oldFile), newBytes = readWhole(newFile);
    if (oldBytes.failed || newBytes.failed) return unreadable(oldBytes.failed);
    if (looksBinary(oldBytes.bytes) || looksBinary(newBytes.bytes))
        return binarySection(oldLabel, otherLabel, oldFile.present(), newFile.present());
    const QString hunks =
        hunksOf(splitLines(QByteArrayView(oldBytes.bytes)), splitLines(QByteArrayView(newBytes.bytes)));
    return sectionOf({oldLabel, std::nullopt, oldFile.executable()}, {otherLabel, std::nullopt, newFile.executable()},
                     oldFile.present(), newFile.present(), hunks, git);
}

QString makeForItems(const QList<CompareItem>& items, const QString& leftRoot, const QString& rightRoot,
                     QString* error) {
    const auto below = [](const QString& root, const QString& relativePath) {
        return root.endsWith(QLatin1Char('/')) ? QString(root + relativePath)
                                               : QString(root + QLatin1Char('/') + relativePath);
    };
    QString patch;
    for (const CompareItem& item : items) {
        if (item.status == CompareStatus::Identical) continue;
        const std::optional<QString> leftPath =
            item.leftSize ? std::optional<QString>(below(leftRoot, item.relativePath)) : std::nullopt;
        const std::optional<QString> rightPath =
            item.rightSize ? std::optional<QString>(below(rightRoot, item.relativePath)) : std::nullopt;
        QString failed;
        patch += make(item.relativePath, std::nullopt, leftPath, rightPath, true, &failed);
        if (!failed.isEmpty()) {
            if (error) *error = failed;
            return QString();
        }
    }
    return patch;
}

void setReadFailureForTesting(const QString& path) {
    const QMutexLocker locker(&readFailureLock);
    readFailurePath = path;
}

QList<AlignedRow> parse(const QString& text) {
    static const char* const metaPrefixes[] = {"diff ",    "index ",       "--- ",     "+++ ",
                                               "new file", "deleted file", "old mode", "new mode",
                                               "rename ",  "similarity ",  "copy ",    "Binary "};
    QList<AlignedRow> rows;
    QStringList removed, added;
    auto flush = [&] {
        const qsizetype paired = std::min(removed.size(), added.size());
        for (qsizetype k = 0; k < paired; ++k) rows.append({RowKind::Replace, removed[k], added[k], 0, 0});
        for (qsizetype k = paired; k < removed.size(); ++k) rows.append({RowKind::Delete, removed[k], QString(), 0, 0});
        for (qsizetype k = paired; k < added.size(); ++k) rows.append({RowKind::Insert, QString(), added[k], 0, 0});
        removed.clear();
        added.clear();
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const bool meta = std::any_of(std::begin(metaPrefixes), std::end(metaPrefixes),
                                      [&](const char* prefix) { return line.startsWith(QLatin1String(prefix)); });
        if (meta) {
            flush();
            rows.append({RowKind::Meta, line, QString(), 0, 0});
        } else if (line.startsWith(QLatin1String("@@"))) {
            flush();
            rows.append({RowKind::Hunk, line, QString(), 0, 0});
        } else if (line.startsWith(QLatin1Char('-'))) {
            removed << line.mid(1);
        } else if (line.startsWith(QLatin1Char('+'))) {
            added << line.mid(1);
        } else {
            flush();
            if (line.startsWith(QLatin1Char('\\'))) {
                rows.append({RowKind::Meta, line, QString(), 0, 0});
            } else {
                const QString content = line.startsWith(QLatin1Char(' ')) ? line.mid(1) : line;
                rows.append({RowKind::Equal, content, content, 0, 0});
            }
        }
    }
    flush();
    return rows;
}

}  // namespace UnifiedPatch
