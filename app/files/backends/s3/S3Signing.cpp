/*
 * Copies a request into the signer's own type, has it signed, and takes the resulting header list
 * back; verb and URL stay untouched.
 */
#include "files/backends/s3/S3Signing.h"

#include "sigv4.h"

namespace S3Signing {

void sign(HttpRequest& request, const QString& accessKey, const QString& secret, const QString& region,
          const QString& service, std::chrono::system_clock::time_point date, const std::optional<QString>& payloadHash,
          const QList<QPair<QString, QString>>& extraHeaders) {
    qx::aws::Request r;
    r.method = request.verb.toStdString();
    // The URL exactly as it will be sent: the signer reads the canonical path and query from it.
    r.url = request.url.toEncoded().toStdString();
    for (const auto& [name, value] : request.headers) r.headers.emplace_back(name.toStdString(), value.toStdString());
    // Keyed by exact name, so when an extra header is given twice the last value wins.
    std::map<std::string, std::string> extras;
    for (const auto& [name, value] : extraHeaders) extras[name.toStdString()] = value.toStdString();
    std::optional<std::string> hash;
    if (payloadHash) hash = payloadHash->toStdString();
    qx::aws::signV4(r, accessKey.toStdString(), secret.toStdString(), region.toStdString(), service.toStdString(), date,
                    hash, extras);
    // The signer's list was seeded with the request's own headers, so it replaces them; appending
    // without clearing would send those twice.
    request.headers.clear();
    for (const auto& [name, value] : r.headers)
        request.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
}

}  // namespace S3Signing
