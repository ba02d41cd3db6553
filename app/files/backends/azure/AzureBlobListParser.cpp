/*
 * Reads one listing page from the service's XML in a single forward pass, and holds two small text
 * helpers that the engine uses too. Element text is gathered as it streams in and acted on at the
 * closing tag, with one item reused for blobs and prefixes. The page is filled as far as reading
 * got, so its use depends on the readable flag.
 */
#include "files/backends/azure/AzureBlobListParser.h"

#include "files/backends/WireText.h"

#include <QXmlStreamReader>

// Empty pieces are skipped: "a/b/" gives "b", while "/" has no piece left and comes back whole.
QString lastComponent(const QString& text, QChar separator) {
    const QStringList pieces = text.split(separator, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? text : pieces.last();
}

std::optional<QDateTime> parseLastModified(const QString& text) { return WireText::rfc1123Date(text); }

namespace AzureBlobListParser {

AzureBlobListPage parse(const QByteArray& body, bool* readable) {
    AzureBlobListPage page;
    QXmlStreamReader xml(body);
    xml.setNamespaceProcessing(false);
    QString text;
    bool inBlob = false, inBlobPrefix = false;
    AzureBlobItem item;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            text.clear();
            const QString name = lastComponent(xml.qualifiedName().toString(), QLatin1Char(':'));
            if (name == QLatin1String("Blob")) {
                inBlob = true;
                // A fresh item, so a blob without a date or tag does not inherit the previous
                // one's.
                item = AzureBlobItem{};
            } else if (name == QLatin1String("BlobPrefix")) {
                inBlobPrefix = true;
                item.name.clear();
            }
        } else if (token == QXmlStreamReader::Characters) {
            // Appended, as the reader may deliver one text in several pieces.
            text += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            const QString name = lastComponent(xml.qualifiedName().toString(), QLatin1Char(':'));
            const QString trimmed = text.trimmed();
            // Blob names may begin or end with spaces: the name is kept exactly, as is the marker.
            if (name == QLatin1String("Name")) {
                if (inBlob || inBlobPrefix) item.name = text;
            } else if (name == QLatin1String("Content-Length")) {
                if (inBlob) item.size = WireText::signedDecimal(trimmed).value_or(0);
            } else if (name == QLatin1String("Last-Modified")) {
                if (inBlob) item.modified = parseLastModified(trimmed);
            } else if (name == QLatin1String("Etag") || name == QLatin1String("ETag")) {
                if (inBlob && !trimmed.isEmpty()) item.entityTag = trimmed;
            } else if (name == QLatin1String("Blob")) {
                // Leaves out folder markers: listing "docs/" also returns the blob "docs/" itself,
                // which is no file.
                if (!item.name.isEmpty() && !item.name.endsWith(QLatin1Char('/'))) page.blobs.append(item);
                inBlob = false;
            } else if (name == QLatin1String("BlobPrefix")) {
                if (!item.name.isEmpty()) page.prefixes.append(item.name);
                inBlobPrefix = false;
            } else if (name == QLatin1String("NextMarker")) {
                page.nextMarker = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
            }
            text.clear();
        }
    }
    // A document that ends too early is an error to the reader too.
    if (readable) *readable = !xml.hasError();
    return page;
}

}  // namespace AzureBlobListParser
