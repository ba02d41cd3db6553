#include "automation/pool/PoolAdmission.h"

#include "connect/LoginFailureText.h"
#include "telemetry/sessions/CallerContext.h"

#include <QTime>

#include <nlohmann/json.hpp>

#include <cmath>

namespace AutomationSessionPool {

namespace {

const QChar kUnit(0x1F);

QString hostText(const ConnectorRequest& request) {
    const QString host = request.fields.host.value_or(QString());
    return host.isEmpty() ? QStringLiteral("the server") : host;
}

QString clock(const QDateTime& at) { return at.toLocalTime().time().toString(QStringLiteral("HH:mm:ss")); }

QDateTime after(const QDateTime& now, double seconds) { return now.addMSecs(qint64(std::llround(seconds * 1000))); }

// Seconds from now to `at`; the distant past for an unset date.
double secondsUntil(const QDateTime& now, const QDateTime& at) {
    return at.isValid() ? double(now.msecsTo(at)) / 1000.0 : -1e18;
}

QString uuidText(const std::optional<QUuid>& id) {
    return id ? id->toString(QUuid::WithoutBraces).toUpper() : QString();
}

// Blanks of any kind, never a line break.
bool isBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

QString tunnelText(const ConnectorRequest& request) {
    if (!request.tunnel) return QString();
    const SSHTunnelPool::Config& t = *request.tunnel;
    return QStringList{t.host,          QString::number(t.port),
                       t.username,      t.usesKey ? QStringLiteral("true") : QStringLiteral("false"),
                       t.pinnedHostKey, uuidText(t.secretRef)}
        .join(QLatin1Char(':'));
}

}  // namespace

QString hostKey(const ConnectorRequest& request) {
    // Blanks of every kind first (the log's form trims only spaces and tabs), then the
    // connection log's server form with "|" before the port instead of ":".
    const QString host = request.fields.host.value_or(QString());
    qsizetype begin = 0, end = host.size();
    while (begin < end && isBlank(host[begin])) ++begin;
    while (end > begin && isBlank(host[end - 1])) --end;
    QString key = ConnectionLog::serverKey(host.mid(begin, end - begin), request.fields.port);
    key[key.lastIndexOf(QLatin1Char(':'))] = QLatin1Char('|');
    return key;
}

QString signature(const ConnectorRequest& request) {
    QString fields;
    try {
        // Sorted keys, so equal settings give equal text.
        fields = QString::fromStdString(nlohmann::json(request.fields.toJson()).dump());
    } catch (const nlohmann::json::exception&) {
        fields.clear();
    }
    return QStringList{storedForm(request.kind),
                       fields,
                       request.identity.value_or(QString()),
                       uuidText(request.credentialID),
                       tunnelText(request),
                       QString::number(request.timeoutSeconds)}
        .join(kUnit);
}

QString fuseKey(const ConnectorRequest& request) { return hostKey(request) + kUnit + signature(request); }

QString cooldownFailure(const ConnectorRequest& request, const QDateTime& now, double remaining) {
    return hostText(request) +
           QStringLiteral(" stopped answering a moment ago, so Orvel is not dialing it again yet. ") +
           QStringLiteral("Retry in ") + QString::number(qint64(std::round(remaining))) + QStringLiteral(" s (after ") +
           clock(after(now, remaining)) + QStringLiteral(").");
}

QString credentialHoldFailure(const ConnectorRequest& request, const QDateTime& now, double remaining) {
    return hostText(request) +
           QStringLiteral(" refused this credential a moment ago, so Orvel is not signing in with it again yet. ") +
           QStringLiteral("Retry after ") + clock(after(now, remaining)) +
           QStringLiteral(", or fix the credential first.");
}

QString credentialHoldNotice(const QDateTime& now, double holdLength) {
    return QStringLiteral("Orvel will not sign in with this credential on this server again until ") +
           clock(after(now, holdLength)) + QStringLiteral(" (") + QString::number(qint64(holdLength / 60)) +
           QStringLiteral(" min), because repeated failed sign-ins get this computer\u2019s address banned.");
}

QString hostPauseNotice(const QDateTime& now, double cooldown) {
    return QStringLiteral("Orvel will not open another connection to this host for ") +
           QString::number(qint64(std::round(cooldown))) + QStringLiteral(" s (until ") + clock(after(now, cooldown)) +
           QStringLiteral("). A host that stops answering on port 22 right after a burst of logins is usually rate "
                          "limiting; it normally lets you back in after a few minutes.");
}

ConnectionLog::Entry commonLine(const ConnectorRequest& request, const QDateTime& at, ConnectionLog::Event event) {
    ConnectionLog::Entry entry;
    entry.at = at;
    entry.event = ConnectionLog::eventName(event);
    entry.server = ConnectionLog::serverKey(request.fields.host.value_or(QString()), request.fields.port);
    if (!request.connectionName.isEmpty()) entry.connection = request.connectionName;
    entry.kind = request.kind == ConnectionKind::sftp ? QStringLiteral("sftp") : QStringLiteral("exec");
    ConnectionLog::setCaller(entry, ConnectionLog::taskCaller());
    return entry;
}

PoolAdmission::PoolAdmission(AdmissionConfig config, Clock clock, LogSink log)
    : config_(config),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      log_(log ? std::move(log) : LogSink([](const ConnectionLog::Entry& e) { ConnectionLog::append(e); })) {}

HostState& PoolAdmission::touch(const QString& key) {
    if (auto found = hosts_.find(key); found != hosts_.end()) {
        order_.splice(order_.begin(), order_, found.value());
        return order_.front().second;
    }
    order_.emplace_front(key, HostState{});
    hosts_.insert(key, order_.begin());
    while (hosts_.size() > qsizetype(std::max(1, config_.maxHosts))) {
        hosts_.remove(order_.back().first);
        order_.pop_back();
    }
    return order_.front().second;
}

std::optional<HostState> PoolAdmission::host(const QString& key) const {
    const auto found = hosts_.constFind(key);
    if (found == hosts_.constEnd()) return std::nullopt;
    return found.value()->second;
}

double PoolAdmission::reserveDialSlot(const QString& host) {
    const QDateTime now = clock_();
    HostState& state = touch(host);
    const QDateTime slot = state.nextDialAt.isValid() && state.nextDialAt > now ? state.nextDialAt : now;
    state.nextDialAt = after(slot, config_.minDialGap);
    return double(now.msecsTo(slot)) / 1000.0;
}

std::optional<double> PoolAdmission::cooldownRemaining(const QString& host) {
    const auto found = hosts_.constFind(host);
    if (found == hosts_.constEnd()) return std::nullopt;
    const double left = secondsUntil(clock_(), found.value()->second.cooldownUntil);
    if (left > 0) return left;
    return std::nullopt;
}

double PoolAdmission::startCooldown(const QString& host) {
    const QDateTime now = clock_();
    HostState& state = touch(host);
    const int n = state.failures;
    state.failures = n + 1;
    const double cooldown = std::min(config_.cooldownBase * std::pow(2.0, std::min(n, 60)), config_.cooldownMax);
    state.cooldownUntil = after(now, cooldown);
    return cooldown;
}

void PoolAdmission::noteSuccess(const QString& host) {
    HostState& state = touch(host);
    state.failures = 0;
    state.lastSuccess = clock_();
}

void PoolAdmission::log(const ConnectorRequest& request, ConnectionLog::Event event, std::optional<double> seconds,
                        std::optional<QString> error, std::optional<QString> detail) {
    ConnectionLog::Entry entry = commonLine(request, clock_(), event);
    if (seconds) entry.seconds = qint64(std::ceil(*seconds));
    entry.error = std::move(error);
    entry.detail = std::move(detail);
    log_(entry);
}

std::optional<AdmissionFailure> PoolAdmission::checkCooldown(const ConnectorRequest& request) {
    const std::optional<double> left = cooldownRemaining(hostKey(request));
    if (!left) return std::nullopt;
    log(request, ConnectionLog::Event::heldOff, *left, std::nullopt, QStringLiteral("cooldown"));
    return AdmissionFailure{cooldownFailure(request, clock_(), *left), QString::fromUtf16(cooldownHint), *left};
}

void PoolAdmission::pruneExpiredFuses(const QString& keep) {
    const QDateTime now = clock_();
    for (auto it = fuses_.begin(); it != fuses_.end();) {
        if (it.key() != keep && it->until <= now)
            it = fuses_.erase(it);
        else
            ++it;
    }
}

std::optional<Fuse> PoolAdmission::fuse(const ConnectorRequest& request) {
    const QString key = fuseKey(request);
    pruneExpiredFuses(key);
    const auto found = fuses_.constFind(key);
    if (found == fuses_.constEnd()) return std::nullopt;
    if (found->until <= clock_()) {
        fuses_.remove(key);
        log(request, ConnectionLog::Event::credentialHoldLifted, std::nullopt, std::nullopt, QStringLiteral("expired"));
        return std::nullopt;
    }
    return *found;
}

std::optional<AdmissionFailure> PoolAdmission::checkHold(const ConnectorRequest& request, const QString& digest) {
    const QString key = fuseKey(request);
    const auto found = fuses_.constFind(key);
    if (found == fuses_.constEnd()) return std::nullopt;
    const Fuse held = *found;
    // The clock is read again: the digest may have taken a while.
    const QDateTime now = clock_();
    const double left = secondsUntil(now, held.until);
    if (left > 0 && held.digest == digest) {
        log(request, ConnectionLog::Event::heldOff, left, std::nullopt, QStringLiteral("credential"));
        return AdmissionFailure{credentialHoldFailure(request, now, left), QString::fromUtf16(credentialHint), left};
    }
    fuses_.remove(key);
    log(request, ConnectionLog::Event::credentialHoldLifted, std::nullopt, std::nullopt,
        left > 0 ? QStringLiteral("credential changed") : QStringLiteral("expired"));
    return std::nullopt;
}

bool PoolAdmission::isRefusal(const QString& message, const std::optional<QString>& hint) const {
    return isAuthRefusal(message, hint);
}

PoolAdmission::Outcome PoolAdmission::failedLogin(const ConnectorRequest& request, const QString& message,
                                                  const std::optional<QString>& hint,
                                                  const std::function<QString()>& digest) {
    const QDateTime now = clock_();
    if (isAuthRefusal(message, hint)) {
        fuses_.insert(fuseKey(request), Fuse{digest ? digest() : QString(), after(now, config_.authFuse)});
        log(request, ConnectionLog::Event::credentialHold, config_.authFuse, message, std::nullopt);
        return {Verdict::credentialHeld,
                {message + QLatin1Char('\n') + credentialHoldNotice(now, config_.authFuse), hint, std::nullopt}};
    }
    const QString host = hostKey(request);
    bool pause = isStoppedAnswering(message, hint);
    if (!pause && isConnectionRefused(message, hint)) {
        const std::optional<HostState> state = this->host(host);
        pause = state && state->lastSuccess.isValid() &&
                state->lastSuccess.msecsTo(now) < qint64(config_.refusedMeansBlockedWithin * 1000);
    }
    if (pause) {
        const double cooldown = startCooldown(host);
        log(request, ConnectionLog::Event::cooldown, cooldown, message, std::nullopt);
        return {Verdict::cooldown, {message + QLatin1Char('\n') + hostPauseNotice(now, cooldown), hint, cooldown}};
    }
    return {Verdict::passedOn, {message, hint, std::nullopt}};
}

}  // namespace AutomationSessionPool
