/*
 * Reads the listing XML in one forward pass. A stack of open element names and the text since the
 * last start tag are kept, and each end tag decides from its name and parent where the text goes.
 * XML errors end the loop and are reported through the malformed flag.
 */
#include "files/backends/s3/S3ListingParser.h"

#include "files/backends/WireText.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

// "2024-05-01T12:34:56+02:00" gives 10:34:56 UTC; the same text without "+02:00" gives none.
std::optional<QDateTime> S3ListingParser::parseDate(const QString& text) {
    // Qt reads a zone-less "2024-05-01 12:34:56" as local time: insist on a written zone.
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})$"));
    if (!text.contains(QLatin1Char('T')) || !zone.match(text).hasMatch()) return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toUTC();
}

namespace {

// A size that cannot be read counts as 0 and does not fail the listing.
qint64 decimalSize(const QString& value) { return WireText::signedDecimal(value).value_or(0); }

}  // namespace

S3ListingParser::Result S3ListingParser::parse(const QString& body) {
    Result result;
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false);
    QStringList path;
    QString text;
    S3Object current;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = xml.qualifiedName().toString();
            path.append(name);
            text.clear();
            // Starts clean, so an entry without a date or size does not inherit the previous
            // one's.
            if (name == QLatin1String("Contents")) current = S3Object{};
            break;
        }
        case QXmlStreamReader::Characters:
            // Appended because the reader may deliver one element's text in several pieces.
            text += xml.text();
            break;
        case QXmlStreamReader::EndElement: {
            const QString name = xml.qualifiedName().toString();
            // The parent tells a folder's Prefix from the top-level Prefix, which repeats the one
            // requested.
            const QString parent = path.size() >= 2 ? path.at(path.size() - 2) : QString();
            // Names are kept exactly: a key may begin or end with blanks or line breaks.
            if (parent == QLatin1String("Contents") && name == QLatin1String("Key")) {
                current.key = text;
            } else if (parent == QLatin1String("Contents") && name == QLatin1String("Size")) {
                current.size = decimalSize(text.trimmed());
            } else if (parent == QLatin1String("Contents") && name == QLatin1String("LastModified")) {
                current.lastModified = parseDate(text.trimmed());
            } else if (parent == QLatin1String("CommonPrefixes") && name == QLatin1String("Prefix")) {
                result.folders.append(text);
            } else if (name == QLatin1String("IsTruncated")) {
                result.isTruncated = text.trimmed() == QLatin1String("true");
            } else if (name == QLatin1String("NextContinuationToken")) {
                result.continuationToken = text;  // opaque
            }
            if (name == QLatin1String("Contents")) result.objects.append(current);
            if (!path.isEmpty()) path.removeLast();
            break;
        }
        default:
            break;
        }
    }
    result.malformed = xml.hasError();
    return result;
}
