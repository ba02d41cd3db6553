#pragma once

#include "telemetry/analytics/AnalyticsSeam.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class AnalyticsService;
class OrvelPreferences;

// The model behind the welcome window: the step on screen, the two consent choices, the chosen
// level of external agent access and the optional e-mail address with whether it was sent. One
// per opened welcome window. GUI thread.
class WelcomeState : public QObject {
    Q_OBJECT
public:
    // The levels of external agent access, as the automation layer names them.
    enum class AgentAccess { always, whileOpen, never };

    struct Start {
        bool sendCrashReports = true;
        bool sendAnalytics = true;
        AgentAccess agentAccess = AgentAccess::never;
    };

    // The consent as the preferences hold it locally (both default to on), with the level in force.
    static Start read(const OrvelPreferences& preferences, AgentAccess current);

    // `preferences` takes each consent choice as soon as it is made (and both again when step 2 is
    // left); `analytics` is switched with it (none: no analytics to switch).
    WelcomeState(const Start& start, OrvelPreferences& preferences, AnalyticsService* analytics,
                 QObject* parent = nullptr);

    int step() const { return step_; }
    const QList<int>& steps() const { return steps_; }
    bool sendCrashReports() const { return sendCrashReports_; }
    bool sendAnalytics() const { return sendAnalytics_; }
    AgentAccess agentAccess() const { return agentAccess_; }
    QString email() const { return email_; }
    std::optional<QString> submittedEmail() const { return submittedEmail_; }
    bool didSubmitEmail() const { return didSubmitEmail_; }

    void setSendCrashReports(bool on);
    void setSendAnalytics(bool on);
    void setAgentAccess(AgentAccess level);
    void setEmail(const QString& text);

    // The window's events go through here: none once the person turned analytics off.
    void send(const QString& event, const AnalyticsParameters& parameters = {}) const;

    // "Step 01 / 05".
    QString stepCaption() const;
    // The step's 1-based place in steps (1 when it is not there); the bottom bar's dots use it.
    int stepPosition() const;
    // A typed address the rule rejects (blank counts as none).
    bool showsEmailError() const;
    // Blank or an address: step 2 may be left.
    bool emailIsAcceptable() const;
    static bool isValidEmail(const QString& text);

    // Step 2's action: the consent first, then the address (once per window), then the next step.
    void submitEmail();
    void moveStep(int offset);
    void goToStep(int step);

Q_SIGNALS:
    void stepChanged();
    void sendCrashReportsChanged();
    void sendAnalyticsChanged();
    void agentAccessChanged();
    void emailChanged();
    void submittedEmailChanged();
    void didSubmitEmailChanged();

private:
    void applyConsent();
    void applyCrashConsent();
    void applyAnalyticsConsent();
    void setStep(int step);

    const QList<int> steps_{1, 2, 3, 4, 5};
    int step_ = 1;
    bool sendCrashReports_ = true;
    bool sendAnalytics_ = true;
    AgentAccess agentAccess_ = AgentAccess::never;
    QString email_;
    std::optional<QString> submittedEmail_;
    bool didSubmitEmail_ = false;
    OrvelPreferences& preferences_;
    AnalyticsService* analytics_ = nullptr;
};
