/*
 * Runs WebDAV operations as blocking jobs on workers and answers through futures. Each job copies
 * its arguments, builds a request with makeRequest(), waits in sendAndWait() and lets
 * checkResponse() decide whether the reply is a failure. Listing and stat share a PROPFIND helper
 * and parse the multi-status body; creating a folder and deleting share another helper. Upload
 * picks between one conditional PUT and a temporary file followed by a MOVE. No state is kept
 * between calls, so operations share only what the caller passes in.
 */
#include "files/backends/webdav/WebDAVEngine.h"

#include "files/backends/HttpWork.h"
#include "files/backends/webdav/WebDAVPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace {

WebDAVError webdavTransportError(const HttpReply& reply) {
    return {QStringLiteral("Could not reach ") + reply.host, httpTransportErrorHint(reply.error, reply.host),
            std::nullopt, reply.error};
}

// The first 300 user-perceived characters.
QString excerpt(const QString& text) {
    // Counts graphemes, not UTF-16 units, so the cut never lands inside a surrogate pair or
    // between a letter and its combining mark.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype at = 0;
    while (count < 300) {
        const qsizetype next = graphemes.toNextBoundary();
        // No boundary left means fewer than 300 characters: "abc" gives boundaries 1, 2 and 3,
        // then -1, and is returned whole.
        if (next < 0) return text;
        at = next;
        ++count;
    }
    return text.left(at);
}

// Statuses with a known meaning get a fixed sentence; for others the server's own text is the best
// explanation there is. A 500 with the body "quota database locked" gives that text as the hint.
std::optional<QString> statusHint(int status, const QByteArray& body) {
    switch (status) {
    case 401:
        return QStringLiteral("The server rejected the username or password.");
    case 403:
        return QStringLiteral("The account is not allowed to do that here.");
    case 404:
        return QStringLiteral("The path no longer exists on the server.");
    case 405:
        return QStringLiteral("The server refused the request at this path. It may already exist, or the path may not "
                              "be a WebDAV collection.");
    case 409:
        return QStringLiteral("The parent folder does not exist.");
    case 412:
        return QStringLiteral("The item changed on the server since it was read.");
    case 507:
        return QStringLiteral("The server is out of space.");
    default:
        break;
    }
    const QString text = QString::fromUtf8(body);
    // An empty body, or one that does not survive the trip through UTF-8 and so is likely binary,
    // gives no hint.
    if (body.isEmpty() || text.toUtf8() != body) return std::nullopt;
    return excerpt(text);
}

constexpr const char* kUnreadableListing = "The server's listing could not be read";

}  // namespace

// A missing host becomes an empty string, which makeRequest() later reports as "No server". TLS is
// used unless the fields say otherwise, and a missing port leaves the scheme's own.
WebDAVConfig WebDAVConfig::from(const ConnectionFields& fields, const QString& username, const QString& password) {
    WebDAVConfig c;
    c.host = fields.host.value_or(QString());
    c.port = fields.port;
    c.basePath = fields.path ? normalizedWebDAVPath(*fields.path) : QStringLiteral("/");
    c.usesTLS = fields.webdavUsesTLS.value_or(true);
    c.username = username;
    c.password = password;
    return c;
}

// With the base "/dav", "/docs" becomes "/dav/docs" and "/" becomes "/dav". The two early returns
// avoid joining onto a bare slash, which would double it or leave one at the end.
QString WebDAVEngine::fullPath(const WebDAVConfig& config, const QString& path) {
    const QString p = normalizedWebDAVPath(path);
    if (config.basePath == QLatin1String("/")) return p;
    if (p == QLatin1String("/")) return config.basePath;
    return normalizedWebDAVPath(config.basePath + p);
}

