#include "files/backends/RemoteNames.h"

#include "common/DebugLog.h"

#include <sys/stat.h>

bool isAcceptableEntryName(const QString& name, ConnectionKind kind) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QChar(u'\0'))) return false;
    if (kind == ConnectionKind::smb && name.contains(QLatin1Char('\\'))) return false;
    return true;
}

namespace {

template <typename Keep>
void dropEntries(QList<RemoteEntry>& entries, LogCategory category, Keep keep) {
    entries.removeIf([&](const RemoteEntry& e) {
        if (keep(e.name)) return false;
        debugLog(category, [&]() -> QString {
            QString shown = e.name;
            shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
            return QStringLiteral("dropped listed name \"") + shown + QStringLiteral("\" of ") + e.path;
        });
        return true;
    });
}

}  // namespace

void dropUnacceptableEntries(QList<RemoteEntry>& entries, ConnectionKind kind, LogCategory category) {
    dropEntries(entries, category, [kind](const QString& name) { return isAcceptableEntryName(name, kind); });
}

void dropDotEntries(QList<RemoteEntry>& entries, LogCategory category) {
    dropEntries(entries, category,
                [](const QString& name) { return name != QLatin1String(".") && name != QLatin1String(".."); });
}

namespace {

// The length of the well-formed UTF-8 sequence at p (n bytes left, p[0] >= 0x80), 0 when there
// is none: no overlong forms, surrogates or values past U+10FFFF.
qsizetype utf8Sequence(const unsigned char* p, qsizetype n, char32_t& cp) {
    const unsigned char c = p[0];
    qsizetype len = 0;
    char32_t min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, min = 0x80, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, min = 0x800, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, min = 0x10000, cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (qsizetype i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

QString remoteText(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            out.append(QChar(p[i++]));
            continue;
        }
        char32_t cp = 0;
        const qsizetype len = utf8Sequence(p + i, n - i, cp);
        if (len == 0) {
            out.append(QChar(char16_t(0xDC00 + p[i++])));
            continue;
        }
        if (cp >= 0x10000) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

QByteArray remoteBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    qsizetype run = 0;  // start of the stretch not yet written
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate()) continue;
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        out += QStringView(text).mid(run, i - run).toUtf8();
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF)
            out += char(c.unicode() - 0xDC00);
        else
            out += "\xEF\xBF\xBD";
        run = i + 1;
    }
    out += QStringView(text).mid(run).toUtf8();
    return out;
}

namespace {

bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void appendEscapedBytes(QString& out, const QByteArray& bytes) {
    for (const char b : bytes)
        out += QLatin1Char('%') + QString::number(uchar(b), 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The last component of a listed path (an object store's folder ends with "/").
QString lastComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/')) --end;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

bool isControl(char16_t u) { return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F); }

// The text as a listing may show it: each byte outside UTF-8 (a lone U+DC80-U+DCFF) as U+FFFD,
// control characters and bidirectional controls left out. A shown name that lost them still
// belongs to the path's own bytes, which keep them apart from every other name.
QString shownForm(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(0xFFFD);
        } else if (!isControl(c.unicode()) && !isBidiControl(c.unicode())) {
            out += c;
        }
    }
    return out;
}

}  // namespace

QString rawEntryName(const RemoteEntry& entry) {
    // The path's last component carries the raw bytes; where it does not match the shown name
    // (a store whose paths are spelled otherwise), the shown name is all there is.
    const QString raw = lastComponent(entry.path);
    return shownForm(raw) == shownForm(entry.name) ? raw : entry.name;
}

QString localNameFor(const RemoteEntry& entry) {
    const QString raw = rawEntryName(entry);
    QString out;
    out.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c.isHighSurrogate() && i + 1 < raw.size() && raw.at(i + 1).isLowSurrogate()) {
            out += c;
            out += raw.at(++i);
            continue;
        }
        const char16_t u = c.unicode();
        if (u >= 0xDC80 && u <= 0xDCFF) {
            // A byte that is not UTF-8, kept apart from every other byte.
            appendEscapedBytes(out, QByteArray(1, char(u - 0xDC80 + 0x80)));
            continue;
        }
        if (c.isSurrogate()) {
            out += QChar(0xFFFD);
            continue;
        }
        if (isControl(u) || isBidiControl(u)) {
            appendEscapedBytes(out, QString(c).toUtf8());
            continue;
        }
        out += c;
    }
    return out;
}

std::optional<QString> localJoin(const QString& folder, const QString& name, QString* why) {
    const auto refuse = [&](const QString& reason) -> std::optional<QString> {
        if (why) *why = reason;
        return std::nullopt;
    };
    // A local name has no kind of its own: the rule of every kind but SMB ("\" is a plain
    // character in a local name).
    if (!isAcceptableEntryName(name, ConnectionKind::sftp))
        return refuse(QStringLiteral("The server sent a name that cannot be used for a local file."));
    const QString target =
        folder.endsWith(QLatin1Char('/')) ? QString(folder + name) : QString(folder + QLatin1Char('/') + name);
    // By the path's own bytes: a name that is not UTF-8 is checked as the file it names.
    struct stat info {};
    if (::lstat(remoteBytes(target).constData(), &info) == 0 && S_ISLNK(info.st_mode))
        return refuse(QStringLiteral("The local file is a symbolic link, so nothing is written through it."));
    return target;
}
