#pragma once

#include "common/http/HttpClient.h"

#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <optional>

// The adapter onto the one signer (core/aws): the request as it will be sent goes in, the headers
// the signer set come back. Sign last, once, just before sending.
namespace S3Signing {

// Sets Host (the bare host), x-amz-date, x-amz-content-sha256, the extra headers (trimmed; blank
// ones left out) and Authorization, replacing same-named headers whatever their case. A header
// not among the extras goes unsigned. No payload hash: that of an empty body.
void sign(HttpRequest& request, const QString& accessKey, const QString& secret, const QString& region,
          const QString& service, std::chrono::system_clock::time_point date,
          const std::optional<QString>& payloadHash = std::nullopt,
          const QList<QPair<QString, QString>>& extraHeaders = {});

}  // namespace S3Signing
