/*
 * Stamps usage events on the calling thread and sends them in batches from a serial queue, keeping
 * unsent ones across failures and restarts. trackEvent posts a finished record; a full batch, the
 * timer and explicit flushes all lead to flush, which decides from the session state whether to
 * register, send or report. The outcome handlers clear the in-flight mark, then may flush again or
 * schedule a retry. The ids, the enabled flag and the provider are shared between threads under
 * lock_; the waiting events and the session state are touched on the queue.
 */
#include "telemetry/analytics/AnalyticsClient.h"

#include "common/prefs/DefaultsSuite.h"
#include "common/threads/MainThread.h"
#include "telemetry/analytics/AnalyticsPendingFile.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 kPendingFileEvents = 500;
// Six days (6 * 86400 s): saved events must be newer than this to be restored.
constexpr qint64 kRestoreCutOffSeconds = 518400;
constexpr int kMaxRetrySeconds = 300;

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
// Never destroyed: the process's client lives until the process ends, its queue included.
std::shared_ptr<AnalyticsClient>& sharedSlot() {
    static auto* client = new std::shared_ptr<AnalyticsClient>();
    return *client;
}

// The first `count` user-perceived characters.
QString firstCharacters(const QString& text, int count) {
    // Counts grapheme boundaries rather than QChars, so the cut cannot split a surrogate pair or
    // part a letter from its combining mark: "e" followed by U+0301 counts as one character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++seen == count) return finder.position() >= text.size() ? text : text.left(finder.position());
        if (finder.position() >= text.size()) break;
    }
    return text;
}

QString namesOf(const AnalyticsEvents& events) {
    QStringList names;
    for (const AnalyticsEvent& e : events) names.append(e.eventName());
    return names.join(QStringLiteral(", "));
}

}  // namespace

DefaultsSuite& AnalyticsAppCustomization::analyticsUserDefaults() const { return appGroupDefaults(); }

// start relies on weak_from_this, which stays empty until a shared_ptr owns the object, so it
// cannot run inside the constructor.
std::shared_ptr<AnalyticsClient> AnalyticsClient::create(const QString& appId, bool enabled,
                                                         const std::optional<QString>& explicitUserId,
                                                         bool debugLogging, Config config) {
    std::shared_ptr<AnalyticsClient> client(new AnalyticsClient(appId, enabled, debugLogging, std::move(config)));
    client->start(explicitUserId);
    return client;
}

AnalyticsClient::AnalyticsClient(const QString& appId, bool enabled, bool debugLogging, Config config)
    : appId_(appId),
      debugLogging_(debugLogging),
      config_([&] {
          // Filled in here because config_ is const afterwards; store() and trackEvent dereference
          // the customization without a null check.
          if (!config.customization) config.customization = std::make_shared<AnalyticsAppCustomization>();
          return std::move(config);
      }()),
      enabled_(enabled),
      queue_(QStringLiteral("com.varnholt.analytics")) {}

void AnalyticsClient::start(const std::optional<QString>& explicitUserId) {
    // The ids are set without lock_ because nothing has handed the client to another thread yet.
    sessionId_ = AnalyticsIdentity::newId();
    if (explicitUserId) {
        userId_ = *explicitUserId;
        AnalyticsIdentity::storeUserId(store(), userId_);
    } else {
        userId_ = AnalyticsIdentity::storedUserId(store());
    }
    // The endpoint is a member, so a strong pointer in its callback would make the client own
    // itself and never be destroyed.
    const std::weak_ptr<AnalyticsClient> weak = weak_from_this();
    endpoint_ = std::make_unique<AnalyticsEndpoint>(
        config_.endpoint,
        [weak](std::function<void()> job) {
            if (const auto self = weak.lock()) self->queue_.async(std::move(job));
        },
        config_.endpointSettings);
    if (QCoreApplication* app = QCoreApplication::instance())
        quitConnection_ = QObject::connect(app, &QCoreApplication::aboutToQuit, [weak] {
            if (const auto self = weak.lock()) self->appWillTerminate();
        });
    // Must be the first job on the serial queue: events tracked after create returns then line up
    // behind the restored ones.
    onQueue([](AnalyticsClient& c) { c.restorePending(); });
    onQueue([](AnalyticsClient& c) { c.startTimer(); });
    // The facts are the GUI thread's to gather; they reach the queue after the restore.
    auto gather = [weak, facts = config_.deviceInfo] {
        const DeviceInfo info = facts ? facts() : DeviceInfo::current();
        if (const auto self = weak.lock())
            self->onQueue([info](AnalyticsClient& c) {
                // Until these facts arrive, flush cannot register a session and returns early. The
                // flush here starts the sending for whatever has gathered meanwhile, including
                // explicit flushes still waiting for their completion.
                c.deviceInfo_ = info;
                c.flush();
            });
    };
    // Without an application object there is no GUI thread to post to, so the facts are gathered
    // in place.
    if (!QCoreApplication::instance() || MainThread::isCurrent())
        gather();
    else
        MainThread::post(std::move(gather));
}

