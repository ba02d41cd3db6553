/*
 * Holds the choices made in the welcome window, writes consent to the preferences and walks
 * through the steps. A setter returns early when nothing changes; otherwise it stores the value,
 * applies what depends on it and signals last, so a listener finds consent already written.
 * Leaving the e-mail step goes through submitEmail(), which settles consent before it sends an
 * event or the address. Step changes end in setStep(), which alone emits stepChanged().
 */
#include "shell/welcome/WelcomeState.h"

#include "common/DebugLog.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"
#include "shell/welcome/LeadCapture.h"
#include "telemetry/analytics/AnalyticsSeam.h"
#include "telemetry/analytics/AnalyticsService.h"

#include <QTextBoundaryFinder>

namespace {

// read() and the apply methods must use the same keys, or a saved choice would not come back the
// next time.
constexpr const char* crashKey = "crashReportingEnabled";
constexpr const char* analyticsKey = "analyticsEnabled";

// Counts what a reader sees as characters, not UTF-16 units: "e" followed by a combining accent
// has size 2 but counts as 1. Empty text gives 0.
qsizetype perceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype n = 0;
    while (finder.toNextBoundary() >= 0) ++n;
    return n;
}

}  // namespace

WelcomeState::WelcomeState(const Start& start, OrvelPreferences& preferences, AnalyticsService* analytics,
                           QObject* parent)
    : QObject(parent),
      sendCrashReports_(start.sendCrashReports),
      sendAnalytics_(start.sendAnalytics),
      // The level in force: a person who turned access off keeps it off unless they pick another.
      agentAccess_(start.agentAccess),
      preferences_(preferences),
      analytics_(analytics) {}

WelcomeState::Start WelcomeState::read(const OrvelPreferences& preferences, AgentAccess current) {
    return Start{preferences.readBool(QString::fromLatin1(crashKey), true),
                 preferences.readBool(QString::fromLatin1(analyticsKey), true), current};
}

// A box the person changed holds from that moment, whichever way the window is then left.
void WelcomeState::setSendCrashReports(bool on) {
    if (sendCrashReports_ == on) return;
    // Stored before it is applied, because applyCrashConsent() writes the member and takes no
    // argument.
    sendCrashReports_ = on;
    applyCrashConsent();
    Q_EMIT sendCrashReportsChanged();
}

void WelcomeState::setSendAnalytics(bool on) {
    if (sendAnalytics_ == on) return;
    sendAnalytics_ = on;
    applyAnalyticsConsent();
    Q_EMIT sendAnalyticsChanged();
}

void WelcomeState::send(const QString& event, const AnalyticsParameters& parameters) const {
    if (sendAnalytics_) AnalyticsSeam::shared()->send(event, parameters);
}

void WelcomeState::setAgentAccess(AgentAccess level) {
    if (agentAccess_ == level) return;
    agentAccess_ = level;
    Q_EMIT agentAccessChanged();
}

void WelcomeState::setEmail(const QString& text) {
    if (email_ == text) return;
    email_ = text;
    Q_EMIT emailChanged();
}

int WelcomeState::stepPosition() const {
    const qsizetype at = steps_.indexOf(step_);
    return at < 0 ? 1 : int(at) + 1;
}

QString WelcomeState::stepCaption() const {
    return QStringLiteral("Step %1 / %2")
        .arg(stepPosition(), 2, 10, QLatin1Char('0'))
        .arg(steps_.size(), 2, 10, QLatin1Char('0'));
}

bool WelcomeState::isValidEmail(const QString& text) {
    const QString address = text.trimmed();
    if (address.contains(u' ') || perceivedLength(address) < 5) return false;
    const QStringList parts = address.split(u'@');
    if (parts.size() != 2 || parts[0].isEmpty()) return false;
    const QString& domain = parts[1];
    if (!domain.contains(u'.')) return false;
    if (domain.startsWith(u'.') || domain.endsWith(u'.')) return false;
    if (domain.contains(QLatin1String(".."))) return false;
    return perceivedLength(domain.split(u'.').last()) > 1;
}

// The exact opposite of emailIsAcceptable(); a change to one needs the same change in the other.
bool WelcomeState::showsEmailError() const {
    const QString address = email_.trimmed();
    return !address.isEmpty() && !isValidEmail(address);
}

bool WelcomeState::emailIsAcceptable() const {
    const QString address = email_.trimmed();
    return address.isEmpty() || isValidEmail(address);
}

void WelcomeState::applyConsent() {
    applyCrashConsent();
    applyAnalyticsConsent();
}

void WelcomeState::applyCrashConsent() {
    // The crash reporter reads its key at launch: the choice takes effect at the next one.
    preferences_.defaults().setBool(QString::fromLatin1(crashKey), sendCrashReports_);
}

void WelcomeState::applyAnalyticsConsent() {
    // Compares with the stored preference, not with an earlier member value, so a repeat call does
    // nothing. Turning analytics off writes false and stops the service; submitEmail() then finds
    // false on both sides and returns here.
    if (preferences_.readBool(QString::fromLatin1(analyticsKey), true) == sendAnalytics_) return;
    preferences_.defaults().setBool(QString::fromLatin1(analyticsKey), sendAnalytics_);
    if (!analytics_) return;
    if (!sendAnalytics_)
        analytics_->stopAppAnalytics();
    else if (!analytics_->appStarted())
        analytics_->startAppAnalytics();
}

// An address that was already sent, or one the rule rejects, matches neither branch: nothing is
// posted and just the step moves.
void WelcomeState::submitEmail() {
    applyConsent();
    const QString address = email_.trimmed();
    if (address.isEmpty()) {
        send(QStringLiteral("WelcomeEmailSkipped"));
    } else if (isValidEmail(address) && !didSubmitEmail_) {
        const QString lower = address.toLower();
        submittedEmail_ = lower;
        // Set before the signals and the post, so a slot that calls submitEmail() again cannot
        // post a second time.
        didSubmitEmail_ = true;
        Q_EMIT submittedEmailChanged();
        Q_EMIT didSubmitEmailChanged();
        LeadCapture::submitLeadEmail(lower);
        // The address itself never goes into an event.
        send(QStringLiteral("WelcomeEmailSubmitted"));
    }
    moveStep(1);
}

void WelcomeState::setStep(int step) {
    if (step_ == step) return;
    step_ = step;
    Q_EMIT stepChanged();
}

// A step missing from the list counts as the first. A move past either end is ignored, not
// clamped: from step 5 an offset of 1 gives index 5, which is outside the five entries, so nothing
// changes.
void WelcomeState::moveStep(int offset) {
    qsizetype at = steps_.indexOf(step_);
    if (at < 0) at = 0;
    const qsizetype to = at + offset;
    if (to >= 0 && to < steps_.size()) setStep(steps_[to]);
}

void WelcomeState::goToStep(int step) {
    if (steps_.contains(step)) setStep(step);
}

#include "moc_WelcomeState.cpp"
