/*
 * Builds the request URLs and date text for Azure Blob storage. resolvedEndpoint turns the
 * configured endpoint, or the account name when there is none, into scheme, host, port and base
 * path. blobURL joins these with the encoded resource path, the sorted query and the SAS token,
 * and gives none when the endpoint or the finished URL does not parse.
 */
#include "files/backends/azure/AzureBlobConfig.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cstring>

namespace {

// Works on UTF-8 bytes, so a character outside ASCII becomes several escapes: "é" gives "%C3%A9".
// The test for 0 is needed because strchr also finds the terminating NUL of `keep`.
QString encodedKeeping(const QString& text, const char* keep) {
    QString out;
    for (const char c : text.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            (u != 0 && std::strchr(keep, c))) {
            out += QLatin1Char(c);
        } else {
            out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return out;
}

}  // namespace

std::optional<AzureBlobConfig::Endpoint> AzureBlobConfig::resolvedEndpoint() const {
    if (!endpoint || endpoint->isEmpty())
        return Endpoint{QStringLiteral("https"), account + QStringLiteral(".blob.core.windows.net"), std::nullopt,
                        QString()};
    QString text = *endpoint;
    // A bare host is accepted and gets https; without a scheme QUrl would read it as a path and
    // find no host.
    if (!text.contains(QLatin1String("://"))) text.prepend(QStringLiteral("https://"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    Endpoint e;
    e.scheme = url.scheme().isEmpty() ? QStringLiteral("https") : url.scheme();
    e.host = url.host(QUrl::FullyEncoded);
    if (url.port() >= 0) e.port = url.port();
    e.basePath = url.path(QUrl::FullyEncoded);
    // percentEncodedPath adds its own "/" after the base path, so "/store/" is kept as "/store" to
    // avoid a double slash.
    if (e.basePath.endsWith(QLatin1Char('/'))) e.basePath.chop(1);
    return e;
}

namespace AzureBlobAddressing {

QString encodedPathPiece(const QString& piece) { return encodedKeeping(piece, "-._~!$&'()*+=:@"); }

// Unlike a path piece, query text also escapes "&", "=" and "+", which have a meaning in a query:
// "a=b&c" becomes "a%3Db%26c".
QString encodedQueryText(const QString& text) { return encodedKeeping(text, "-._~!$'()*"); }

QString percentEncodedPath(const AzureBlobConfig& config, const QString& resourcePath) {
    const std::optional<AzureBlobConfig::Endpoint> e = config.resolvedEndpoint();
    // Empty parts are kept because a blob name may hold "//", and dropping one would address
    // another blob. "box/a b" becomes "/box/a%20b" after the base path, which is already encoded.
    QStringList pieces = resourcePath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (QString& piece : pieces) piece = encodedPathPiece(piece);
    return (e ? e->basePath : QString()) + QLatin1Char('/') + pieces.join(QLatin1Char('/'));
}

std::optional<QUrl> blobURL(const AzureBlobConfig& config, const QString& resourcePath, const AzureQuery& query) {
    const std::optional<AzureBlobConfig::Endpoint> e = config.resolvedEndpoint();
    if (!e) return std::nullopt;
    AzureQuery sorted = query;
    // Sorted by name only; being stable, the sort leaves items with the same name in the order
    // given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList items;
    for (const auto& [name, value] : sorted)
        items << encodedQueryText(name) + QLatin1Char('=') + encodedQueryText(value);
    // The token is itself query text, so it is appended as it stands, after the sorted items;
    // encoding it again would turn its "%" into "%25". A leading "?" is cut because one is added
    // below.
    QString sas = config.sasToken;
    if (sas.startsWith(QLatin1Char('?'))) sas.remove(0, 1);
    if (!sas.isEmpty()) items << sas;
    QString text = e->scheme + QStringLiteral("://") + e->host;
    if (e->port) text += QLatin1Char(':') + QString::number(*e->port);
    text += percentEncodedPath(config, resourcePath);
    if (!items.isEmpty()) text += QLatin1Char('?') + items.join(QLatin1Char('&'));
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

QString requestDate(const QDateTime& at) {
    // The time is converted to UTC first, since the quoted 'GMT' is fixed text and converts
    // nothing. The C locale keeps day and month names English.
    return QLocale::c().toString(at.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

}  // namespace AzureBlobAddressing