std::optional<QUrl> WebDAVEngine::resourceURL(const WebDAVConfig& config, const QString& path) {
    const QString scheme = config.usesTLS ? QStringLiteral("https") : QStringLiteral("http");
    QString text = scheme + QStringLiteral("://") + config.host;
    const int standard = config.usesTLS ? 443 : 80;
    // The port is written only when it differs from the scheme's: 443 with TLS is left out, 8443
    // is kept, and so is 443 without TLS.
    if (config.port && *config.port != standard) text += QLatin1Char(':') + QString::number(*config.port);
    text += percentEncodedWebDAVPath(fullPath(config, path));
    // The path is already percent-encoded, so the text is parsed as encoded; parsing it as plain
    // text could alter the escapes. Strict mode rejects malformed input, such as a host with a
    // space in it, instead of repairing it.
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

WebDAVResult<HttpRequest> WebDAVEngine::makeRequest(const WebDAVConfig& config, const QString& path,
                                                    const QByteArray& method, int timeoutSeconds) {
    // Checked before the URL is built, so an unfilled address gets a message that says what to
    // enter.
    if (config.host.isEmpty())
        return WebDAVResult<HttpRequest>::failure(
            {QStringLiteral("No server"), QStringLiteral("Enter the WebDAV server address."), {}, {}});
    const std::optional<QUrl> url = resourceURL(config, path);
    if (!url) return WebDAVResult<HttpRequest>::failure({QStringLiteral("Invalid WebDAV URL"), {}, {}, {}});
    HttpRequest r;
    r.verb = method;
    r.url = *url;
    r.timeoutMs = timeoutSeconds * 1000;
    // Either field alone is enough to send the header; with both empty the request goes out
    // anonymous.
    if (!config.username.isEmpty() || !config.password.isEmpty())
        r.setHeader("Authorization",
                    "Basic " + (config.username + QLatin1Char(':') + config.password).toUtf8().toBase64());
    return WebDAVResult<HttpRequest>::success(r);
}

std::optional<WebDAVError> WebDAVEngine::checkResponse(const HttpReply& reply, const QString& operation) {
    if (!reply.isHttp()) {
        // A reply that is neither HTTP nor a transport error has nothing to explain, so it gets a
        // generic message.
        if (reply.error != HttpTransportError::none) return webdavTransportError(reply);
        return WebDAVError{QStringLiteral("Unexpected response"), {}, {}, {}};
    }
    // Must come before the 2xx test: 207 lies in that range, yet its body may report members that
    // failed.
    if (reply.status == 207) {
        bool readable = false;
        const QList<WebDAVMultiStatusParser::Failure> failures =
            WebDAVMultiStatusParser::parseFailures(reply.body, &readable);
        if (!readable) return WebDAVError{operation + QStringLiteral(" failed (HTTP 207)"), {}, 207, {}};
        // A 207 without failures is a success; list() and stat() depend on this, as their good
        // replies are 207 too.
        if (failures.isEmpty()) return std::nullopt;
        // Names the first failure and counts the rest: three failures starting at "/a" read
        // "Delete failed for /a and 2 more".
        QString message = operation + QStringLiteral(" failed for ") + failures.first().href;
        if (failures.size() > 1)
            message += QStringLiteral(" and ") + QString::number(failures.size() - 1) + QStringLiteral(" more");
        return WebDAVError{message, failures.first().status, 207, {}};
    }
    if (reply.status >= 200 && reply.status <= 299) return std::nullopt;
    return WebDAVError{operation + QStringLiteral(" failed (HTTP ") + QString::number(reply.status) + QLatin1Char(')'),
                       statusHint(reply.status, reply.body),
                       reply.status,
                       {}};
}

HttpReply WebDAVEngine::sendAndWait(const HttpRequest& request) { return HttpWork::sendAndWait(request); }

// The sibling sits in the target's own folder, so the later MOVE is a rename within it. The eight
// hex digits from a fresh UUID keep two uploads of the same target from writing to one temporary
// file; "/docs/a.txt" gives a name starting "/docs/.a.txt".
QString WebDAVEngine::temporaryPath(const QString& target) {
    QStringList pieces = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) pieces.removeLast();
    const QString parent = normalizedWebDAVPath(pieces.join(QLatin1Char('/')));
    const QString name = QLatin1Char('.') + lastWebDAVPathComponent(target) + QStringLiteral(".orvel-") +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8) + QStringLiteral(".tmp");
    return normalizedWebDAVPath(parent + QLatin1Char('/') + name);
}