AnalyticsClient::~AnalyticsClient() {
    QObject::disconnect(quitConnection_);
    queue_.stop();
}

std::shared_ptr<AnalyticsClient> AnalyticsClient::shared() {
    std::lock_guard hold(sharedMutex());
    return sharedSlot();
}

bool AnalyticsClient::isConfigured() { return shared() != nullptr; }

void AnalyticsClient::configure(const QString& appId, bool enabled, const std::optional<QString>& explicitUserId,
                                bool debugLogging, Config config) {
    {
        std::lock_guard hold(sharedMutex());
        if (sharedSlot()) return;
    }
    // Runs outside the mutex, since creation may call the deviceInfo callback, and one that asked
    // for shared() would block on the same mutex. Two threads can therefore both get this far; the
    // second check keeps the client stored first and drops the other.
    auto client = create(appId, enabled, explicitUserId, debugLogging, std::move(config));
    std::lock_guard hold(sharedMutex());
    if (!sharedSlot()) sharedSlot() = std::move(client);
}

void AnalyticsClient::track(const QString& name, const std::optional<AnalyticsParameters>& parameters) {
    if (const auto c = shared()) c->trackEvent(name, parameters, nullptr);
}

void AnalyticsClient::feature(const QString& name, const AnalyticsParameters& parameters) {
    track(name, parameters.isEmpty() ? std::nullopt : std::optional<AnalyticsParameters>(parameters));
}

// Before configure, this and the two admin methods use the default customization's store; an
// overridden analyticsUserDefaults takes effect only once a client is configured.
QString AnalyticsClient::persistentUserId() {
    if (const auto c = shared()) return c->getUserId();
    return AnalyticsIdentity::storedUserId(AnalyticsAppCustomization().analyticsUserDefaults());
}

bool AnalyticsClient::isAdminDevice() {
    const auto c = shared();
    return AnalyticsIdentity::isAdminDevice(c ? c->store() : AnalyticsAppCustomization().analyticsUserDefaults());
}

void AnalyticsClient::markAdminDevice() {
    const auto c = shared();
    AnalyticsIdentity::markAdminDevice(c ? c->store() : AnalyticsAppCustomization().analyticsUserDefaults());
}

DefaultsSuite& AnalyticsClient::store() const { return config_.customization->analyticsUserDefaults(); }

QDateTime AnalyticsClient::now() const {
    return config_.timing.now ? config_.timing.now() : QDateTime::currentDateTimeUtc();
}

void AnalyticsClient::debug(const QString& text) const {
    if (debugLogging_) AnalyticsLog::debug(text);
}

void AnalyticsClient::onQueue(std::function<void(AnalyticsClient&)> job) {
    // Waiting jobs hold a weak pointer, so they do not keep the client alive; a job that comes up
    // after its end is skipped.
    queue_.async([weak = weak_from_this(), job = std::move(job)] {
        if (const auto self = weak.lock()) job(*self);
    });
}

void AnalyticsClient::after(std::chrono::milliseconds delay, std::function<void(AnalyticsClient&)> job) {
    const std::weak_ptr<AnalyticsClient> weak = weak_from_this();
    // The delay may end on any thread, so the hop only posts the job to the queue, where the
    // client's state may be touched.
    auto hop = [weak, job = std::move(job)] {
        if (const auto self = weak.lock()) self->onQueue(job);
    };
    if (config_.timing.schedule)
        config_.timing.schedule(delay, std::move(hop));
    else
        QTimer::singleShot(delay, queue_.context(), std::move(hop));
}

