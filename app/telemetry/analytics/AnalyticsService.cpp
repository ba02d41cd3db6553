/*
 * Decides whether the application's analytics run and shapes each event before it leaves. Starting
 * checks the preference, the app id and the endpoint, then creates or re-enables a client;
 * stopping disables that client but keeps it. Events pass through send(), which normalizes names
 * and values, adds common parameters, and gives the same result to the session monitor and the
 * client. The remaining methods answer from the crash reporter and startup trace, or reduce counts
 * and connections to coarse labels fit for an event.
 */
#include "telemetry/analytics/AnalyticsService.h"

#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/prefs/OrvelPreferences.h"
#include "library/records/Connection.h"
#include "library/archive/SampleLibrary.h"
#include "library/store/ModelContext.h"
#include "telemetry/AnalyticsBuildSettings.h"
#include "telemetry/CrashReporter.h"
#include "telemetry/sessions/SessionMonitor.h"
#include "telemetry/StartupTrace.h"

#include <QFileInfo>
#include <QTextBoundaryFinder>

namespace {

// Both the reader and the writer of the first launch date use this key; changing it would make
// existing installations look new.
const QString kFirstLaunchKey = QStringLiteral("analyticsFirstLaunch");

// The customization the application gives its client: the app-group suite as store.
class AppCustomization final : public AnalyticsAppCustomization {
public:
    explicit AppCustomization(DefaultsSuite& suite) : suite_(suite) {}
    DefaultsSuite& analyticsUserDefaults() const override { return suite_; }

private:
    // Held by reference, so the suite must outlive the client that keeps this object.
    DefaultsSuite& suite_;
};

}  // namespace

AnalyticsService::Settings AnalyticsService::Settings::ofBuild() {
    Settings s;
    s.appId = QStringLiteral(ORVEL_ANALYTICS_APP_ID);
    s.endpoint = QStringLiteral(ORVEL_ANALYTICS_ENDPOINT);
    return s;
}

AnalyticsService::AnalyticsService(Settings settings)
    : AnalyticsService(std::move(settings), OrvelPreferences::shared()) {}

AnalyticsService::AnalyticsService(Settings settings, OrvelPreferences& preferences)
    : settings_(std::move(settings)), preferences_(preferences) {}

std::shared_ptr<AnalyticsService> AnalyticsService::shared() {
    // Never destroyed, like the client it holds.
    static const auto* service = new std::shared_ptr<AnalyticsService>(std::make_shared<AnalyticsService>());
    // The caller gets a copy of the pointer; the one on the heap keeps its reference for good, so
    // the count cannot fall to zero.
    return *service;
}

void AnalyticsService::appLine(const QString& text) const {
    debugLog(preferences_, LogCategory::app, [&]() -> QString { return text; });
}

std::optional<QString> AnalyticsService::appID(const QString& configured) {
    // An id still starting with "REPLACE_" counts as not configured, the same as an empty one.
    if (configured.isEmpty() || configured.startsWith(QLatin1String("REPLACE_"))) return std::nullopt;
    return configured;
}

std::shared_ptr<AnalyticsClient> AnalyticsService::appClient() const {
    // The client made by this service comes first. The result may be null, which is why each
    // caller tests it.
    if (client_) return client_;
    return settings_.processWideClient ? AnalyticsClient::shared() : nullptr;
}

