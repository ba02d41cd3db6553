/*
 * Supplies the two object-listing calls of S3Engine and the connection test that uses one of them.
 * The test rejects unusable credential combinations before any request, then counts at most one
 * object in the configured bucket or, with no bucket, fetches the list of buckets. Both listing
 * calls build a query, let fetchText send it and read the reply in a continuation. Failures travel
 * as values inside the futures, and the test turns them into a failed result with the error's
 * message and hint.
 */
#include "files/backends/s3/S3ConnectionTest.h"

#include "files/backends/s3/S3Engine.h"

#include <limits>

// Fetches one page of a single folder level: the "/" delimiter makes the service group deeper keys
// into common prefixes. For the next page the caller passes the token of the previous one, with
// the same bucket and prefix.
QFuture<S3Result<S3ListingParser::Result>> S3Engine::listObjects(const S3Config& config, const QString& bucket,
                                                                 const QString& prefix,
                                                                 const std::optional<QString>& continuationToken,
                                                                 int timeoutSeconds) {
    using R = S3Result<S3ListingParser::Result>;
    QList<QPair<QString, QString>> query{{QStringLiteral("list-type"), QStringLiteral("2")},
                                         {QStringLiteral("delimiter"), QStringLiteral("/")},
                                         {QStringLiteral("max-keys"), QStringLiteral("1000")}};
    if (!prefix.isEmpty()) query.append({QStringLiteral("prefix"), prefix});
    // Sent whenever a token is present, even an empty one, whereas an empty prefix is left out.
    if (continuationToken) query.append({QStringLiteral("continuation-token"), *continuationToken});
    const S3BucketAddress address = config.bucketAddress(bucket);
    return fetchText(config, address.host, address.basePath, query, timeoutSeconds)
        .then([](const S3Result<QString>& text) {
            if (!text.ok()) return R::failure(text.error);
            S3ListingParser::Result page = S3ListingParser::parse(*text.value);
            // A cut-off reply would pass for a short listing, and callers delete and sync by it.
            if (page.malformed)
                return R::failure(
                    {QStringLiteral("The server's listing could not be read"), std::nullopt, std::nullopt});
            return R::success(std::move(page));
        });
}

// Counts across all levels, as no delimiter is sent, but only within one page: KeyCount does not
// exceed maxKeys, so the result tells "at least this many" and is no total.
QFuture<S3Result<qint64>> S3Engine::countObjects(const S3Config& config, const QString& bucket,
                                                 const std::optional<QString>& prefix, int maxKeys,
                                                 int timeoutSeconds) {
    QList<QPair<QString, QString>> query{{QStringLiteral("list-type"), QStringLiteral("2")},
                                         {QStringLiteral("max-keys"), QString::number(maxKeys)}};
    if (prefix && !prefix->isEmpty()) query.append({QStringLiteral("prefix"), *prefix});
    const S3BucketAddress address = config.bucketAddress(bucket);
    return fetchText(config, address.host, address.basePath, query, timeoutSeconds)
        .then([](const S3Result<QString>& text) {
            if (!text.ok()) return S3Result<qint64>::failure(text.error);
            const QStringList counts = captures(*text.value, QStringLiteral("<KeyCount>([0-9]+)</KeyCount>"));
            bool ok = false;
            // A reply without KeyCount, or with a number too large for qint64, leaves ok false and
            // counts as 0.
            const qint64 n = counts.isEmpty() ? 0 : counts.first().toLongLong(&ok);
            return S3Result<qint64>::success(ok ? n : 0);
        });
}

QFuture<ConnectionTestResult> S3ConnectionTest::test(const ConnectorRequest& request) {
    const QString accessKey = request.identity.value_or(QString());
    const QString secret = request.secret.value_or(QString());
    // An empty access key means anonymous further on, so only a key without its secret is stopped
    // here; it could not sign anything.
    if (!accessKey.isEmpty() && secret.isEmpty())
        return readyTestResult(ConnectionTestResult::failed(
            QStringLiteral("Credential has no secret"),
            QStringLiteral(
                "Store the Secret Access Key on the credential, or remove the credential for anonymous access.")));
    if (accessKey.isEmpty() && request.fields.bucket.value_or(QString()).isEmpty())
        return readyTestResult(ConnectionTestResult::failed(
            QStringLiteral("No credential"),
            QStringLiteral("Anonymous access needs a bucket name; listing all buckets needs a credential.")));
    const S3Config config = S3Config::from(request, accessKey, secret);
    // Clamped in 64 bits before narrowing: 0 or less becomes 1 second, and the upper bound of
    // 2147483 seconds still fits an int when multiplied by 1000.
    const int timeout = int(std::clamp<qint64>(request.timeoutSeconds, 1, std::numeric_limits<int>::max() / 1000));
    if (config.bucket && !config.bucket->isEmpty()) {
        // Captured by value below, because the continuation can run after this function has
        // returned and config is gone.
        const QString prefix = config.prefix.value_or(QString());
        // One key is enough, since the message only distinguishes none from some.
        return S3Engine::countObjects(config, *config.bucket, config.prefix, 1, timeout)
            .then([prefix](const S3Result<qint64>& count) {
                if (!count.ok()) return ConnectionTestResult::failed(count.error.message, count.error.hint);
                QString message = *count.value >= 1 ? QStringLiteral("Bucket reachable · objects found")
                                                    : QStringLiteral("Bucket reachable · empty");
                if (!prefix.isEmpty()) message += QStringLiteral(" in ") + prefix;
                return ConnectionTestResult::succeeded(message);
            });
    }
    // The root of the endpoint, with no bucket in host or path, answers with the account's
    // buckets.
    const S3Endpoint endpoint = config.resolvedEndpoint();
    return S3Engine::fetchText(config, endpoint.host, QStringLiteral("/"), {}, timeout)
        .then([](const S3Result<QString>& text) {
            if (!text.ok()) return ConnectionTestResult::failed(text.error.message, text.error.hint);
            // Matches the exact Name tag, one per bucket; the owner's DisplayName is a different
            // tag and is not counted.
            const qsizetype n = S3Engine::captures(*text.value, QStringLiteral("<Name>([^<]+)</Name>")).size();
            return ConnectionTestResult::succeeded(
                QStringLiteral("Signed in · ") + QString::number(n) +
                (n == 1 ? QStringLiteral(" bucket visible") : QStringLiteral(" buckets visible")));
        });
}

// Must run before an S3 connection is tested, as this puts the factory in place. The factory makes
// a new object per call, which costs little because the class has no fields.
void S3ConnectionTest::registerEngine() {
    ConnectorEngines::registerFactory(ConnectionKind::s3, [](ConnectionKind) -> std::shared_ptr<ConnectorEngine> {
        return std::make_shared<S3ConnectionTest>();
    });
}
