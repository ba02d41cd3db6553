#include "common/SafeFile.h"
#include "scm/SVNEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace {

// Text fit to be shown whole: no zero byte and valid UTF-8.
std::optional<QString> svnShowableText(const QByteArray& bytes) {
    if (bytes.contains('\0')) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

bool svnAllOf(const QString& line, QChar c) {
    return std::all_of(line.begin(), line.end(), [c](QChar x) { return x == c; });
}

// The trimmed rest after a property prefix, when it is a property name.
std::optional<QString> svnPropertyName(const QString& line) {
    for (const char* prefix : {"Added: ", "Modified: ", "Deleted: "}) {
        const QLatin1String p(prefix);
        if (!line.startsWith(p)) continue;
        QString rest = line.mid(p.size());
        qsizetype a = 0, b = rest.size();
        while (a < b && (rest[a] == u' ' || rest[a] == u'\t')) ++a;
        while (b > a && (rest[b - 1] == u' ' || rest[b - 1] == u'\t')) --b;
        rest = rest.mid(a, b - a);
        if (!rest.isEmpty() && !rest.contains(u' ')) return rest;
    }
    return std::nullopt;
}

}  // namespace

SVNResult<QString> SVNEngine::diff(const SVNStatusEntry& entry) const {
    if (entry.item == QLatin1String("unversioned")) {
        // Links are followed, but only to a file inside the working copy: a link to a key or any
        // other file outside it would show that file here and to the automation verbs.
        const QString canonicalRoot = QDir(root).canonicalPath();
        const QString canonical = QFileInfo(QDir(root).filePath(entry.path)).canonicalFilePath();
        if (canonicalRoot.isEmpty() || canonical.isEmpty() || !canonical.startsWith(canonicalRoot + u'/'))
            return QString();
        // The resolved path holds no link, so none is followed now; a FIFO or device is refused at
        // once.
        const SafeFile::Read read = SafeFile::read(canonical, kWholeFileCap, SafeFile::Links::refuse);
        if (!read.ok()) return QString();
        const auto text = svnShowableText(read.bytes);
        if (!text) return QString();
        return wholeFileDiff(entry.path, std::nullopt, *text);
    }
    if (entry.item == QLatin1String("missing")) {
        const Output out =
            run({QStringLiteral("cat"), QStringLiteral("-r"), QStringLiteral("BASE")}, {entry.path + u'@'});
        if (out.status != 0 || out.stdout.size() > kWholeFileCap) return QString();
        const auto text = svnShowableText(out.stdout);
        if (!text) return QString();
        return wholeFileDiff(entry.path, *text, std::nullopt);
    }
    // svn diff takes a working-copy target as it stands, without a peg revision, so "name@" names a
    // file that does not exist. --old is read with its peg revision, and as one word with its value
    // it is never taken for an option.
    const Output out =
        run({QStringLiteral("diff"), QStringLiteral("--internal-diff"), QStringLiteral("--old=") + entry.path + u'@'});
    if (out.status != 0) return SVNError::fromRun(out.stderr, out.status);
    return cleanDiff(out.text());
}

QStringList SVNEngine::lines(const QString& text) {
    if (text.isEmpty()) return {};
    QStringList pieces = text.split(u'\n');
    if (text.endsWith(u'\n')) pieces.removeLast();
    return pieces;
}

QString SVNEngine::wholeFileDiff(const QString& path, const std::optional<QString>& oldText,
                                 const std::optional<QString>& newText) {
    const QStringList oldLines = oldText ? lines(*oldText) : QStringList();
    const QStringList newLines = newText ? lines(*newText) : QStringList();
    QStringList out;
    out << (oldText ? QStringLiteral("--- a/") + path : QStringLiteral("--- /dev/null"));
    out << (newText ? QStringLiteral("+++ b/") + path : QStringLiteral("+++ /dev/null"));
    if (oldLines.isEmpty() && newLines.isEmpty()) return out.join(u'\n');
    const auto range = [](qsizetype n) {
        return n == 0 ? QStringLiteral("0,0") : n == 1 ? QStringLiteral("1") : QStringLiteral("1,%1").arg(n);
    };
    out << QStringLiteral("@@ -") + range(oldLines.size()) + QStringLiteral(" +") + range(newLines.size()) +
               QStringLiteral(" @@");
    for (const QString& l : oldLines) out << u'-' + l;
    for (const QString& l : newLines) out << u'+' + l;
    return out.join(u'\n');
}

QString SVNEngine::plainHeader(const QString& line) {
    const QString marker = line.left(4);
    const QString rest = line.mid(4);
    const qsizetype tab = rest.lastIndexOf(u'\t');
    const QString name = tab >= 0 ? rest.left(tab) : rest;
    const QString label = tab >= 0 ? rest.mid(tab + 1) : QString();
    if (label == QLatin1String("(nonexistent)")) return marker + QStringLiteral("/dev/null");
    return marker + (marker == QLatin1String("--- ") ? QStringLiteral("a/") : QStringLiteral("b/")) + name;
}

QString SVNEngine::cleanDiff(const QString& text) {
    QStringList out;
    // Never cleared: a property hunk without a name line of its own carries the last name seen.
    std::optional<QString> property;
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(QLatin1String("Index: "))) continue;
        if (line.size() >= 10 && (svnAllOf(line, u'=') || svnAllOf(line, u'_'))) continue;
        if (line.startsWith(QLatin1String("Property changes on: "))) continue;
        if (line.startsWith(QLatin1String("--- ")) || line.startsWith(QLatin1String("+++ "))) {
            out << plainHeader(line);
            continue;
        }
        if (line.startsWith(QLatin1String("Cannot display: "))) {
            out << QStringLiteral("Binary file: ") + line.mid(16);
            continue;
        }
        if (line.startsWith(QLatin1String("svn:mime-type = "))) {
            out << QStringLiteral("Binary file mime type: ") + line.mid(16);
            continue;
        }
        if (auto name = svnPropertyName(line)) {
            property = *name;
            continue;
        }
        if (line.size() > 6 && line.startsWith(QLatin1String("## ")) && line.endsWith(QLatin1String(" ##"))) {
            out << QStringLiteral("@@ ") + line.mid(3, line.size() - 6) + QStringLiteral(" @@") +
                       (property ? QStringLiteral(" property ") + *property : QStringLiteral(" property"));
            continue;
        }
        out << line;
    }
    while (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out.join(u'\n');
}