// A second call while started does nothing. Each failed check returns with started_ still false,
// so a later call tries again from the top.
void AnalyticsService::startAppAnalytics() {
    if (started_) return;
    // The suite alone: never a synced value.
    if (!preferences_.readBool(QStringLiteral("analyticsEnabled"), true))
        return appLine(QStringLiteral("analytics: off by preference"));
    const std::optional<QString> id = appID();
    if (!id) return appLine(QStringLiteral("analytics: no app id configured, not starting"));
    const QUrl endpoint(settings_.endpoint, QUrl::StrictMode);
    // The scheme must be exactly https and a host must be present; an empty endpoint setting
    // therefore also ends here.
    if (!endpoint.isValid() || endpoint.scheme() != QLatin1String("https") || endpoint.host().isEmpty())
        return appLine(QStringLiteral("analytics: no endpoint configured, not starting"));
    // After a stop the client is still there, so a restart skips this block and the configuration
    // of the first start stays in force.
    if (!client_) {
        AnalyticsClient::Config config = settings_.client;
        config.endpoint = endpoint;
        // A customization given in the settings takes precedence over the application's own.
        if (!config.customization) config.customization = std::make_shared<AppCustomization>(preferences_.defaults());
        if (settings_.processWideClient) {
            AnalyticsClient::configure(*id, true, std::nullopt, false, std::move(config));
            client_ = AnalyticsClient::shared();
        } else {
            client_ = AnalyticsClient::create(*id, true, std::nullopt, false, std::move(config));
        }
    }
    // Needed on every start, because stopAppAnalytics() disables the client that a restart uses
    // again.
    client_->setEnabled(true);
    started_ = true;
    appLine(QStringLiteral("analytics: started"));
}

void AnalyticsService::stopAppAnalytics() {
    if (const auto c = appClient()) c->setEnabled(false);
    // Closes send() at once, so events raised after this reach neither the monitor nor the client.
    started_ = false;
    appLine(QStringLiteral("analytics: stopped by preference"));
}

void AnalyticsService::send(const QString& name, const AnalyticsParameters& parameters) {
    if (!started_) return;
    AnalyticsParameters shaped;
    // Two keys can become one: "userId" and "user_id" both turn into "UserId". The first in map
    // order is kept, here the value of "userId".
    for (const auto& [key, value] : normalizedParameters(parameters))
        if (!shaped.contains(key)) shaped.insert(key, value);
    // Inserted after the caller's parameters so that it replaces any "Channel" among them.
    shaped.insert(QStringLiteral("Channel"), QStringLiteral("website"));
    if (preferences_.defaults().boolValue(QStringLiteral("analyticsInternal")))
        shaped.insert(QStringLiteral("Internal"), QStringLiteral("true"));
    const QString event = upperCamelCased(name);
    SessionMonitor::shared().recordEvent(event, shaped);
    if (const auto c = appClient()) c->trackEvent(event, std::optional<AnalyticsParameters>(shaped), nullptr);
}

void AnalyticsService::appWillTerminate() {
    // Not tied to started_, so a client that exists is told of the exit even after a stop.
    if (const auto c = appClient()) c->appWillTerminate();
}

void AnalyticsService::flushNow() {
    if (const auto c = appClient()) c->flushEventsWithCompletion(nullptr);
}

bool AnalyticsService::crashReportingStarted() const { return CrashReporter::shared().isStarted(); }

std::optional<bool> AnalyticsService::previousRunCrashed() const {
    return CrashReporter::shared().previousRunCrashed();
}

std::optional<QDateTime> AnalyticsService::firstWindowTime() const { return StartupTrace::shared().firstWindowTime(); }

void AnalyticsService::setTimeSinceLastLaunch(std::optional<double> seconds) {
    StartupTrace::shared().setSinceLastLaunch(StartupTrace::sinceLastLaunchBucket(seconds));
}

// Drops underscores, spaces, hyphens and dots and capitalizes the character after each; other
// letters keep their case. "library_state" gives "LibraryState" and "URL_count" gives "URLCount".
// Leading or repeated separators leave nothing behind.
QString AnalyticsService::upperCamelCased(const QString& text) {
    QString out;
    bool upper = true;
    // Walking by grapheme keeps a letter and its combining marks together when it is capitalized.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0 && finder.position() > start) {
        const QString character = text.mid(start, finder.position() - start);
        start = finder.position();
        if (character == QLatin1String("_") || character == QLatin1String(" ") || character == QLatin1String("-") ||
            character == QLatin1String(".")) {
            upper = true;
            continue;
        }
        out += upper ? character.toUpper() : character;
        upper = false;
    }
    return out;
}

