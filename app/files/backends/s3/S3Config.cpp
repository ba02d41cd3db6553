/*
 * Turns the fields of a connection into an S3 address and that address into request URLs.
 * S3Config::from fills in the defaults, resolvedEndpoint splits the endpoint or makes the AWS
 * host, and bucketAddress puts the bucket in the host or in the path. The S3Addressing functions
 * then encode key and query and join the parts. An unusable region travels through these steps as
 * an empty host, which assembledURL turns into no URL.
 */
#include "files/backends/s3/S3Config.h"

#include "sigv4.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

const QString kDefaultRegion = QStringLiteral("us-east-1");

// The default AWS host is made only from a region that can be nothing but a region: anything
// else (a "/", a ".", a space) would send a signed request to a host of its choosing.
bool isPlainRegion(const QString& region) {
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9-]+$"));
    return plain.match(region).hasMatch();
}

}  // namespace

S3Config S3Config::from(const ConnectorRequest& request, const QString& accessKey, const QString& secret) {
    const ConnectionFields& f = request.fields;
    S3Config c;
    c.accessKey = accessKey;
    c.secret = secret;
    // An empty region counts as none, which keeps the field non-empty for what follows.
    c.region = f.region && !f.region->isEmpty() ? *f.region : kDefaultRegion;
    c.bucket = f.bucket;
    c.prefix = f.prefix;
    // An empty text stays unset, since the mere presence of an endpoint turns off the AWS host and
    // forces path style.
    if (f.endpoint && !f.endpoint->isEmpty()) c.endpoint = f.endpoint;
    c.pathStyle = f.pathStyleAddressing.value_or(false);
    return c;
}

S3Endpoint S3Config::resolvedEndpoint() const {
    if (!endpoint) {
        if (!isPlainRegion(region)) return {QStringLiteral("https"), QString(), std::nullopt};
        // The default region has the host without a region in it; "eu-west-1" gives
        // "s3.eu-west-1.amazonaws.com".
        const QString host = region == kDefaultRegion
                                 ? QStringLiteral("s3.amazonaws.com")
                                 : QStringLiteral("s3.") + region + QStringLiteral(".amazonaws.com");
        return {QStringLiteral("https"), host, std::nullopt};
    }
    QString rest = endpoint->trimmed();
    QString scheme = QStringLiteral("https");
    const QString lower = rest.toLower();
    if (lower.startsWith(QLatin1String("http://"))) {
        scheme = QStringLiteral("http");
        rest = rest.mid(7);
    } else if (lower.startsWith(QLatin1String("https://"))) {
        rest = rest.mid(8);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    if (slash >= 0) rest.truncate(slash);
    // The colons inside an IPv6 literal are no port separators. "[::1]:9000" therefore stays whole
    // in the host, with port unset, and assembledURL writes it out as it is.
    if (rest.startsWith(QLatin1Char('['))) return {scheme, rest, std::nullopt};
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return {scheme, rest, std::nullopt};
    const QString digits = rest.mid(colon + 1);
    // toInt alone would also take a sign, as in "+80", so the characters are checked first; fits
    // catches numbers beyond int. On failure the colon and its text stay in the host.
    bool isNumber = !digits.isEmpty() &&
                    std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit() && c.unicode() < 128; });
    bool fits = false;
    const int port = digits.toInt(&fits);
    if (!isNumber || !fits) return {scheme, rest, std::nullopt};
    return {scheme, rest.left(colon), port};
}

S3BucketAddress S3Config::bucketAddress(const QString& bucketName) const {
    const QString host = resolvedEndpoint().host;
    if (pathStyle || endpoint) return {host, QLatin1Char('/') + bucketName};
    // Without this return the host would become "bucket.", which is not empty and would pass the
    // check in assembledURL.
    if (host.isEmpty()) return {QString(), QStringLiteral("/")};
    return {bucketName + QLatin1Char('.') + host, QStringLiteral("/")};
}

namespace S3Addressing {

QString percentEncoded(const QString& text) {
    return QString::fromStdString(qx::aws::percentEncode(text.toStdString()));
}

std::optional<QUrl> assembledURL(const S3Endpoint& endpoint, const QString& host, const QString& encodedPath,
                                 const QString& encodedQuery) {
    if (host.isEmpty()) return std::nullopt;
    QString text = endpoint.scheme + QStringLiteral("://") + host;
    if (endpoint.port) text += QLatin1Char(':') + QString::number(*endpoint.port);
    text += encodedPath;
    if (!encodedQuery.isEmpty()) text += QLatin1Char('?') + encodedQuery;
    // Strict mode rejects malformed text, where the tolerant mode would repair it into a URL that
    // differs from what was encoded.
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<QUrl> objectURL(const S3Config& config, const QString& bucket, const QString& key) {
    const S3BucketAddress address = config.bucketAddress(bucket);
    // Each piece is encoded on its own so that the slashes survive, and empty pieces count because
    // "a//b" and "a/b" are different keys: "a//b c" becomes "a//b%20c".
    QStringList pieces = key.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    for (QString& piece : pieces) piece = percentEncoded(piece);
    const QString encodedKey = pieces.join(QLatin1Char('/'));
    // A base path of "/" already is the leading slash; adding another would ask for a key that
    // begins with "/".
    const QString path = address.basePath == QLatin1String("/")
                             ? QString(QLatin1Char('/') + encodedKey)
                             : QString(address.basePath + QLatin1Char('/') + encodedKey);
    return assembledURL(config.resolvedEndpoint(), address.host, path, QString());
}

QList<QPair<QString, QString>> encodedQueryPairs(const QList<QPair<QString, QString>>& query) {
    QList<QPair<QString, QString>> pairs;
    for (const auto& [name, value] : query) pairs.append({percentEncoded(name), percentEncoded(value)});
    // Encoded text is ASCII, so UTF-16 order is code point order.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
}

QString queryString(const QList<QPair<QString, QString>>& query) {
    QStringList items;
    // The "=" is written for an empty value as well, giving "name=".
    for (const auto& [name, value] : encodedQueryPairs(query)) items << name + QLatin1Char('=') + value;
    return items.join(QLatin1Char('&'));
}

}  // namespace S3Addressing
