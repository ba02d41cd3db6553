/*
 * Turns shipped credit texts into HTML. load() reads a small file and markdownHtml() cuts the text
 * into lines, each scanned from left to right by its own Inline; emphasis and link text go through
 * html() again over a narrower range of the same line. Whatever is copied from a text is
 * HTML-escaped or a run of plain marks, so tags in the source show up as written. documentHtml()
 * and creditsHtml() take finished HTML and escape nothing.
 */
#include "shell/AboutTexts.h"

#include "shell/RtfText.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>

// Outside any namespace: the macro declares the resource's registration function here.
static void initAboutResources() {
    // The texts live in this area's static library: registered by hand, once.
    static const bool done = [] {
        // Resources linked in from a static library are not registered by themselves; without this
        // call the ":/about" paths would not open.
        Q_INIT_RESOURCE(about);
        return true;
    }();
    Q_UNUSED(done);
}

namespace {

// A file of the texts is small; a larger one is not a text of ours.
constexpr qint64 maxBytes = 1 << 20;

std::optional<QByteArray> readSmall(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    if (f.size() > maxBytes) return std::nullopt;
    // Asks for one byte more than allowed, so a file that grew after the size check is still
    // caught. Exactly 1048576 bytes pass; 1048577 do not.
    QByteArray bytes = f.read(maxBytes + 1);
    if (bytes.size() > maxBytes) return std::nullopt;
    return bytes;
}

bool isPunct(QChar c) { return c.isPunct() || c.isSymbol(); }

// One line of inline Markdown. Unmatched marks stay as written.
class Inline {
public:
    explicit Inline(QStringView s) : s_(s) {}

    // Converts the half-open range [from, to) of the line. Indices always refer to the whole line,
    // so a nested call can still look at the character before its range. From depth 8 on, emphasis
    // marks and brackets are plain characters, which bounds the recursion.
    QString html(qsizetype from, qsizetype to, int depth = 0) const {
        QString out;
        qsizetype i = from;
        while (i < to) {
            const QChar c = s_[i];
            // A backslash counts only before punctuation or a symbol: "\*" gives a bare "*", while
            // "\n" keeps both characters.
            if (c == u'\\' && i + 1 < to && isPunct(s_[i + 1])) {
                out += QString(s_[i + 1]).toHtmlEscaped();
                i += 2;
                continue;
            }
            if (c == u'`') {
                qsizetype run = runLength(i, to, u'`');
                // Code closes at a run of the same length, so ``a`b`` holds "a`b". Backslashes and
                // emphasis inside it are not interpreted.
                const qsizetype close = findRun(i + run, to, u'`', run);
                if (close >= 0) {
                    out += QStringLiteral("<code>") + s_.sliced(i + run, close - i - run).toString().toHtmlEscaped() +
                           QStringLiteral("</code>");
                    i = close + run;
                    continue;
                }
                out += s_.sliced(i, run).toString();
                i += run;
                continue;
            }
            if ((c == u'*' || c == u'_') && depth < 8) {
                const qsizetype run = runLength(i, to, c);
                // An underscore after a letter or digit opens nothing, so "snake_case" stays
                // whole; an asterisk may open inside a word.
                const bool leftOK = c == u'*' || i == 0 || !s_[i - 1].isLetterOrNumber();
                // Strong is tried before emphasis. For "***a***" findClose() gives index 5, the
                // last two marks of the closing run, and the inner call sees "*a*": the result is
                // <b><i>a</i></b>.
                if (run >= 2 && leftOK && i + 2 < to && !s_[i + 2].isSpace()) {
                    const qsizetype close = findClose(i + 2, to, c, 2);
                    // Rejects empty content: in "****" the closing pair is found at once at index
                    // 2, so all four marks stay as text.
                    if (close > i + 2) {
                        out += QStringLiteral("<b>") + html(i + 2, close, depth + 1) + QStringLiteral("</b>");
                        i = close + 2;
                        continue;
                    }
                }
                if (leftOK && i + 1 < to && !s_[i + 1].isSpace() && s_[i + 1] != c) {
                    const qsizetype close = findClose(i + 1, to, c, 1);
                    if (close > i + 1) {
                        out += QStringLiteral("<i>") + html(i + 1, close, depth + 1) + QStringLiteral("</i>");
                        i = close + 1;
                        continue;
                    }
                }
                out += s_.sliced(i, run).toString();
                i += run;
                continue;
            }
            if (c == u'[' && depth < 8) {
                // The text ends at the first "]", even an escaped one, so link text cannot contain
                // that character.
                const qsizetype closeText = s_.sliced(i + 1, to - i - 1).indexOf(u']');
                if (closeText >= 0) {
                    const qsizetype textEnd = i + 1 + closeText;
                    if (textEnd + 1 < to && s_[textEnd + 1] == u'(') {
                        const qsizetype closeURL = closingParen(textEnd + 2, to);
                        if (closeURL >= 0) {
                            const QString target = s_.sliced(textEnd + 2, closeURL).toString().trimmed();
                            const QUrl url(target, QUrl::StrictMode);
                            const QString inner = html(i + 1, textEnd, depth + 1);
                            // Only web and mail addresses become links.
                            const QString scheme = url.scheme().toLower();
                            // Any other target is dropped and only the text is kept. The address
                            // is escaped so a quote or "&" cannot break the attribute, and both
                            // values go into a single arg() call, so a "%20" in the address is not
                            // taken for a placeholder.
                            if (url.isValid() && (scheme == u"https" || scheme == u"http" || scheme == u"mailto"))
                                out += QStringLiteral("<a href=\"%1\">%2</a>")
                                           .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), inner);
                            else
                                out += inner;
                            // closeURL counts from textEnd + 2, so this lands just behind the ")".
                            // In "[x](a(b)c)" textEnd is 2 and closeURL 5, giving 10, the end of
                            // the line.
                            i = textEnd + 2 + closeURL + 1;
                            continue;
                        }
                    }
                }
            }
            out += QString(c).toHtmlEscaped();
            ++i;
        }
        return out;
    }

