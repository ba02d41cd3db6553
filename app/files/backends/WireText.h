#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Field readers the web file clients (S3, Azure Blob, WebDAV) share for what their servers send.
namespace WireText {

// An optional "+" or "-", ASCII digits and nothing else, within 64 bits; none otherwise.
std::optional<qint64> signedDecimal(const QString& text);
// The RFC 1123 form with the zone GMT ("Sun, 06 Nov 1994 08:49:37 GMT"), as is; none otherwise.
std::optional<QDateTime> rfc1123Date(const QString& text);

}  // namespace WireText
