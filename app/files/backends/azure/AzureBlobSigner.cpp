/*
 * Builds the Shared Key signature in three layers: canonicalizedResource makes the last part of
 * the text, stringToSign puts the method and header values before it, and sharedKeySignature keys
 * an HMAC over the result. The functions keep no state, so the signature matches the request only
 * when the caller passes the very headers, URL, length and query it then sends.
 */
#include "files/backends/azure/AzureBlobSigner.h"

#include <QMessageAuthenticationCode>

#include <algorithm>

namespace AzureBlobSigner {

namespace {

// The entry with exactly this name, letter case included; "" without one.
QString exactly(const Headers& headers, const char* name) {
    // With a duplicate name the first entry wins.
    for (const auto& [n, v] : headers)
        if (n == QLatin1String(name)) return v;
    return QString();
}

// Cuts only at the ends; inner spaces stay, and a value of nothing but blanks becomes empty.
QString trimmedOfSpacesAndTabs(const QString& v) {
    qsizetype from = 0, to = v.size();
    while (from < to && (v[from] == QLatin1Char(' ') || v[from] == QLatin1Char('\t'))) ++from;
    while (to > from && (v[to - 1] == QLatin1Char(' ') || v[to - 1] == QLatin1Char('\t'))) --to;
    return v.mid(from, to - from);
}

}  // namespace

QString canonicalizedResource(const QString& account, const QUrl& url, const AzureQuery& query) {
    // The path stays percent-encoded, so a blob "a b" in container "c" of account "acct" gives
    // "/acct/c/a%20b".
    QString resource = QLatin1Char('/') + account + url.path(QUrl::FullyEncoded);
    if (query.isEmpty()) return resource;
    AzureQuery lowered;
    // Names are lowered before the sort, because "Prefix" would otherwise land ahead of "comp".
    // The stable sort keeps repeated names in the caller's order.
    for (const auto& [name, value] : query) lowered.append({name.toLower(), value});
    std::stable_sort(lowered.begin(), lowered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : lowered) resource += QLatin1Char('\n') + name + QLatin1Char(':') + value;
    return resource;
}

QString stringToSign(const QByteArray& method, const QUrl& url, const Headers& headers, qint64 contentLength,
                     const QString& account, const AzureQuery& query) {
    QList<QPair<QString, QString>> msHeaders;
    // These names match in any letter case, unlike the standard headers, which exactly() finds
    // only in the spelling used below.
    for (const auto& [name, value] : headers)
        if (name.toLower().startsWith(QLatin1String("x-ms-")))
            msHeaders.append({name.toLower(), trimmedOfSpacesAndTabs(value)});
    std::stable_sort(msHeaders.begin(), msHeaders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList canonicalHeaders;
    for (const auto& [name, value] : msHeaders) canonicalHeaders << name + QLatin1Char(':') + value;
    // Position alone tells the fields apart, so an absent header still takes its empty line. A
    // length of 0 is written as an empty line too, not as "0".
    const QStringList lines{
        QString::fromLatin1(method).toUpper(),
        exactly(headers, "Content-Encoding"),
        exactly(headers, "Content-Language"),
        contentLength >= 1 ? QString::number(contentLength) : QString(),
        exactly(headers, "Content-MD5"),
        exactly(headers, "Content-Type"),
        QString(),  // the date travels in x-ms-date
        exactly(headers, "If-Modified-Since"),
        exactly(headers, "If-Match"),
        exactly(headers, "If-None-Match"),
        exactly(headers, "If-Unmodified-Since"),
        exactly(headers, "Range"),
        canonicalHeaders.join(QLatin1Char('\n')),
        canonicalizedResource(account, url, query),
    };
    return lines.join(QLatin1Char('\n'));
}

QString sharedKeySignature(const QByteArray& method, const QUrl& url, const Headers& headers, qint64 contentLength,
                           const QString& account, const QString& accountKey, const AzureQuery& query) {
    // Strict decoding makes a mistyped key yield an empty signature here instead of an HMAC under
    // some other key.
    const auto key = QByteArray::fromBase64Encoding(accountKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!key) return QString();
    const QByteArray text = stringToSign(method, url, headers, contentLength, account, query).toUtf8();
    return QString::fromLatin1(QMessageAuthenticationCode::hash(text, *key, QCryptographicHash::Sha256).toBase64());
}

}  // namespace AzureBlobSigner