private:
    // Where the link target's ")" is, relative to `from`; parentheses inside it must balance.
    qsizetype closingParen(qsizetype from, qsizetype to) const {
        int depth = 0;
        for (qsizetype j = from; j < to; ++j) {
            if (s_[j] == u'(') ++depth;
            // The test comes before the decrement: only a ")" met at depth 0 ends the target, and
            // the others close an inner "(".
            if (s_[j] == u')' && depth-- == 0) return j - from;
        }
        return -1;
    }
    qsizetype runLength(qsizetype i, qsizetype to, QChar c) const {
        qsizetype n = 0;
        while (i + n < to && s_[i + n] == c) ++n;
        return n;
    }
    qsizetype findRun(qsizetype from, qsizetype to, QChar c, qsizetype run) const {
        for (qsizetype j = from; j < to; ++j)
            if (s_[j] == c) {
                const qsizetype n = runLength(j, to, c);
                if (n == run) return j;
                // Skips the rest of a run of the wrong length, so its tail is not mistaken for a
                // shorter run.
                j += n - 1;
            }
        return -1;
    }
    // A closing run of exactly `run` marks that does not follow a space.
    qsizetype findClose(qsizetype from, qsizetype to, QChar c, qsizetype run) const {
        for (qsizetype j = from; j < to; ++j) {
            if (s_[j] == u'\\') {
                ++j;
                continue;
            }
            if (s_[j] != c) continue;
            const qsizetype n = runLength(j, to, c);
            // Reading j - 1 is within the line because callers start at least one character past
            // the opening mark.
            if (n >= run && !s_[j - 1].isSpace()) {
                const bool rightOK = c == u'*' || j + run >= to || !s_[j + run].isLetterOrNumber();
                if (rightOK) return n == run ? j : j + (n - run);
            }
            j += n - 1;
        }
        return -1;
    }

    QStringView s_;
};

}  // namespace

namespace AboutTexts {

QString markdownHtml(const QString& text) {
    QString out;
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QString line = lines[n];
        // Drops what a CRLF ending leaves after the split, so "a\r\nb" becomes "a<br/>b".
        if (line.endsWith(u'\r')) line.chop(1);
        if (n > 0) out += QStringLiteral("<br/>");
        out += Inline(line).html(0, line.size());
    }
    return out;
}

QString documentHtml(const QString& text) {
    return QStringLiteral("<div style=\"white-space: pre-wrap\">") + text + QStringLiteral("</div>");
}

std::optional<QString> markdownHtml(const QByteArray& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(utf8);
    // Meaningful only after the line above, as the decoding happens on conversion to QString.
    if (decoder.hasError()) return std::nullopt;
    return markdownHtml(text);
}

std::optional<QString> load(const QString& name, const QString& folder) {
    initAboutResources();
    // A missing, oversized or wrongly encoded Markdown file falls through to the RTF one. An empty
    // file does not: it yields an empty text, which counts as found.
    if (const auto md = readSmall(folder + u'/' + name + QStringLiteral(".md")))
        if (auto html = markdownHtml(*md)) return html;
    if (const auto rtf = readSmall(folder + u'/' + name + QStringLiteral(".rtf")))
        if (const auto plain = RtfText::plainText(*rtf)) return markdownHtml(plain->trimmed());
    return std::nullopt;
}

std::optional<QString> creditsHtml(const std::optional<QString>& acknowledgments,
                                   const std::optional<QString>& credits) {
    if (acknowledgments && credits) return documentHtml(*acknowledgments + QStringLiteral("<br/><br/>") + *credits);
    if (acknowledgments) return documentHtml(*acknowledgments);
    if (credits) return documentHtml(*credits);
    return std::nullopt;
}

}  // namespace AboutTexts
