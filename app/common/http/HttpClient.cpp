#include "common/http/HttpClient.h"

#include "common/SafeFile.h"
#include "common/threads/QueuedCall.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

namespace {

// OpenSSL set up as the client is loaded, before Qt's first TLS use, without its exit handler:
// QThread::wait() returns before the thread itself has ended, so the network thread and the
// manager's connection thread still free their OpenSSL state while that handler frees it all
// at exit, a double free. The core does the same where it is loaded; the state is left to the
// system.
[[maybe_unused]] const bool opensslWithoutExitHandler = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// What Qt may hold of a reply before we read it: without a bound, its HTTP thread reads as fast
// as the server sends, whatever we do with the bytes.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
// The slowest average rate an exchange may keep up before its overall deadline ends it.
constexpr qint64 kSlowestBytesPerSecond = 16 * 1024;

bool sameName(const QByteArray& a, const QByteArray& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

std::optional<QByteArray> headerIn(const HttpHeaders& headers, const QByteArray& name) {
    for (const auto& [n, v] : headers)
        if (sameName(n, name)) return v;
    return std::nullopt;
}

HttpTransportError transportErrorOf(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:  // what a transfer time-out ends with; our own aborts are flagged
        return HttpTransportError::timeout;
    case QNetworkReply::ConnectionRefusedError:
        return HttpTransportError::refused;
    case QNetworkReply::HostNotFoundError:
        return HttpTransportError::hostNotFound;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpTransportError::tls;
    default:
        return HttpTransportError::other;
    }
}

// Errors of the connection itself, as opposed to those Qt derives from an HTTP status (404 is
// ContentNotFoundError): the body broke off, stalled or never came.
bool isConnectionFault(QNetworkReply::NetworkError error) {
    if (error == QNetworkReply::NoError) return false;
    if (int(error) < 200) return error != QNetworkReply::ProxyAuthenticationRequiredError;  // a 407 status
    return error == QNetworkReply::ProtocolFailure;
}

// The length a reply states for its body, when it states one that can be read.
std::optional<qint64> statedLength(const QNetworkReply& reply) {
    if (!reply.hasRawHeader("Content-Length")) return std::nullopt;
    const QByteArray text = reply.rawHeader("Content-Length").trimmed();
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Opens a body file that is a regular file, without waiting on a planted FIFO or device. The
// person chose it: a link to it is followed.
std::unique_ptr<QFile> openBodyFile(const QString& path) {
    auto file = std::make_unique<QFile>();
    if (!SafeFile::openFile(*file, path, SafeFile::Options{SafeFile::Links::follow})) return nullptr;
    return file;
}

// One transfer, living on the network thread from start to finish.
class Transfer : public QObject {
public:
    Transfer(QNetworkAccessManager& nam, HttpRequest request, std::shared_ptr<QPromise<HttpReply>> promise)
        : nam_(nam), request_(std::move(request)), promise_(std::move(promise)) {}

    void start() {
        result_.host = request_.url.host();
        if (promise_->future().isCanceled()) return end(HttpTransportError::cancelled);
        QNetworkRequest nr(request_.url);
        for (const auto& [name, value] : request_.headers) nr.setRawHeader(name, value);
        // Bytes as stored: Qt would otherwise ask for gzip and silently unpack an object that
        // is itself stored compressed.
        if (!request_.header("Accept-Encoding")) nr.setRawHeader("Accept-Encoding", "identity");
        nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        nr.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        nr.setTransferTimeout(request_.timeoutMs);
        if (!request_.cookies) {
            nr.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
            nr.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        }
        if (!request_.addedCaCertificates.isEmpty()) {
            QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
            tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + request_.addedCaCertificates);
            nr.setSslConfiguration(tls);
        }

        if (!request_.downloadFolder.isEmpty()) {
            file_ =
                std::make_unique<QTemporaryFile>(request_.downloadFolder + QStringLiteral("/.orvel-download-XXXXXX"));
            if (!file_->open()) return end(HttpTransportError::localFile);
        }
        switch (request_.body) {
        case HttpRequest::Body::none:
            // Qt knows that a reply to HEAD has no body only when asked through head(): as a
            // custom verb it waits for the stated length until the server closes or time runs out.
            reply_ = request_.verb == "HEAD" ? nam_.head(nr) : nam_.sendCustomRequest(nr, request_.verb);
            break;
        case HttpRequest::Body::data:
            reply_ = nam_.sendCustomRequest(nr, request_.verb, request_.data);
            break;
        case HttpRequest::Body::file: {
            std::unique_ptr<QFile> body = openBodyFile(request_.bodyFile);
            if (!body) return end(HttpTransportError::localFile);
            reply_ = nam_.sendCustomRequest(nr, request_.verb, body.get());
            body.release()->setParent(reply_);
            break;
        }
        }
        reply_->setReadBufferSize(kReadBufferBytes);
        connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(reply_, &QNetworkReply::finished, this, [this] { finished(); });
        connect(reply_, &QNetworkReply::uploadProgress, this,
                [this](qint64 sent, qint64) { sent_ = std::max(sent_, sent); });
        watcher_.setFuture(promise_->future());
        connect(&watcher_, &QFutureWatcher<HttpReply>::canceled, this, [this] { stop(HttpTransportError::cancelled); });
        if (request_.timeoutMs > 0 || request_.deadlineMs > 0) {
            clock_.start();
            deadline_.setSingleShot(true);
            connect(&deadline_, &QTimer::timeout, this, [this] { checkDeadline(); });
            checkDeadline();
        }
    }

private:
    void take() {
        if (aborted_ != HttpTransportError::none) return;
        const QByteArray chunk = reply_->readAll();
        received_ += chunk.size();
        if (request_.bodyIgnored) {
            if (received_ > request_.maxMemoryBytes && !enough_) {
                enough_ = true;
                reply_->abort();
            }
            return;
        }
        if (file_) {
            if (request_.maxFileBytes >= 0 && received_ > request_.maxFileBytes)
                return stop(HttpTransportError::tooLarge);
            if (file_->write(chunk) != chunk.size()) stop(HttpTransportError::localFile);
            return;
        }
        if (result_.body.size() + chunk.size() > request_.maxMemoryBytes) return stop(HttpTransportError::tooLarge);
        result_.body += chunk;
    }

    // The whole exchange's limit: a fixed one when given, else the idle time-out plus time only
    // for the file bodies that really moved (a body sent, a reply streamed into a file), so a
    // trickle ends as soon as a stall would. A reply kept in memory (a listing, a small answer)
    // earns nothing: a server dripping it just fast enough could otherwise hold it for an hour.
    void checkDeadline() {
        if (aborted_ != HttpTransportError::none || !reply_) return;
        const qint64 earning = (request_.body != HttpRequest::Body::none ? sent_ : 0) +
                               (request_.downloadFolder.isEmpty() ? 0 : received_);
        const qint64 allowed = request_.deadlineMs > 0 ? request_.deadlineMs
                                                       : request_.timeoutMs + earning * 1000 / kSlowestBytesPerSecond;
        const qint64 left = allowed - clock_.elapsed();
        if (left <= 0) return stop(HttpTransportError::timeout);
        deadline_.start(int(std::min<qint64>(left, INT_MAX)));
    }

    // A status with no body to follow.
    bool expectsBody(int status) const {
        return request_.verb != "HEAD" && status >= 200 && status != 204 && status != 304;
    }

    void stop(HttpTransportError why) {
        if (aborted_ != HttpTransportError::none) return;
        aborted_ = why;
        if (reply_) reply_->abort();
    }

    void finished() {
        take();
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (aborted_ != HttpTransportError::none) return end(aborted_);
        if (!status.isValid()) return end(transportErrorOf(reply_->error()));
        if (request_.bodyIgnored) {
            result_.status = status.toInt();
            for (const auto& [name, value] : reply_->rawHeaderPairs()) result_.headers.append({name, value});
            return end(HttpTransportError::none);
        }
        // A status alone is no whole reply: a body that follows must arrive to its end. (A server
        // may close right after the headers of a HEAD, which Qt reports as a closed connection.)
        // Qt 6.4 mostly reports a chunked body whose connection closes before the last chunk,
        // but now and then takes the close for the end, with no error; its API shows nothing
        // that tells that end from the last chunk, so only a stated length is checked here.
        if (expectsBody(status.toInt())) {
            if (isConnectionFault(reply_->error())) return end(transportErrorOf(reply_->error()));
            if (const auto length = statedLength(*reply_); length && *length != received_)
                return end(HttpTransportError::other);
        }
        result_.status = status.toInt();
        for (const auto& [name, value] : reply_->rawHeaderPairs()) result_.headers.append({name, value});
        if (file_) {
            if (!file_->flush()) return end(HttpTransportError::localFile);
            file_->setAutoRemove(false);
            result_.bodyFile = file_->fileName();
            file_->close();
        }
        end(HttpTransportError::none);
    }

    void end(HttpTransportError error) {
        deadline_.stop();
        if (error != HttpTransportError::none) {
            result_.status = 0;
            result_.error = error;
            result_.headers.clear();
            result_.body.clear();
            result_.bodyFile.clear();
            if (file_) file_->remove();
        }
        if (error != HttpTransportError::cancelled) promise_->addResult(result_);
        promise_->finish();
        if (reply_) reply_->deleteLater();
        reply_ = nullptr;
        deleteLater();
    }

    QNetworkAccessManager& nam_;
    const HttpRequest request_;
    std::shared_ptr<QPromise<HttpReply>> promise_;
    QNetworkReply* reply_ = nullptr;
    std::unique_ptr<QTemporaryFile> file_;
    QFutureWatcher<HttpReply> watcher_;
    QTimer deadline_;
    QElapsedTimer clock_;
    qint64 sent_ = 0;      // request body bytes sent
    qint64 received_ = 0;  // reply body bytes taken
    bool enough_ = false;  // an ignored body was cut at its bound
    HttpTransportError aborted_ = HttpTransportError::none;
    HttpReply result_;
};

}  // namespace

