/*
 * Reads an object's reply headers into one value and turns the writable ones back into headers for
 * a PUT. Texts go through headerValue, while the length, the date and the x-amz-meta-* entries are
 * handled apart; what can't be read leaves its field at the default. The entity tag, version, date
 * and length are read but not written back.
 */
#include "files/backends/s3/S3ObjectMetadata.h"

#include <QLocale>

std::optional<QString> S3ObjectMetadata::headerValue(const QByteArray& name, const HttpReply& reply) {
    const std::optional<QByteArray> value = reply.header(name);
    if (!value || value->isEmpty()) return std::nullopt;
    return QString::fromUtf8(*value);
}

std::optional<QDateTime> S3ObjectMetadata::parseHttpDate(const QString& text) {
    // The C locale keeps English day and month names whatever the system language. Another form,
    // such as "Wednesday, 01-May-24 12:34:56 GMT", comes out absent.
    QDateTime parsed = QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!parsed.isValid()) return std::nullopt;
    // Read as local time by the locale; the wall-clock fields are GMT.
    parsed.setTimeSpec(Qt::UTC);
    return parsed;
}

S3ObjectMetadata S3ObjectMetadata::fromReply(const HttpReply& reply) {
    S3ObjectMetadata m;
    m.entityTag = headerValue("ETag", reply);
    m.versionID = headerValue("x-amz-version-id", reply);
    m.contentType = headerValue("Content-Type", reply);
    m.contentEncoding = headerValue("Content-Encoding", reply);
    m.cacheControl = headerValue("Cache-Control", reply);
    m.contentDisposition = headerValue("Content-Disposition", reply);
    m.contentLanguage = headerValue("Content-Language", reply);
    m.storageClass = headerValue("x-amz-storage-class", reply);
    m.serverSideEncryption = headerValue("x-amz-server-side-encryption", reply);
    m.kmsKeyID = headerValue("x-amz-server-side-encryption-aws-kms-key-id", reply);
    if (const auto length = reply.header("Content-Length")) {
        bool ok = false;
        const qint64 n = length->trimmed().toLongLong(&ok);
        // Text such as "abc" or "-5" leaves the -1 in place, while 0 is a real, empty object.
        if (ok && n >= 0) m.contentLength = n;
    }
    if (const auto modified = headerValue("Last-Modified", reply)) m.lastModified = parseHttpDate(*modified);
    static const QByteArray prefix = "x-amz-meta-";
    for (const auto& [name, value] : reply.headers) {
        // The prefix matches in either case but the rest keeps its own: X-Amz-Meta-Owner is stored
        // under Owner.
        if (name.size() < prefix.size() || name.left(prefix.size()).toLower() != prefix) continue;
        m.userMetadata.insert(QString::fromUtf8(name.mid(prefix.size())), QString::fromUtf8(value));
    }
    return m;
}

QList<QPair<QString, QString>> S3ObjectMetadata::requestHeaders() const {
    QList<QPair<QString, QString>> h;
    const auto add = [&h](const char* name, const std::optional<QString>& value) {
        if (value) h.append({QString::fromLatin1(name), *value});
    };
    add("Content-Type", contentType);
    add("Content-Encoding", contentEncoding);
    add("Cache-Control", cacheControl);
    add("Content-Disposition", contentDisposition);
    add("Content-Language", contentLanguage);
    // S3 stores a PUT without this header as STANDARD, so leaving it out changes nothing.
    if (storageClass && *storageClass != QLatin1String("STANDARD")) add("x-amz-storage-class", storageClass);
    // The key ID means something to S3 only together with the encryption header, so it is not sent
    // alone.
    if (serverSideEncryption) {
        add("x-amz-server-side-encryption", serverSideEncryption);
        add("x-amz-server-side-encryption-aws-kms-key-id", kmsKeyID);
    }
    for (auto it = userMetadata.cbegin(); it != userMetadata.cend(); ++it)
        h.append({QStringLiteral("x-amz-meta-") + it.key(), it.value()});
    return h;
}