bool AnalyticsClient::enabled() const {
    std::lock_guard hold(lock_);
    return enabled_;
}

void AnalyticsClient::setEnabled(bool on) {
    bool was;
    {
        std::lock_guard hold(lock_);
        was = enabled_;
        enabled_ = on;
    }
    // Switching on twice does nothing, but switching off clears the queue and the file even if it
    // was off already.
    if (on && was) return;
    if (on) return onQueue([](AnalyticsClient& c) { c.flush(); });
    onQueue([](AnalyticsClient& c) {
        c.events_.clear();
        c.removePendingFile();
        // Waiting flushes report success, as nothing is left to send.
        c.finishFlush(true, std::nullopt);
    });
}

AnalyticsClient::Provider AnalyticsClient::globalParametersProvider() const {
    std::lock_guard hold(lock_);
    return provider_;
}

void AnalyticsClient::setGlobalParametersProvider(Provider provider) {
    std::lock_guard hold(lock_);
    provider_ = std::move(provider);
}

QString AnalyticsClient::getUserId() const {
    std::lock_guard hold(lock_);
    return userId_;
}

QString AnalyticsClient::getSessionId() const {
    std::lock_guard hold(lock_);
    return sessionId_;
}

QString AnalyticsClient::resetUserId() {
    // The store first, then the lock.
    const QString id = AnalyticsIdentity::storeNewUserId(store());
    {
        std::lock_guard hold(lock_);
        userId_ = id;
        sessionId_ = AnalyticsIdentity::newId();
    }
    onQueue([](AnalyticsClient& c) {
        // Only a registered session is reset. After a refusal the state stays refused, so a new
        // user id does not start sending again. Events already queued keep their old ids.
        if (c.sessionState_ == SessionState::registered) c.sessionState_ = SessionState::unregistered;
        c.flush();
    });
    return id;
}

void AnalyticsClient::trackEvent(const QString& name) {
    trackEvent(name, std::optional<AnalyticsParameters>(), nullptr);
}

void AnalyticsClient::trackEvent(const QString& name, const std::optional<QString>& value, Completion completion) {
    trackEvent(name, value ? std::optional<AnalyticsParameters>({{QStringLiteral("Value"), *value}}) : std::nullopt,
               std::move(completion));
}

void AnalyticsClient::trackEvent(const QString& name, const std::optional<AnalyticsParameters>& parameters,
                                 Completion completion) {
    Provider provider;
    {
        std::lock_guard hold(lock_);
        if (!enabled_) {
            if (completion) completion(true, std::nullopt);
            return;
        }
        // The provider is copied and called after the lock is released: it may call back into
        // getters such as getUserId, and lock_ is not recursive.
        provider = provider_;
    }
    // Later sources win: if the defaults set a key to 1, the provider to 2 and the caller to 3,
    // the event carries 3. mapEvent then sees the merged set and may change both name and
    // parameters.
    AnalyticsParameters merged = config_.customization->defaultGlobalParameters();
    if (provider)
        if (const std::optional<AnalyticsParameters> extra = provider())
            for (auto it = extra->cbegin(); it != extra->cend(); ++it) merged.insert(it.key(), it.value());
    if (parameters)
        for (auto it = parameters->cbegin(); it != parameters->cend(); ++it) merged.insert(it.key(), it.value());
    auto [mappedName, mappedParameters] = config_.customization->mapEvent(name, merged);
    // Both ids are read under one lock, so a concurrent resetUserId cannot pair the old user with
    // the new session.
    QString userId, sessionId;
    {
        std::lock_guard hold(lock_);
        userId = userId_;
        sessionId = sessionId_;
    }
    AnalyticsEvents one{
        AnalyticsEvent(appId_, userId, sessionId, firstCharacters(mappedName, maxNameCharacters), now(),
                       mappedParameters.isEmpty() ? std::nullopt : std::optional<AnalyticsParameters>(mappedParameters),
                       AnalyticsIdentity::newId())};
    // Taken before the list is moved into the job below.
    const QString names = namesOf(one);
    onQueue([one = std::move(one)](AnalyticsClient& c) { c.enqueue(one); });
    debug(QStringLiteral("queued ") + names);
    // Success means the event was queued, not delivered. The completion runs on the caller's
    // thread, before the method returns.
    if (completion) completion(true, std::nullopt);
}