namespace {

// A PROPFIND of the path; the reply, or the error that took its place.
WebDAVResult<HttpReply> propfind(const WebDAVConfig& config, const QString& path, int timeoutSeconds, const char* depth,
                                 const QByteArray& body) {
    // Success here means only that a request could be built and was sent. The reply may still be
    // an error status or a transport failure, which the caller has to check. Depth "0" asks for
    // the path itself, "1" for its direct members as well.
    WebDAVResult<HttpRequest> made = WebDAVEngine::makeRequest(config, path, "PROPFIND", timeoutSeconds);
    if (!made.ok()) return WebDAVResult<HttpReply>::failure(made.error);
    HttpRequest r = *made.value;
    r.setHeader("Depth", depth);
    r.setHeader("Content-Type", "application/xml; charset=utf-8");
    r.body = HttpRequest::Body::data;
    r.data = body;
    return WebDAVResult<HttpReply>::success(WebDAVEngine::sendAndWait(r));
}

// A listing that broke off is no short listing: it fails.
bool unreadableListing(const HttpReply& reply) {
    // Other statuses are left to checkResponse(). Callers run this first, so a broken 207 gets the
    // message about the listing and not a bare "failed (HTTP 207)".
    if (reply.status != 207) return false;
    bool readable = false;
    WebDAVMultiStatusParser::parseEntries(reply.body, &readable);
    return !readable;
}

// Waits on the calling thread, so a job already on a worker can use it directly, as upload() does
// for its cleanup.
WebDAVResult<WebDAVDone> simple(const WebDAVConfig& config, const QString& path, const QByteArray& method,
                                const QString& operation, int timeoutSeconds, bool missingIsDone) {
    WebDAVResult<HttpRequest> made = WebDAVEngine::makeRequest(config, path, method, timeoutSeconds);
    if (!made.ok()) return WebDAVResult<WebDAVDone>::failure(made.error);
    const HttpReply reply = WebDAVEngine::sendAndWait(*made.value);
    // Has to precede checkResponse(), which would turn the 404 into an error.
    if (missingIsDone && reply.status == 404) return WebDAVResult<WebDAVDone>::success({});
    if (const auto e = WebDAVEngine::checkResponse(reply, operation)) return WebDAVResult<WebDAVDone>::failure(*e);
    return WebDAVResult<WebDAVDone>::success({});
}

}  // namespace

QFuture<WebDAVResult<QList<WebDAVEntry>>> WebDAVEngine::list(const WebDAVConfig& config, const QString& path,
                                                             int timeoutSeconds) {
    using R = WebDAVResult<QList<WebDAVEntry>>;
    // Everything is captured by value, because the job may run after the caller's arguments are
    // gone.
    return HttpWork::run<R>([config, path, timeoutSeconds]() -> R {
        const WebDAVResult<HttpReply> sent =
            propfind(config, path, timeoutSeconds, "1", WebDAVMultiStatusParser::propfindListBody);
        if (!sent.ok()) return R::failure(sent.error);
        const HttpReply& reply = *sent.value;
        if (unreadableListing(reply))
            return R::failure({QString::fromLatin1(kUnreadableListing), {}, reply.status, {}});
        if (const auto e = checkResponse(reply, QStringLiteral("List"))) return R::failure(*e);
        // Only what the server names as a direct member here: not the folder itself, nor another
        // origin's resource, nor one a ".." or an escaped "/" would place elsewhere.
        const QString own = normalizedWebDAVPath(fullPath(config, path));
        // propfind() has already built this same URL, so it is present here; the test in the loop
        // only guards the dereference.
        const std::optional<QUrl> listed = resourceURL(config, path);
        QList<WebDAVEntry> members;
        for (WebDAVEntry e : WebDAVMultiStatusParser::parseEntries(reply.body)) {
            const std::optional<QString> name = listed ? webDAVMemberName(e.href, *listed, own) : std::nullopt;
            if (!name) continue;
            // The name derived from the checked href replaces the parsed one, so what is shown is
            // also what a later request for the member will address.
            e.name = *name;
            members.append(e);
        }
        return R::success(members);
    });
}

