/*
 * Turns one DynamoDB operation into a signed POST and its reply into a JSON object or a
 * DynamoDBError. send encodes the body, request finds the target through url and signs it, the
 * shared HTTP client carries it, and result reads what comes back. Failures travel as values: a
 * bad endpoint, an unencodable body, a cancelled transfer and a service error all arrive as a
 * DynamoDBResult without a value. DynamoTransfers is the one piece of shared mutable state; its
 * mutex lets sending and cancelling happen on different threads.
 */
#include "dynamo/DynamoDBEngine.h"

#include "dynamo/DynamoJSONReader.h"
#include "sigv4.h"

#include <QRegularExpression>

namespace {

using Json = nlohmann::ordered_json;

const QString kDefaultRegion = QStringLiteral("us-east-1");

// The region goes into the host name and the signature's scope: anything but a
// plain region (a
// "/", a ".", a space) would send a signed, replayable request to a host of its
// choosing.
bool isPlainRegion(const QString& region) {
    // An empty string fails too, since the pattern needs at least one character, and "US-EAST-1"
    // is refused rather than lowered.
    static const QRegularExpression plain(QStringLiteral("^[a-z0-9-]+$"));
    return plain.match(region).hasMatch();
}

QString transportPhrase(HttpTransportError error) {
    switch (error) {
    case HttpTransportError::refused:
        return QStringLiteral("connection refused");
    case HttpTransportError::timeout:
        return QStringLiteral("timed out");
    case HttpTransportError::hostNotFound:
        return QStringLiteral("no such host");
    case HttpTransportError::tls:
        return QStringLiteral("TLS handshake failed");
    case HttpTransportError::cancelled:
        return QStringLiteral("cancelled");
    default:
        return QStringLiteral("network error");
    }
}

// Passing the error on fills DynamoDBError::transport, which is how callers tell a failed transfer
// from an answer of the service; statusCode stays empty.
DynamoDBError transportError(HttpTransportError error, const QString& replyHost) {
    const QString host = replyHost.isEmpty() ? QStringLiteral("the server") : replyHost;
    // The text repeats kMaxReplyBytes as 16 MiB, so the two have to change together.
    if (error == HttpTransportError::tooLarge)
        return {QStringLiteral("The reply from ") + host + QStringLiteral(" was larger than 16 MiB."), std::nullopt,
                std::nullopt, error};
    return {QStringLiteral("Could not reach ") + host + QStringLiteral(": ") + transportPhrase(error), std::nullopt,
            std::nullopt, error};
}

std::optional<QString> textMember(const Json& object, const char* name) {
    const auto it = object.find(name);
    // A member of another type counts as missing: get<std::string> would throw on it.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

DynamoDBConfig DynamoDBConfig::from(const ConnectionFields& fields, const QString& accessKey, const QString& secret) {
    DynamoDBConfig c;
    c.accessKey = accessKey;
    c.secret = secret;
    // A field that is set but empty counts as unset, here and for the endpoint below.
    c.region = fields.region && !fields.region->isEmpty() ? *fields.region : kDefaultRegion;
    if (fields.endpoint && !fields.endpoint->isEmpty()) c.endpoint = fields.endpoint;
    return c;
}

DynamoDBError DynamoDBEngine::badEndpoint() {
    return {QStringLiteral("Bad endpoint"), QStringLiteral("Check the region or the custom endpoint."), std::nullopt};
}

std::optional<QUrl> DynamoDBEngine::url(const DynamoDBConfig& config) {
    // The region is checked even with a custom endpoint, because it still enters the signature's
    // scope in request.
    if (!isPlainRegion(config.region)) return std::nullopt;
    QString text;
    if (config.endpoint) {
        const QString& endpoint = *config.endpoint;
        // Plain HTTP only when asked for in so many words: a local emulator.
        const QString scheme =
            endpoint.startsWith(QLatin1String("http://")) ? QStringLiteral("http") : QStringLiteral("https");
        // The scheme is decided by now, so the prefix is dropped and put back once:
        // "localhost:8000", typed without a scheme, goes over https.
        QString host = endpoint;
        host.remove(QStringLiteral("https://"));
        host.remove(QStringLiteral("http://"));
        text = scheme + QStringLiteral("://") + host + QLatin1Char('/');
    } else {
        const QString suffix = config.region.startsWith(QLatin1String("cn-")) ? QStringLiteral(".amazonaws.com.cn")
                                                                              : QStringLiteral(".amazonaws.com");
        text = QStringLiteral("https://dynamodb.") + config.region + suffix + QLatin1Char('/');
    }
    const QUrl url = QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    return url;
}

std::optional<HttpRequest> DynamoDBEngine::request(const QString& operation, const QByteArray& body,
                                                   std::chrono::system_clock::time_point now) const {
    const std::optional<QUrl> target = url(config_);
    if (!target) return std::nullopt;
    HttpRequest r;
    r.verb = "POST";
    r.url = *target;
    r.body = HttpRequest::Body::data;
    r.data = body;
    r.timeoutMs = kTimeoutMs;
    r.maxMemoryBytes = kMaxReplyBytes;
    r.cookies = false;

    qx::aws::Request signing;
    signing.method = "POST";
    signing.url = target->toEncoded().toStdString();
    // The signature covers the hash of these bytes, so they have to be the ones in r.data; a body
    // changed after signing would no longer match it.
    const std::string bytes(body.constData(), std::size_t(body.size()));
    qx::aws::signV4(signing, config_.accessKey.toStdString(), config_.secret.toStdString(),
                    config_.region.toStdString(), "dynamodb", now, qx::aws::sha256Hex(bytes),
                    {{"content-type", "application/x-amz-json-1.0"},
                     {"x-amz-target", "DynamoDB_20120810." + operation.toStdString()}});
    // Every header the signer set, Host included: the bare host it signed is the
    // one sent.
    for (const auto& [name, value] : signing.headers)
        r.headers.append({QByteArray::fromStdString(name), QByteArray::fromStdString(value)});
    return r;
}

QFuture<DynamoDBResult> DynamoDBEngine::send(const QString& operation, const Json& body) const {
    QByteArray encoded;
    try {
        // dump throws when a string is not valid UTF-8. The caught error becomes a ready result,
        // so callers meet it in the same shape as other failures.
        encoded = QByteArray::fromStdString(body.dump());
    } catch (const Json::exception& e) {
        return QtFuture::makeReadyFuture(DynamoDBResult{
            std::nullopt,
            {QStringLiteral("The request could not be encoded"), QString::fromUtf8(e.what()), std::nullopt}});
    }
    const std::optional<HttpRequest> r = request(operation, encoded, std::chrono::system_clock::now());
    if (!r) return QtFuture::makeReadyFuture(DynamoDBResult{std::nullopt, badEndpoint()});
    const QString host = r->url.host();
    QFuture<HttpReply> transfer = HttpClient::shared().send(*r);
    if (transfers_) transfers_->add(transfer);
    // A cancelled transfer has no reply to read, so onCanceled turns it into an ordinary error
    // result; the host was copied beforehand for its message.
    return transfer.then([](const HttpReply& reply) { return result(reply); }).onCanceled([host] {
        return DynamoDBResult{std::nullopt, transportError(HttpTransportError::cancelled, host)};
    });
}

void DynamoTransfers::add(QFuture<HttpReply> transfer) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A transfer that starts after cancelAll is ended here, so a send that races with a shutdown
    // does not slip past it.
    if (cancelled_) {
        transfer.cancel();
        return;
    }
    // Copied, never moved: a moved-from future has no state to ask.
    std::vector<QFuture<HttpReply>> running;
    for (const QFuture<HttpReply>& f : transfers_)
        if (!f.isFinished()) running.push_back(f);
    running.push_back(transfer);
    transfers_ = running;
}

void DynamoTransfers::cancelAll() {
    std::vector<QFuture<HttpReply>> running;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        cancelled_ = true;
        // The list is taken under the lock and cancelled after its release, so nothing that cancel
        // sets off runs with mutex_ held.
        running = transfers_;
        transfers_.clear();
    }
    // Only transfers still running: cancelling a finished one whose continuation has run is not
    // safe in this Qt.
    for (QFuture<HttpReply>& f : running)
        if (!f.isFinished()) f.cancel();
}