// The completion reports success even when the client is off or the list is empty.
void AnalyticsClient::trackEvents(const AnalyticsEvents& events, Completion completion) {
    if (enabled() && !events.isEmpty()) {
        onQueue([events](AnalyticsClient& c) { c.enqueue(events); });
        debug(QStringLiteral("queued ") + namesOf(events));
    }
    if (completion) completion(true, std::nullopt);
}

std::optional<int> AnalyticsClient::getQueueSize() {
    // Waiting for the queue from one of its own jobs would never end. Flush completions can run
    // there, so they get no size from this method.
    if (queue_.isCurrent()) {
        AnalyticsLog::error(QStringLiteral("getQueueSize called on the analytics queue; refused"));
        return std::nullopt;
    }
    int size = 0;
    if (!queue_.sync([&] { size = int(events_.size()); })) return std::nullopt;
    return size;
}

void AnalyticsClient::flushEventsWithCompletion(Completion completion) {
    onQueue([completion = std::move(completion)](AnalyticsClient& c) {
        if (!c.enabled()) {
            if (completion) completion(true, std::nullopt);
            return;
        }
        // Completions gather here until the queue is drained or an attempt fails; several requests
        // made before then are answered together.
        if (completion) c.flushCompletions_.append(completion);
        c.flushRequested_ = true;
        // An explicit flush skips the back-off wait, though the count of failures stays, so
        // another failure still waits longer than the last.
        c.retryNotBefore_ = QDateTime();
        c.flush();
    });
}

void AnalyticsClient::appWillTerminate() {
    if (queue_.isCurrent()) {
        AnalyticsLog::error(QStringLiteral("appWillTerminate called on the analytics queue; refused"));
        return;
    }
    // The file is written before the last flush is posted, so the unsent events are on disk even
    // if the process ends before the server answers.
    queue_.sync([this] {
        if (enabled()) persistUnsent();
    });
    onQueue([](AnalyticsClient& c) { c.flush(); });
}

// Each delay is single and set again after the flush, so the 30 s count from the end of the
// previous tick, and the chain stops with the client.
void AnalyticsClient::startTimer() {
    after(std::chrono::seconds(timerSeconds), [](AnalyticsClient& c) {
        c.flush();
        c.startTimer();
    });
}

void AnalyticsClient::enqueue(AnalyticsEvents events) {
    events_.append(std::move(events));
    trimQueue();
    // A full batch is sent at once; fewer events wait for the timer or an explicit flush.
    if (events_.size() >= batchSize) flush();
}

// Drops from the front, where the oldest events are: 1,050 waiting events lose the first 50.
void AnalyticsClient::trimQueue() {
    if (events_.size() <= maxQueued) return;
    const qsizetype dropped = events_.size() - maxQueued;
    events_.remove(0, dropped);
    debug(QStringLiteral("queue full, dropped ") + QString::number(dropped) + QStringLiteral(" oldest events"));
}

// Takes one step at a time: register, send one batch, or report. When it returns without calling
// finishFlush, an explicit flush stays pending and a later call settles it.
void AnalyticsClient::flush() {
    if (!enabled()) return finishFlush(true, std::nullopt);
    // The handler of the running request carries a pending flush on.
    if (requestInFlight_) return;
    if (retryNotBefore_.isValid() && now() < retryNotBefore_) return finishFlush(false, std::nullopt);
    switch (sessionState_) {
    case SessionState::unregistered:
        // The job that delivers the device facts calls flush again.
        if (!deviceInfo_) return;
        return registerSession();
    case SessionState::registered:
        if (events_.isEmpty()) return finishFlush(true, std::nullopt);
        return sendBatch();
    // Events tracked after a refusal still reach the queue and are discarded here.
    case SessionState::refused:
        events_.clear();
        return finishFlush(false, std::nullopt);
    }
}