// Only text that looks like an identifier is changed: it must begin with a lowercase letter and
// hold nothing but letters, digits and underscores. "sessionMonitor_v2" gives
// "session-monitor-v2", while "2-5" and "Hello" come back as they are. Each capital gets its own
// hyphen, so "someURL" gives "some-u-r-l".
QString AnalyticsService::kebabCased(const QString& text) {
    if (text.isEmpty()) return text;
    // Full code points are needed so that a letter outside the basic plane is classified as one
    // character and not as two surrogates.
    const QList<uint> points = text.toUcs4();
    if (!QChar::isLower(points.front())) return text;
    for (const uint c : points)
        if (!QChar::isLetterOrNumber(c) && c != '_') return text;
    QString out;
    for (const uint c : points) {
        if (c == '_')
            out += QLatin1Char('-');
        else if (QChar::isUpper(c))
            out += QLatin1Char('-') + QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1).toLower();
        else
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
    }
    return out;
}

QList<QPair<QString, QString>> AnalyticsService::normalizedParameters(const AnalyticsParameters& parameters) {
    // A list and not a map, so that keys that become equal are all kept and send() can choose
    // between them.
    QList<QPair<QString, QString>> out;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        out.append({upperCamelCased(it.key()), kebabCased(it.value())});
    return out;
}

QString AnalyticsService::countBucket(qint64 n) {
    if (n <= 0) return QStringLiteral("0");
    if (n == 1) return QStringLiteral("1");
    if (n <= 5) return QStringLiteral("2-5");
    if (n <= 20) return QStringLiteral("6-20");
    // The upper bounds are inclusive: 100 gives "21-100" and 101 gives "100+". The labels begin
    // with a digit, so kebabCased() leaves them alone.
    if (n <= 100) return QStringLiteral("21-100");
    return QStringLiteral("100+");
}

QString AnalyticsService::installSource() {
    // One existing folder is enough, and neither is opened.
    for (const char* folder : {"/opt/homebrew/Caskroom/orvel", "/usr/local/Caskroom/orvel"})
        if (QFileInfo::exists(QString::fromLatin1(folder))) return QStringLiteral("homebrew");
    return QStringLiteral("direct");
}

AnalyticsParameters AnalyticsService::connectionTabParameters(const Connection& connection) {
    const bool sample = SampleLibrary::isSample(
        connection.id().isNull() ? std::nullopt : std::optional<QUuid>(connection.id()), connection.fields());
    return {{QStringLiteral("ConnectionType"), storedForm(readKind(connection.kindRaw()))},
            {QStringLiteral("Sample"), sample ? QStringLiteral("true") : QStringLiteral("false")}};
}

std::optional<QDateTime> AnalyticsService::firstLaunchDate(const DefaultsSuite& suite) {
    return suite.date(kFirstLaunchKey);
}

void AnalyticsService::recordFirstLaunch(DefaultsSuite& suite, const QDateTime& now) {
    // Any valid stored value is returned unchanged, so calling this on every launch keeps the
    // first date. The time given is stored only when the key holds nothing.
    suite.update(kFirstLaunchKey, [&](const QVariant& stored) { return stored.isValid() ? stored : QVariant(now); });
}

void AnalyticsService::sendLibraryState(ModelContext* context) {
    qint64 all = 0, samples = 0;
    // Without a context the event is still sent, with both counts as "0".
    if (context) {
        const QList<Connection*> connections = context->fetch<Connection>();
        all = connections.size();
        // A connection with a null id is not tested and so counts as the user's own. Samples are a
        // subset of all, so the difference below cannot go negative: 8 connections with 1 sample
        // are sent as "6-20" and "1".
        for (const Connection* c : connections)
            if (!c->id().isNull() && SampleLibrary::isSample(*c)) ++samples;
    }
    send(QStringLiteral("LibraryState"), {{QStringLiteral("UserConnections"), countBucket(all - samples)},
                                          {QStringLiteral("SampleConnections"), countBucket(samples)}});
}