DynamoDBResult DynamoDBEngine::result(const HttpReply& reply) {
    // A body that broke off or outgrew its bound is no reply, whatever status came before it.
    if (reply.error != HttpTransportError::none) return {std::nullopt, transportError(reply.error, reply.host)};
    const int status = reply.status;
    std::optional<Json> read = DynamoJSONReader::replyObject(reply.body);
    if (status >= 200 && status <= 299) {
        if (read) return {std::move(*read), {}};
        // Cut short, not JSON or nested past the bound: reading it as an empty page would show
        // a table as empty.
        return {std::nullopt,
                {QStringLiteral("DynamoDB's reply could not be read"),
                 QStringLiteral("The reply was cut short, was not a JSON object or nested too deep."), status}};
    }
    // An unreadable error body becomes an empty object, so a 502 with an HTML page ends as "HTTP
    // 502".
    const Json object = read.value_or(Json::object());

    std::optional<QString> code;
    if (const std::optional<QString> type = textMember(object, "__type")) {
        // The code follows the last "#": "prefix#ThrottlingException" gives "ThrottlingException",
        // and a text without "#" is taken whole.
        const QStringList pieces = type->split(QLatin1Char('#'), Qt::SkipEmptyParts);
        if (!pieces.isEmpty()) code = pieces.last();
    }
    std::optional<QString> serviceText = textMember(object, "message");
    if (!serviceText) serviceText = textMember(object, "Message");
    DynamoDBError e;
    e.statusCode = status;
    // The code goes into message, where callers search for names such as
    // ResourceNotFoundException; the service's own sentence moves to hint.
    if (code) {
        e.message = *code;
        e.hint = serviceText;
    } else if (serviceText) {
        e.message = *serviceText;
    } else {
        e.message = QStringLiteral("HTTP ") + QString::number(status);
    }
    return {std::nullopt, e};
}