QFuture<WebDAVResult<std::optional<WebDAVEntry>>> WebDAVEngine::stat(const WebDAVConfig& config, const QString& path,
                                                                     int timeoutSeconds) {
    using R = WebDAVResult<std::optional<WebDAVEntry>>;
    return HttpWork::run<R>([config, path, timeoutSeconds]() -> R {
        const WebDAVResult<HttpReply> sent =
            propfind(config, path, timeoutSeconds, "0", WebDAVMultiStatusParser::propfindItemBody);
        if (!sent.ok()) return R::failure(sent.error);
        const HttpReply& reply = *sent.value;
        // Taken out before checkResponse(), since absence is an answer here and not a failure.
        if (reply.status == 404) return R::success(std::nullopt);
        if (unreadableListing(reply))
            return R::failure({QString::fromLatin1(kUnreadableListing), {}, reply.status, {}});
        if (const auto e = checkResponse(reply, QStringLiteral("Read"))) return R::failure(*e);
        const QList<WebDAVEntry> entries = WebDAVMultiStatusParser::parseEntries(reply.body);
        // A readable reply that describes nothing also counts as absent.
        if (entries.isEmpty()) return R::success(std::nullopt);
        // With depth "0" the reply is about the path itself, so the first entry is the one asked
        // for.
        return R::success(entries.first());
    });
}

QFuture<WebDAVResult<qint64>> WebDAVEngine::download(const WebDAVConfig& config, const QString& path,
                                                     const QString& destination, int timeoutSeconds) {
    using R = WebDAVResult<qint64>;
    return HttpWork::run<R>([config, path, destination, timeoutSeconds]() -> R {
        WebDAVResult<HttpRequest> made = makeRequest(config, path, "GET", timeoutSeconds);
        if (!made.ok()) return R::failure(made.error);
        HttpRequest r = *made.value;
        // Beside the destination, so the one rename at the end replaces it whole.
        r.downloadFolder = QFileInfo(destination).absolutePath();
        HttpReply reply = sendAndWait(r);
        // Noted before the check, because the body file can exist even when the request failed and
        // must then be removed.
        const QString temporary = reply.bodyFile;
        reply.body.clear();  // no excerpt of the file as a hint
        if (const auto e = checkResponse(reply, QStringLiteral("Download"))) {
            if (!temporary.isEmpty()) QFile::remove(temporary);
            return R::failure(*e);
        }
        if (const auto why = HttpWork::placeDownload(temporary, destination))
            return R::failure({QStringLiteral("Couldn't save the downloaded file"), *why, {}, {}});
        // The size is read from the saved file, not from what the server announced.
        const QFileInfo saved(destination);
        return R::success(saved.exists() ? saved.size() : 0);
    });
}