void AnalyticsClient::registerSession() {
    QString userId, sessionId;
    {
        std::lock_guard hold(lock_);
        userId = userId_;
        sessionId = sessionId_;
    }
    const AnalyticsSessionStart start(AnalyticsIdentity::isAdminDevice(store()), appId_, userId, sessionId, now(),
                                      *deviceInfo_);
    requestInFlight_ = true;
    const std::weak_ptr<AnalyticsClient> weak = weak_from_this();
    // The session id travels with the request so that the handler can tell whether the answer is
    // still about the current session.
    endpoint_->post(QStringLiteral("StartSession"), start.toJson(), [weak, sessionId](AnalyticsOutcome outcome) {
        if (const auto self = weak.lock()) self->handleSessionOutcome(outcome, sessionId);
    });
}

void AnalyticsClient::handleSessionOutcome(const AnalyticsOutcome& outcome, const QString& sentSessionId) {
    requestInFlight_ = false;
    // resetUserId ran while the request was out, so even a refusal is ignored here; the state is
    // still unregistered, and flush registers the new session.
    if (getSessionId() != sentSessionId) return flush();
    switch (outcome.kind) {
    case AnalyticsOutcome::Kind::retry:
        return scheduleRetry(outcome.error, QStringLiteral("StartSession"));
    case AnalyticsOutcome::Kind::rejected:
        AnalyticsLog::error(
            QStringLiteral("StartSession refused with HTTP %1 for appId %2; analytics stopped for this launch")
                .arg(outcome.status)
                .arg(appId_));
        sessionState_ = SessionState::refused;
        events_.clear();
        removePendingFile();
        return finishFlush(false, std::nullopt);
    case AnalyticsOutcome::Kind::success:
        debug(QStringLiteral("session ") + sentSessionId + QStringLiteral(" started"));
        sessionState_ = SessionState::registered;
        consecutiveFailures_ = 0;
        retryNotBefore_ = QDateTime();
        return flush();
    }
}

// Expects a non-empty queue, which flush has checked. With 450 events waiting, it takes the first
// 200 and leaves 250.
void AnalyticsClient::sendBatch() {
    const qsizetype n = std::min<qsizetype>(batchSize, events_.size());
    AnalyticsEvents batch = events_.mid(0, n);
    events_.remove(0, n);
    // Kept so that persistUnsent can also save a batch whose answer has not come yet.
    inFlight_ = batch;
    requestInFlight_ = true;
    const std::weak_ptr<AnalyticsClient> weak = weak_from_this();
    endpoint_->post(QStringLiteral("ReceiveAnalytics"), AnalyticsRequest(batch).toJson(),
                    [weak, batch](AnalyticsOutcome outcome) {
                        if (const auto self = weak.lock()) self->handleBatchOutcome(outcome, batch);
                    });
}

void AnalyticsClient::handleBatchOutcome(const AnalyticsOutcome& outcome, const AnalyticsEvents& batch) {
    requestInFlight_ = false;
    inFlight_.clear();
    // Switched off meanwhile: the batch is not put back, and the job from setEnabled answers
    // waiting flushes.
    if (!enabled()) return;
    switch (outcome.kind) {
    case AnalyticsOutcome::Kind::retry:
        // Put back in front to keep the order. Trimming then hits this batch first: 200 returned
        // to 900 waiting makes 1,100, and the first 100 of the batch are dropped.
        events_ = batch + events_;
        trimQueue();
        return scheduleRetry(outcome.error, QStringLiteral("ReceiveAnalytics"));
    case AnalyticsOutcome::Kind::rejected:
        AnalyticsLog::error(QStringLiteral("ReceiveAnalytics refused a batch of %1 with HTTP %2; dropped")
                                .arg(batch.size())
                                .arg(outcome.status));
        break;
    case AnalyticsOutcome::Kind::success:
        debug(QStringLiteral("sent ") + QString::number(batch.size()) + QStringLiteral(" events"));
        consecutiveFailures_ = 0;
        retryNotBefore_ = QDateTime();
        // The file may still hold the batch just sent. Writing it anew, or removing it when
        // nothing is left, keeps the next launch from sending those events again.
        if (hasPersistedFile_) persistUnsent();
        break;
    }
    // With 450 events, the timer's flush sends 200, this line sends 200 more and 50 wait for the
    // next tick; an explicit flush goes on until the queue is empty.
    if (flushRequested_ || events_.size() >= batchSize) flush();
}

