#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// One resource of a PROPFIND reply.
struct WebDAVEntry {
    QString href;  // the first href of its response, trimmed, not decoded; never empty
    QString name;  // last piece of the decoded path; "/" for the root
    bool isDirectory = false;
    qint64 size = 0;  // -1 for a directory; 0 without a usable length
    std::optional<QDateTime> modified;
    std::optional<QString> entityTag;  // as received, quotes and weak prefix kept

    bool operator==(const WebDAVEntry&) const = default;
};

// Readers of 207 Multi-Status bodies. They match element names whatever their prefix or letter
// case and never check a namespace. They never fail: what was complete when the XML broke off is
// the result, and `readable` says whether the whole body was well-formed.
namespace WebDAVMultiStatusParser {

struct Failure {
    QString href;
    QString status;  // the status line as received, trimmed

    bool operator==(const Failure&) const = default;
};

extern const QByteArray propfindListBody;  // Depth 1
extern const QByteArray propfindItemBody;  // Depth 0

QList<WebDAVEntry> parseEntries(const QByteArray& body, bool* readable = nullptr);
// The resources whose own status (directly under their response) is not 2xx.
QList<Failure> parseFailures(const QByteArray& body, bool* readable = nullptr);

// The last non-empty piece after ":", lower-cased.
QString localName(const QString& qualifiedName);
// RFC 1123 ("Sun, 06 Nov 1994 08:49:37 GMT") or RFC 3339 without fractions; none otherwise.
std::optional<QDateTime> parseDate(const QString& text);

}  // namespace WebDAVMultiStatusParser
