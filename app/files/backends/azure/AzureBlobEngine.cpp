/*
 * Turns blob operations into authorized HTTP requests, and their replies into results or errors
 * fit to show. Each operation copies its arguments into a lambda for HttpWork::run; there exchange
 * builds the request through makeRequest, lets the operation set its body or download folder, and
 * blocks until the reply is in. judged then sorts the reply into success or an AzureBlobError,
 * with 404 taken out beforehand in stat and remove, where a missing blob is a normal answer. No
 * state is kept between calls, so the configuration travels with each one and each request is
 * dated and authorized anew.
 */
#include "files/backends/azure/AzureBlobEngine.h"

#include "files/backends/HttpWork.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace {

std::optional<QString> firstCapture(const QString& text, const QString& pattern) {
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(text);
    return m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;
}

AzureBlobError azureTransportError(const HttpReply& reply) {
    return {QStringLiteral("Could not reach ") + reply.host, httpTransportErrorHint(reply.error, reply.host),
            std::nullopt, reply.error};
}

// The reply judged for an operation: success for 2xx, else its error.
std::optional<AzureBlobError> judged(const HttpReply& reply, const QString& operation) {
    if (!reply.isHttp()) {
        if (reply.error != HttpTransportError::none) return azureTransportError(reply);
        return AzureBlobError{QStringLiteral("Unexpected response"), {}, {}, {}};
    }
    if (reply.status >= 200 && reply.status <= 299) return std::nullopt;
    return AzureBlobError::fromReply(reply.status, reply.body, operation);
}

// Joined raw, since the pieces are percent-encoded when the URL is built; encoding here as well
// would turn a space into %2520. Container "media" and path "a/b.txt" give "media/a/b.txt".
QString blobPath(const AzureBlobConfig& config, const QString& path) {
    return config.container + QLatin1Char('/') + path;
}