void AnalyticsClient::scheduleRetry(const std::optional<AnalyticsError>& error, const QString& label) {
    const int n = consecutiveFailures_++;
    // Waits 5, 10, 20, 40, 80 and 160 s for the first six failures in a row, then 300 s. The test
    // for 6 also keeps the shift from overflowing as failures add up.
    const int seconds = n >= 6 ? kMaxRetrySeconds : std::min(kMaxRetrySeconds, 5 * (1 << n));
    retryNotBefore_ = now().addSecs(seconds);
    debug(label + QStringLiteral(" failed (") + (error ? error->description : QStringLiteral("unknown")) +
          QStringLiteral("); retry in ") + QString::number(seconds) + QStringLiteral("s"));
    // An explicit flush is answered at the first failure instead of waiting for the retry; the
    // events themselves stay queued.
    finishFlush(false, error);
    after(std::chrono::seconds(seconds), [](AnalyticsClient& c) { c.flush(); });
}

// Does nothing unless an explicit flush is pending, so timer flushes report to nobody. The flag
// and the list are reset before the completions run, on the queue.
void AnalyticsClient::finishFlush(bool success, const std::optional<AnalyticsError>& error) {
    if (!flushRequested_) return;
    flushRequested_ = false;
    const QList<Completion> completions = std::exchange(flushCompletions_, {});
    for (const Completion& c : completions) c(success, error);
}

void AnalyticsClient::persistUnsent() {
    const std::optional<QString> path = AnalyticsPendingFile::currentPath();
    if (!path) return;
    AnalyticsEvents unsent = inFlight_ + events_;
    // The batch in flight comes first as the oldest, so it is cut first: 200 in flight and 400
    // waiting make 600, and the first 100 are left out of the file.
    if (unsent.size() > kPendingFileEvents) unsent.remove(0, unsent.size() - kPendingFileEvents);
    if (unsent.isEmpty()) return removePendingFile();
    QString error;
    std::string text;
    try {
        // In strict mode dump throws on text that is not valid UTF-8; the catch turns that into a
        // log line, and the write below is skipped.
        text = AnalyticsJson::eventsToJson(unsent).dump(-1, ' ', false, AnalyticsJson::Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty() && AnalyticsPendingFile::write(*path, QByteArray::fromStdString(text), &error)) {
        hasPersistedFile_ = true;
        debug(QStringLiteral("saved ") + QString::number(unsent.size()) + QStringLiteral(" unsent events"));
        return;
    }
    debug(QStringLiteral("could not save unsent events: ") + error);
}

void AnalyticsClient::removePendingFile() {
    if (const std::optional<QString> path = AnalyticsPendingFile::currentPath()) AnalyticsPendingFile::remove(*path);
    hasPersistedFile_ = false;
}

void AnalyticsClient::restorePending() {
    const QDateTime cutOff = now().addSecs(-kRestoreCutOffSeconds);
    AnalyticsEvents restored;
    // The older file is read first, so its events precede those of the current one.
    for (const std::optional<QString>& path :
         {AnalyticsPendingFile::olderPath(), AnalyticsPendingFile::currentPath()}) {
        if (!path) continue;
        const std::optional<QByteArray> bytes = AnalyticsPendingFile::read(*path);
        if (!bytes) continue;
        // Removed once read, even if the client is off or nothing in it can be used, so a later
        // launch does not read it again.
        AnalyticsPendingFile::remove(*path);
        if (!enabled()) continue;
        const AnalyticsJson::DecodedEvents decoded = AnalyticsJson::eventsFromBytes(*bytes);
        for (const AnalyticsEvent& e : decoded.events)
            if (e.appId() == appId_ && e.timestamp() > cutOff) restored.append(e);
    }
    if (restored.isEmpty()) return;
    const qsizetype count = restored.size();
    // Restored events go ahead of anything already waiting, so they are sent first and also
    // dropped first if the queue is over its limit.
    events_ = restored + events_;
    trimQueue();
    debug(QStringLiteral("restored ") + QString::number(count) + QStringLiteral(" unsent events from the last run"));
}