QString httpTransportErrorName(HttpTransportError error) {
    switch (error) {
    case HttpTransportError::none:
        return QStringLiteral("none");
    case HttpTransportError::timeout:
        return QStringLiteral("timeout");
    case HttpTransportError::refused:
        return QStringLiteral("refused");
    case HttpTransportError::hostNotFound:
        return QStringLiteral("hostNotFound");
    case HttpTransportError::tls:
        return QStringLiteral("tls");
    case HttpTransportError::cancelled:
        return QStringLiteral("cancelled");
    case HttpTransportError::tooLarge:
        return QStringLiteral("tooLarge");
    case HttpTransportError::localFile:
        return QStringLiteral("localFile");
    case HttpTransportError::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

QString httpTransportErrorHint(HttpTransportError error, const QString& host) {
    switch (error) {
    case HttpTransportError::timeout:
        return host + QStringLiteral(" did not answer in time.");
    case HttpTransportError::refused:
        return host + QStringLiteral(" refused the connection; check the endpoint and port.");
    case HttpTransportError::hostNotFound:
        return QStringLiteral("The host name ") + host + QStringLiteral(" could not be found.");
    case HttpTransportError::tls:
        return QStringLiteral("A secure connection to ") + host + QStringLiteral(" could not be made.");
    case HttpTransportError::cancelled:
        return QStringLiteral("The request was cancelled.");
    case HttpTransportError::tooLarge:
        return host + QStringLiteral(" sent a larger reply than expected.");
    case HttpTransportError::localFile:
        return QStringLiteral("A local file could not be read or written.");
    case HttpTransportError::none:
    case HttpTransportError::other:
        break;
    }
    return QStringLiteral("The connection to ") + host + QStringLiteral(" failed.");
}

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& [n, v] : headers)
        if (sameName(n, name)) {
            v = value;
            return;
        }
    headers.append({name, value});
}

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const { return headerIn(headers, name); }

