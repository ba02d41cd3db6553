/*
 * Reads Multi-Status bodies in one streaming pass and holds the two PROPFIND bodies that ask for
 * the properties it understands. walk turns the XML into start and end calls with bare element
 * names, and each parser keeps its state in variables that its two callbacks share. parseEntries
 * fills one entry between the start and the end of a response. parseFailures keeps the open
 * element names on a stack, so that it can tell a response's own status from one nested deeper.
 */
#include "files/backends/webdav/WebDAVMultiStatusParser.h"

#include "files/backends/WireText.h"
#include "files/backends/webdav/WebDAVPaths.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

namespace WebDAVMultiStatusParser {

// Both bodies ask for the same four properties, the ones parseEntries reads. A further property
// has to be added to both bodies and to the parser.
const QByteArray propfindListBody = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                                      "<D:propfind xmlns:D=\"DAV:\">\n"
                                                      "  <D:prop>\n"
                                                      "    <D:resourcetype/>\n"
                                                      "    <D:getcontentlength/>\n"
                                                      "    <D:getlastmodified/>\n"
                                                      "    <D:getetag/>\n"
                                                      "  </D:prop>\n"
                                                      "</D:propfind>");

const QByteArray propfindItemBody =
    QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<D:propfind xmlns:D=\"DAV:\">\n"
                      "  <D:prop><D:resourcetype/><D:getcontentlength/><D:getlastmodified/><D:getetag/></D:prop>\n"
                      "</D:propfind>");

namespace {

// Runs the reader over the body, calling start(name), end(name, trimmedText) with the text
// collected since the last start or end. False when the XML was not whole and well-formed.
template <typename Start, typename End>
bool walk(const QByteArray& body, Start start, End end) {
    QXmlStreamReader xml(body);
    // Without namespace processing an undeclared prefix is no error, and qualifiedName still
    // carries the prefix, which localName then strips.
    xml.setNamespaceProcessing(false);
    QString text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            // Clearing at each start drops the indentation between a parent's tag and its first
            // child; clearing after each end keeps a child's text out of its parent's.
            text.clear();
            start(localName(xml.qualifiedName().toString()));
            break;
        case QXmlStreamReader::Characters:
            // Text is appended because the reader may deliver one run in several pieces. CDATA
            // sections are left out.
            if (!xml.isCDATA()) text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            end(localName(xml.qualifiedName().toString()), text.trimmed());
            text.clear();
            break;
        default:
            break;
        }
    }
    // An error also ends the loop, so the callbacks have by then seen everything before the break,
    // and only this result tells a broken body from a whole one.
    return !xml.hasError();
}

}  // namespace

// "D:GetETag" gives "getetag". A name without any piece, such as ":", comes back as it is.
QString localName(const QString& qualifiedName) {
    const QStringList pieces = qualifiedName.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return (pieces.isEmpty() ? qualifiedName : pieces.last()).toLower();
}

std::optional<QDateTime> parseDate(const QString& text) {
    const QString t = text.trimmed();
    if (const auto at = WireText::rfc1123Date(t)) return at;
    // The exact internet form: Qt's ISO reader would also take fractions, which give no date.
    static const QRegularExpression rfc3339(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(Z|[+-]\\d{2}:\\d{2})$"));
    // The pattern checks only the shape: "2024-13-01T00:00:00Z" matches although there is no month
    // 13, so the validity check after it is still needed.
    if (rfc3339.match(t).hasMatch()) {
        const QDateTime at = QDateTime::fromString(t, Qt::ISODate);
        if (at.isValid()) return at;
    }
    return std::nullopt;
}

QList<WebDAVEntry> parseEntries(const QByteArray& body, bool* readable) {
    QList<WebDAVEntry> entries;
    // Holds a value only between the start and the end of a response, so properties found
    // elsewhere are ignored.
    std::optional<WebDAVEntry> current;
    bool isCollection = false;
    bool inFailedPropstat = false;
    int propstatDepth = 0;
    const bool ok = walk(
        body,
        [&](const QString& name) {
            if (name == QLatin1String("response")) {
                current = WebDAVEntry{};
                isCollection = false;
            } else if (name == QLatin1String("propstat")) {
                ++propstatDepth;
                inFailedPropstat = false;
            } else if (name == QLatin1String("collection")) {
                // The element's mere presence marks a directory. It is usually empty, so there is
                // no text to wait for.
                isCollection = true;
            }
        },
        [&](const QString& name, const QString& text) {
            if (name == QLatin1String("href")) {
                // Only the first href counts, because property values inside the same response can
                // contain hrefs of their own.
                if (current && current->href.isEmpty()) current->href = text;
            } else if (name == QLatin1String("status")) {
                if (propstatDepth >= 1 && !text.contains(QLatin1String(" 200 "))) inFailedPropstat = true;
            } else if (name == QLatin1String("getcontentlength")) {
                // A length that cannot be read leaves the size as it was, 0 in a fresh entry.
                if (!inFailedPropstat && current)
                    if (const auto v = WireText::signedDecimal(text)) current->size = *v;
            } else if (name == QLatin1String("getlastmodified")) {
                if (!inFailedPropstat && current) current->modified = parseDate(text);
            } else if (name == QLatin1String("getetag")) {
                if (!inFailedPropstat && current && !text.isEmpty()) current->entityTag = text;
            } else if (name == QLatin1String("propstat")) {
                --propstatDepth;
                inFailedPropstat = false;
            } else if (name == QLatin1String("response")) {
                if (current) {
                    // Done at the end of the response, when the href and the collection mark are
                    // both known. "/dav/My%20Docs/" gives the path "/dav/My Docs" and the name "My
                    // Docs", and its final slash makes it a directory even without a collection
                    // element.
                    const QString path = webDAVPath(current->href);
                    current->isDirectory = isCollection || current->href.endsWith(QLatin1Char('/'));
                    current->name = lastWebDAVPathComponent(path);
                    // Replaces any length the server reported for the directory.
                    if (current->isDirectory) current->size = -1;
                    // A response without an href names no resource and is dropped.
                    if (!current->href.isEmpty()) entries.append(*current);
                }
                current.reset();
            }
        });
    if (readable) *readable = ok;
    return entries;
}

QList<Failure> parseFailures(const QByteArray& body, bool* readable) {
    QList<Failure> failures;
    QStringList stack;
    QString href;
    const bool ok = walk(
        body,
        [&](const QString& name) {
            stack.append(name);
            // Keeps a response without an href from taking over the one before it.
            if (name == QLatin1String("response")) href.clear();
        },
        [&](const QString& name, const QString& text) {
            // The element that ends is removed first, so the top of the stack is its parent. With
            // multistatus, response, propstat, status open, the parent is propstat and the status
            // is skipped; with multistatus, response, status it is response and the status counts.
            if (!stack.isEmpty()) stack.removeLast();
            const QString parent = stack.isEmpty() ? QString() : stack.last();
            if (parent != QLatin1String("response")) return;
            if (name == QLatin1String("href")) {
                href = text;
            } else if (name == QLatin1String("status")) {
                const QStringList pieces = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
                bool number = false;
                // "HTTP/1.1 204 No Content" yields 204 and is passed over, while "HTTP/1.1 423
                // Locked" is recorded. A line without a readable number counts as a failure too.
                const int code = pieces.size() >= 2 ? pieces[1].toInt(&number) : 0;
                if (number && code >= 200 && code <= 299) return;
                failures.append({href, text});
            }
        });
    if (readable) *readable = ok;
    return failures;
}

}  // namespace WebDAVMultiStatusParser
