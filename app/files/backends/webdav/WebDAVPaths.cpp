/*
 * Converts between the percent-encoded paths of WebDAV URLs and the plain paths used elsewhere.
 * Decoding is all or nothing: a malformed escape or bytes that are not UTF-8 leave the text as
 * received. webDAVPath decodes an href as a whole, while webDAVMemberName splits first and decodes
 * each segment alone.
 */
#include "files/backends/webdav/WebDAVPaths.h"

#include <QUrl>

#include <cctype>

namespace {

// Every "%" starts two hexadecimal digits.
bool escapesAreWellFormed(const QByteArray& text) {
    // The cast is needed because isxdigit is undefined for negative values, which bytes above 0x7F
    // become where char is signed.
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // In "a%2" the escape starts at 1 and 1 + 2 reaches the size 3, so it is cut short and
        // refused.
        if (i + 2 >= text.size() || !hex(text[i + 1]) || !hex(text[i + 2])) return false;
        i += 2;
    }
    return true;
}

// One path segment as received, decoded unless an escape is malformed or the bytes are not UTF-8.
QString decodedSegment(const QString& piece) {
    const QByteArray bytes = piece.toUtf8();
    if (!escapesAreWellFormed(bytes)) return piece;
    const QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
    const QString asText = QString::fromUtf8(decoded);
    // Invalid bytes decode to a replacement character and no longer encode back to the same bytes,
    // so "%FF" stays "%FF".
    return asText.toUtf8() == decoded ? asText : piece;
}

}  // namespace

QString normalizedWebDAVPath(const QString& path) {
    return QLatin1Char('/') + path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

QString lastWebDAVPathComponent(const QString& path) {
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QStringLiteral("/") : pieces.last();
}

QString webDAVPath(const QString& href) {
    QString text = href;
    const QUrl url(href, QUrl::StrictMode);
    // The path is taken still encoded so that it is decoded just once: "%2525" must end as "%25",
    // not "%".
    if (url.isValid() && !url.host().isEmpty()) text = url.path(QUrl::FullyEncoded);
    const QByteArray bytes = text.toUtf8();
    if (escapesAreWellFormed(bytes)) {
        const QByteArray decoded = QByteArray::fromPercentEncoding(bytes);
        const QString asText = QString::fromUtf8(decoded);
        // Bytes that are not UTF-8 after decoding: keep the text as received.
        if (asText.toUtf8() == decoded) text = asText;
    }
    return normalizedWebDAVPath(text);
}

QString percentEncodedWebDAVPath(const QString& path) {
    QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Encoding piece by piece keeps the separators. The input must be plain text, as "%20" would
    // become "%2520".
    for (QString& piece : pieces) piece = QString::fromLatin1(QUrl::toPercentEncoding(piece));
    return QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

std::optional<QString> webDAVMemberName(const QString& href, const QUrl& listed, const QString& folder) {
    // Tolerant: a server that sends a blank or a lone "%" unescaped still names its member.
    const QUrl url(href, QUrl::TolerantMode);
    if (!url.isValid()) return std::nullopt;
    if (!url.scheme().isEmpty() || !url.host().isEmpty()) {
        const int standard = listed.scheme() == QLatin1String("https") ? 443 : 80;
        if (url.scheme().compare(listed.scheme(), Qt::CaseInsensitive) != 0 ||
            url.host().compare(listed.host(), Qt::CaseInsensitive) != 0 || url.port(standard) != listed.port(standard))
            return std::nullopt;
    }
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(QLatin1Char('/'))) return std::nullopt;
    // Splitting comes before decoding, so "a%2Fb" stays one segment and is refused below as "a/b".
    QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString& segment : segments) segment = decodedSegment(segment);
    if (segments.isEmpty()) return std::nullopt;
    const QString name = segments.takeLast();
    if (name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/')))
        return std::nullopt;
    // For the folder "/dav/docs", "/dav/docs/a.txt" leaves dav, docs and matches; the folder's own
    // href leaves only dav and names no member.
    if (segments != folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) return std::nullopt;
    return name;
}
