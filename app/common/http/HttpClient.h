#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <optional>

class QThread;

// What went wrong when no whole HTTP reply came back. An HTTP status, 4xx and 5xx included, is a
// reply, never one of these; a reply whose body broke off, stalled or fell short of its stated
// length is one of these (timeout or other), never a reply.
enum class HttpTransportError {
    none,
    timeout,
    refused,
    hostNotFound,
    tls,
    cancelled,
    tooLarge,   // a reply kept in memory outgrew its bound
    localFile,  // the body file could not be read, or the reply file not written
    other,
};

// A stable name for log lines ("timeout", "refused", …).
QString httpTransportErrorName(HttpTransportError error);
// One sentence for a person, naming the host and never a URL (queries may carry tokens).
QString httpTransportErrorHint(HttpTransportError error, const QString& host);

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    enum class Body { none, data, file };

    QByteArray verb = "GET";
    // Built from already-encoded text (QUrl::fromEncoded, StrictMode); sent unchanged.
    QUrl url;
    // Sent as given and in order; a Host set here is sent as it stands.
    HttpHeaders headers;
    Body body = Body::none;
    QByteArray data;
    // Streamed, and opened afresh for every send, so a retry reads it again.
    QString bodyFile;
    // Applies to each transfer: it is aborted when no byte moves for this long. Positive: the
    // whole exchange must also end within this long, plus one second for every 16 KiB of a body
    // sent or of a reply streamed into downloadFolder, so a trickle cannot hold a request open;
    // a reply kept in memory earns no time.
    int timeoutMs = 60000;
    // Positive: the whole exchange's limit in place of the one derived from timeoutMs, for a
    // request the server may rightly hold open with next to no bytes.
    qint64 deadlineMs = 0;
    // Non-empty: the reply body is streamed into a new private temporary file in this folder
    // instead of memory.
    QString downloadFolder;
    // A reply kept in memory larger than this is cut off with tooLarge as soon as it passes.
    qint64 maxMemoryBytes = 64LL * 1024 * 1024;
    // With a download folder and not negative: the same bound for the body file.
    qint64 maxFileBytes = -1;
    // Only the status and headers matter: the body is read and dropped, and once more than
    // maxMemoryBytes of it have come the transfer is cut and the status stands as the reply. A
    // body that breaks off after the status does not turn the reply into a transport error.
    bool bodyIgnored = false;
    // False: no cookie is kept from the reply and none is sent with the request.
    bool cookies = true;
    // Trusted beside the system's certificate authorities for this request only (a test's own
    // authority); verification itself is never switched off.
    QList<QSslCertificate> addedCaCertificates;

    // Replaces the value under the name (any case), else appends.
    void setHeader(const QByteArray& name, const QByteArray& value);
    std::optional<QByteArray> header(const QByteArray& name) const;
};

struct HttpReply {
    // 0 when no HTTP status came back; `error` then says why.
    int status = 0;
    HttpTransportError error = HttpTransportError::none;
    HttpHeaders headers;
    QByteArray body;
    // With a download folder: the temporary file holding the body, the caller's to move or
    // remove. Empty when there is none (it is removed on every failure).
    QString bodyFile;
    // The request URL's host, for messages.
    QString host;

    bool isHttp() const { return status > 0; }
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The one HTTP session of the process: a network access manager on a thread of its own, callable
// from any thread. Redirects are never followed: a 3xx is a reply like any other, so credentials
// never travel to another origin. Cancelling a returned future aborts its transfer.
class HttpClient {
public:
    static HttpClient& shared();

    QFuture<HttpReply> send(const HttpRequest& request);

    // The network thread, where work that waits beside the transfers (retry timers) lives.
    QThread* thread() const;

private:
    HttpClient();
    struct Impl;
    Impl* impl_;
};