// The service wants the blob type on each Put Blob request. These two go through the header list
// rather than the adjust step, so that they are there when the request is signed.
const AzureBlobSigner::Headers kBlockBlob{{QStringLiteral("x-ms-blob-type"), QStringLiteral("BlockBlob")},
                                          {QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream")}};

template <typename T>
using Result = AzureResult<T>;

// One request, built and sent on the worker; the reply or the refusal that took its place.
Result<HttpReply> exchange(const AzureBlobConfig& config, const QByteArray& method, const QString& resource,
                           const AzureQuery& query, const AzureBlobSigner::Headers& headers, qint64 contentLength,
                           int timeoutSeconds, const std::function<void(HttpRequest&)>& adjust = {}) {
    Result<HttpRequest> made =
        AzureBlobEngine::makeRequest(config, method, resource, query, headers, contentLength, timeoutSeconds);
    if (!made.ok()) return Result<HttpReply>::failure(made.error);
    // Runs after signing, so an adjustment may touch only what the signature does not cover, such
    // as the body source and the download folder. A signed header changed here would no longer
    // match the Authorization value.
    if (adjust) adjust(*made.value);
    return Result<HttpReply>::success(HttpWork::sendAndWait(*made.value));
}

}  // namespace

AzureBlobError AzureBlobError::fromReply(int status, const QByteArray& body, const QString& operation) {
    const QString decoded = QString::fromUtf8(body);
    // Only a body that survives the round trip through UTF-8 is searched. A stray 0xFF byte
    // decodes to U+FFFD, which encodes as three other bytes, so the comparison fails and the
    // generic message is used.
    const QString text = decoded.toUtf8() == body ? decoded : QString();
    const std::optional<QString> code = firstCapture(text, QStringLiteral("<Code>([^<]+)</Code>"));
    const std::optional<QString> detail = firstCapture(text, QStringLiteral("<Message>([^<]+)</Message>"));
    AzureBlobError e;
    e.message =
        code ? *code : operation + QStringLiteral(" failed (HTTP ") + QString::number(status) + QLatin1Char(')');
    switch (status) {
    case 403:
        e.hint = QStringLiteral("The account key or SAS token was rejected, or it does not grant this operation.");
        break;
    case 404:
        e.hint = QStringLiteral("The container or blob does not exist.");
        break;
    case 409:
        e.hint = QStringLiteral("The container or blob is in a conflicting state.");
        break;
    case 412:
        e.hint = QStringLiteral("The blob changed on the server since it was opened.");
        break;
    default:
        // The service puts the request id and time on further lines of its message, so only the
        // first line with visible text is kept.
        if (detail)
            for (const QString& line : detail->split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty()) {
                    e.hint = line;
                    break;
                }
    }
    e.statusCode = status;
    return e;
}

// The order of the steps matters: the date and version must join the header list before it is
// signed, and the list that is signed must be the one set on the request. Otherwise the service
// computes another signature and answers 403.
AzureResult<HttpRequest> AzureBlobEngine::makeRequest(const AzureBlobConfig& config, const QByteArray& method,
                                                      const QString& resourcePath, const AzureQuery& query,
                                                      AzureBlobSigner::Headers headers, qint64 contentLength,
                                                      int timeoutSeconds) {
    using R = AzureResult<HttpRequest>;
    if (config.account.isEmpty())
        return R::failure({QStringLiteral("No storage account"),
                           QStringLiteral("Enter the account name the container belongs to."),
                           {},
                           {}});
    if (config.container.isEmpty())
        return R::failure({QStringLiteral("No container"), QStringLiteral("Enter the container to browse."), {}, {}});
    if (!config.resolvedEndpoint()) return R::failure({QStringLiteral("Invalid endpoint"), {}, {}, {}});
    const std::optional<QUrl> url = AzureBlobAddressing::blobURL(config, resourcePath, query);
    if (!url) return R::failure({QStringLiteral("Invalid blob URL"), {}, {}, {}});
    HttpRequest r;
    r.verb = method;
    r.url = *url;
    r.timeoutMs = timeoutSeconds * 1000;
    // Taken at each build, so the HEAD probes of a long copy do not carry the date of the first
    // request; the service refuses Shared Key requests whose date is more than about 15 minutes
    // old.
    headers.append({QStringLiteral("x-ms-date"), AzureBlobAddressing::requestDate(QDateTime::currentDateTimeUtc())});
    headers.append({QStringLiteral("x-ms-version"), QString::fromLatin1(serviceVersion)});
    for (const auto& [name, value] : headers) r.setHeader(name.toUtf8(), value.toUtf8());
    if (!config.usesSas()) {
        const QString signature = AzureBlobSigner::sharedKeySignature(method, *url, headers, contentLength,
                                                                      config.account, config.accountKey, query);
        r.setHeader("Authorization", ("SharedKey " + config.account + QLatin1Char(':') + signature).toUtf8());
    }
    // The signature was made over this same number, so it must equal the bytes the body will hold:
    // the file's size for an upload, 0 for a folder marker or a copy.
    if (method == "PUT") r.setHeader("Content-Length", QByteArray::number(contentLength));
    return R::success(r);
}

QFuture<AzureResult<AzureBlobListPage>> AzureBlobEngine::list(const AzureBlobConfig& config, const QString& prefix,
                                                              const std::optional<QString>& marker,
                                                              int timeoutSeconds) {
    using R = Result<AzureBlobListPage>;
    // Captured by value, because the worker may run after the caller's references are gone.
    return HttpWork::run<R>([config, prefix, marker, timeoutSeconds]() -> R {
        // The delimiter makes the service fold deeper names into prefixes: with prefix "docs/",
        // the blob "docs/a/b.txt" comes back as the prefix "docs/a/". One call gives one page of
        // at most 5000 entries, and the caller passes the page's nextMarker back for the next.
        AzureQuery query{{QStringLiteral("restype"), QStringLiteral("container")},
                         {QStringLiteral("comp"), QStringLiteral("list")},
                         {QStringLiteral("delimiter"), QStringLiteral("/")},
                         {QStringLiteral("maxresults"), QStringLiteral("5000")}};
        if (!prefix.isEmpty()) query.append({QStringLiteral("prefix"), prefix});
        if (marker && !marker->isEmpty()) query.append({QStringLiteral("marker"), *marker});
        const Result<HttpReply> sent = exchange(config, "GET", config.container, query, {}, 0, timeoutSeconds);
        if (!sent.ok()) return R::failure(sent.error);
        if (const auto e = judged(*sent.value, QStringLiteral("List"))) return R::failure(*e);
        bool readable = false;
        const AzureBlobListPage page = AzureBlobListParser::parse(sent.value->body, &readable);
        // A page cut off is no short page.
        if (!readable)
            return R::failure({QStringLiteral("The server's listing could not be read"), {}, sent.value->status, {}});
        return R::success(page);
    });
}

QFuture<AzureResult<std::optional<AzureBlobItem>>> AzureBlobEngine::stat(const AzureBlobConfig& config,
                                                                         const QString& path, int timeoutSeconds) {
    using R = Result<std::optional<AzureBlobItem>>;
    return HttpWork::run<R>([config, path, timeoutSeconds]() -> R {
        // HEAD brings headers alone, so a refusal has no body to quote: a 403 reads "Read failed
        // (HTTP 403)" with the fixed hint.
        const Result<HttpReply> sent = exchange(config, "HEAD", blobPath(config, path), {}, {}, 0, timeoutSeconds);
        if (!sent.ok()) return R::failure(sent.error);
        const HttpReply& reply = *sent.value;
        // Must come before judged, which would turn the missing blob into an error.
        if (reply.status == 404) return R::success(std::nullopt);
        if (const auto e = judged(reply, QStringLiteral("Read"))) return R::failure(*e);
        AzureBlobItem item;
        item.name = lastComponent(path, QLatin1Char('/'));
        bool ok = false;
        const qint64 size = reply.header("Content-Length").value_or(QByteArray()).trimmed().toLongLong(&ok);
        item.size = ok ? size : 0;
        if (const auto modified = reply.header("Last-Modified"))
            item.modified = parseLastModified(QString::fromUtf8(modified->trimmed()));
        if (const auto tag = reply.header("ETag")) item.entityTag = QString::fromUtf8(tag->trimmed());
        return R::success(item);
    });
}

QFuture<AzureResult<qint64>> AzureBlobEngine::download(const AzureBlobConfig& config, const QString& path,
                                                       const QString& destination, int timeoutSeconds) {
    using R = Result<qint64>;
    return HttpWork::run<R>([config, path, destination, timeoutSeconds]() -> R {
        // Names the destination's own folder for the download, so the finished file need not cross
        // volumes to reach its place. The lambda may capture by reference, because exchange calls
        // it before it returns.
        const Result<HttpReply> sent =
            exchange(config, "GET", blobPath(config, path), {}, {}, 0, timeoutSeconds,
                     [&](HttpRequest& r) { r.downloadFolder = QFileInfo(destination).absolutePath(); });
        if (!sent.ok()) return R::failure(sent.error);
        const HttpReply& reply = *sent.value;
        // This is the exact opposite of what judged calls success, and the two must stay so: the
        // dereference of judged's result below relies on getting an error.
        if (!reply.isHttp() || reply.status < 200 || reply.status > 299) {
            if (!reply.bodyFile.isEmpty()) QFile::remove(reply.bodyFile);
            HttpReply withoutBody = reply;
            // With an empty body fromReply finds no code and words it as "Download failed (HTTP
            // 404)", while the hint still follows the status.
            withoutBody.body.clear();  // the message never reads the body
            return R::failure(*judged(withoutBody, QStringLiteral("Download")));
        }
        if (const auto why = HttpWork::placeDownload(reply.bodyFile, destination))
            return R::failure({QStringLiteral("Couldn't save the downloaded file"), *why, {}, {}});
        const QFileInfo saved(destination);
        return R::success(saved.exists() ? saved.size() : 0);
    });
}

QFuture<AzureResult<qint64>> AzureBlobEngine::upload(const AzureBlobConfig& config, const QString& path,
                                                     const QString& localFile, const std::optional<QString>& ifMatch,
                                                     int timeoutSeconds) {
    using R = Result<qint64>;
    return HttpWork::run<R>([config, path, localFile, ifMatch, timeoutSeconds]() -> R {
        const QFileInfo local(localFile);
        // Measured once and used three times: signed, sent as Content-Length and returned as the
        // byte count.
        const qint64 size = local.exists() ? local.size() : 0;
        AzureBlobSigner::Headers headers = kBlockBlob;
        // With a tag, the service replaces the blob only while its ETag still matches and
        // otherwise answers 412; with none or an empty one the upload overwrites whatever is
        // there.
        if (ifMatch && !ifMatch->isEmpty()) headers.append({QStringLiteral("If-Match"), *ifMatch});
        const Result<HttpReply> sent =
            exchange(config, "PUT", blobPath(config, path), {}, headers, size, timeoutSeconds, [&](HttpRequest& r) {
                r.body = HttpRequest::Body::file;
                r.bodyFile = localFile;
            });
        if (!sent.ok()) return R::failure(sent.error);
        if (const auto e = judged(*sent.value, QStringLiteral("Upload"))) return R::failure(*e);
        return R::success(size);
    });
}

QFuture<AzureResult<AzureDone>> AzureBlobEngine::makeDirectory(const AzureBlobConfig& config, const QString& path,
                                                               int timeoutSeconds) {
    using R = Result<AzureDone>;
    return HttpWork::run<R>([config, path, timeoutSeconds]() -> R {
        // Both "docs" and "docs/" name the marker "docs/". The slash is what lets the list parser
        // tell a marker from a file and leave it out.
        const QString marker = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        const Result<HttpReply> sent =
            exchange(config, "PUT", blobPath(config, marker), {}, kBlockBlob, 0, timeoutSeconds, [](HttpRequest& r) {
                r.body = HttpRequest::Body::data;  // empty
            });
        if (!sent.ok()) return R::failure(sent.error);
        if (const auto e = judged(*sent.value, QStringLiteral("Create folder"))) return R::failure(*e);
        return R::success({});
    });
}

QFuture<AzureResult<AzureDone>> AzureBlobEngine::remove(const AzureBlobConfig& config, const QString& path,
                                                        int timeoutSeconds) {
    using R = Result<AzureDone>;
    return HttpWork::run<R>([config, path, timeoutSeconds]() -> R {
        const Result<HttpReply> sent = exchange(config, "DELETE", blobPath(config, path), {}, {}, 0, timeoutSeconds);
        if (!sent.ok()) return R::failure(sent.error);
        // Checked before judged, so a second delete of the same blob also succeeds.
        if (sent.value->status == 404) return R::success({});
        if (const auto e = judged(*sent.value, QStringLiteral("Delete"))) return R::failure(*e);
        return R::success({});
    });
}

QFuture<AzureResult<AzureDone>> AzureBlobEngine::copy(const AzureBlobConfig& config, const QString& from,
                                                      const QString& to, int timeoutSeconds) {
    using R = Result<AzureDone>;
    return HttpWork::run<R>([config, from, to, timeoutSeconds]() -> R {
        // Under SAS the source URL ends with the token, which authorizes the service to read the
        // source; the header then holds a secret, just as the request URL does.
        const std::optional<QUrl> source = AzureBlobAddressing::blobURL(config, blobPath(config, from), {});
        if (!source) return R::failure({QStringLiteral("Invalid source blob name"), {}, {}, {}});
        const AzureBlobSigner::Headers headers{
            {QStringLiteral("x-ms-copy-source"), QString::fromUtf8(source->toEncoded())}};
        const Result<HttpReply> sent = exchange(config, "PUT", blobPath(config, to), {}, headers, 0, timeoutSeconds,
                                                [](HttpRequest& r) { r.body = HttpRequest::Body::data; });
        if (!sent.ok()) return R::failure(sent.error);
        if (const auto e = judged(*sent.value, QStringLiteral("Copy"))) return R::failure(*e);
        // A 202 may still be copying: deleting the source now would lose the blob.
        QString status = QString::fromUtf8(sent.value->header("x-ms-copy-status").value_or("success")).trimmed();
        QElapsedTimer waited;
        waited.start();
        while (status == QLatin1String("pending")) {
            // The limit is tested before the sleep, so the wait can overrun by one sleep and one
            // probe. With a time-out of 30 and a copy still pending after 30 s, the loop ends with
            // status "pending" and the check below reports a failure, though the service may go on
            // copying.
            if (waited.elapsed() >= qint64(timeoutSeconds) * 1000) break;
            QThread::msleep(1000);
            const Result<HttpReply> probe = exchange(config, "HEAD", blobPath(config, to), {}, {}, 0, timeoutSeconds);
            if (!probe.ok()) return R::failure(probe.error);
            if (const auto e = judged(*probe.value, QStringLiteral("Copy"))) return R::failure(*e);
            status = QString::fromUtf8(probe.value->header("x-ms-copy-status").value_or("success")).trimmed();
        }
        if (status != QLatin1String("success"))
            return R::failure({QStringLiteral("Copy failed (copy status ") + status + QLatin1Char(')'), {}, {}, {}});
        return R::success({});
    });
}