QFuture<WebDAVResult<qint64>> WebDAVEngine::upload(const WebDAVConfig& config, const QString& path,
                                                   const QString& localFile, const std::optional<QString>& ifMatch,
                                                   int timeoutSeconds) {
    using R = WebDAVResult<qint64>;
    return HttpWork::run<R>([config, path, localFile, ifMatch, timeoutSeconds]() -> R {
        const QFileInfo local(localFile);
        // Measured before sending and returned as the result: it is the local file's size, not a
        // count confirmed by the server. A missing file counts as 0.
        const qint64 size = local.exists() ? local.size() : 0;
        // Over a file read before, with a strong tag: one PUT to the file itself, made only while
        // it is unchanged. The server writes a PUT to a temporary file of its own and renames
        // it on completion, and resolves a link there as it does for any request, where a MOVE
        // from a sibling would put a new file in the link's place. A weak tag (a file changed
        // within the second it was read) never matches If-Match; the MOVE's If list takes it.
        if (ifMatch && !ifMatch->startsWith(QLatin1String("W/"))) {
            // The tag came from the server: a line break in it would end the header.
            const QByteArray tag = ifMatch->toUtf8();
            if (tag.contains('\r') || tag.contains('\n') || tag.contains('\0'))
                return R::failure({QStringLiteral("Upload failed"),
                                   QStringLiteral("The server gave this file an entity tag that cannot be sent back."),
                                   {},
                                   {}});
            WebDAVResult<HttpRequest> put = makeRequest(config, path, "PUT", timeoutSeconds);
            if (!put.ok()) return R::failure(put.error);
            put.value->body = HttpRequest::Body::file;
            put.value->bodyFile = localFile;
            // The tag goes back exactly as received, quotes included. If the file has changed
            // since, the server answers 412 and checkResponse() supplies the matching hint.
            put.value->setHeader("If-Match", tag);
            if (const auto e = checkResponse(sendAndWait(*put.value), QStringLiteral("Upload"))) return R::failure(*e);
            return R::success(size);
        }
        const QString temporary = temporaryPath(path);
        // The timeout applies to each request on its own, so an upload made of PUT, MOVE and a
        // cleanup DELETE can last several times that long.
        WebDAVResult<HttpRequest> put = makeRequest(config, temporary, "PUT", timeoutSeconds);
        if (!put.ok()) return R::failure(put.error);
        put.value->body = HttpRequest::Body::file;
        put.value->bodyFile = localFile;
        const HttpReply sent = sendAndWait(*put.value);
        if (const auto e = checkResponse(sent, QStringLiteral("Upload"))) {
            // A PUT the server answered with an error stored nothing; one cut off (a dropped
            // connection, a time-out, a cancel) may have left part of the body under the
            // temporary name, which must not stay in the folder.
            if (!sent.isHttp())
                simple(config, temporary, "DELETE", QStringLiteral("Delete"), timeoutSeconds,
                       true);  // its failure is ignored
            return R::failure(*e);
        }
        // From here on the temporary file is complete on the server, so every failing exit must go
        // through this. If a MOVE succeeded but its reply was lost, the DELETE meets a 404, which
        // simple() accepts.
        const auto failed = [&](const WebDAVError& e) {
            // On this worker: another job of the pool could wait for a free thread.
            simple(config, temporary, "DELETE", QStringLiteral("Delete"), timeoutSeconds,
                   true);  // its failure is ignored
            return R::failure(e);
        };
        // The request addresses the temporary file, the source of the move; the target travels in
        // the Destination header.
        WebDAVResult<HttpRequest> move = makeRequest(config, temporary, "MOVE", timeoutSeconds);
        if (!move.ok()) return failed(move.error);
        const std::optional<QUrl> destination = resourceURL(config, path);
        if (!destination) return failed({QStringLiteral("Invalid destination path"), {}, {}, {}});
        // The full encoded URL serves twice, as the Destination and as the resource named in the
        // If header, so both refer to the same target.
        const QByteArray target = destination->toEncoded();
        move.value->setHeader("Destination", target);
        move.value->setHeader("Overwrite", "T");
        if (ifMatch) move.value->setHeader("If", "<" + target + "> ([" + ifMatch->toUtf8() + "])");
        if (const auto e = checkResponse(sendAndWait(*move.value), QStringLiteral("Rename"))) return failed(*e);
        return R::success(size);
    });
}

QFuture<WebDAVResult<WebDAVDone>> WebDAVEngine::makeDirectory(const WebDAVConfig& config, const QString& path,
                                                              int timeoutSeconds) {
    using R = WebDAVResult<WebDAVDone>;
    return HttpWork::run<R>([config, path, timeoutSeconds] {
        // A 404 stays an error here, unlike in remove(): no folder was made.
        return simple(config, path, "MKCOL", QStringLiteral("Create folder"), timeoutSeconds, false);
    });
}

QFuture<WebDAVResult<WebDAVDone>> WebDAVEngine::remove(const WebDAVConfig& config, const QString& path,
                                                       int timeoutSeconds) {
    using R = WebDAVResult<WebDAVDone>;
    return HttpWork::run<R>([config, path, timeoutSeconds] {
        // Deleting a folder can fail for some members only; the server then answers 207 and
        // checkResponse() names the first one.
        return simple(config, path, "DELETE", QStringLiteral("Delete"), timeoutSeconds, true);
    });
}