std::optional<QByteArray> HttpReply::header(const QByteArray& name) const { return headerIn(headers, name); }

struct HttpClient::Impl {
    QThread thread;
    QMutex mutex;                          // guards nam against the shutdown
    QNetworkAccessManager* nam = nullptr;  // lives on `thread`; null once the application went
    std::atomic<bool> closing = false;     // queued transfers no longer start

    void start();
    void stop();
};

// Transfers are the manager's children, so deleting it on its thread ends them (their promises
// cancel) and joins the manager's own connection thread.
void HttpClient::Impl::start() {
    thread.setObjectName(QStringLiteral("orvel.http"));
    nam = new QNetworkAccessManager;
    nam->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, [this] {
        QMutexLocker lock(&mutex);
        delete nam;
        nam = nullptr;
    });
    thread.start();
}

// The network thread must not outlive the application object: a transfer still starting would
// load certificates and touch Qt's and OpenSSL's globals while they are torn down.
void HttpClient::Impl::stop() {
    closing = true;
    thread.quit();
    thread.wait();
}

HttpClient::HttpClient() : impl_(new Impl) {
    impl_->start();
    qAddPostRoutine([] { HttpClient::shared().impl_->stop(); });
}

HttpClient& HttpClient::shared() {
    // Never destroyed; its thread is ended with the application object.
    static HttpClient* client = new HttpClient;
    return *client;
}

QThread* HttpClient::thread() const { return &impl_->thread; }

QFuture<HttpReply> HttpClient::send(const HttpRequest& request) {
    auto promise = std::make_shared<QPromise<HttpReply>>();
    promise->start();
    QFuture<HttpReply> future = promise->future();
    QMutexLocker lock(&impl_->mutex);
    QNetworkAccessManager* nam = impl_->nam;
    if (!nam) {
        // The application is gone: nothing may start now.
        promise->future().cancel();
        promise->finish();
        return future;
    }
    queueCall(nam, [impl = impl_, nam, request, promise] {
        if (impl->closing) return;  // the promise, dropped, reports the cancel
        auto* transfer = new Transfer(*nam, request, promise);
        transfer->setParent(nam);
        transfer->start();
    });
    return future;
}
