#include "connect/ssh/AskedLogin.h"

#include "common/threads/MainThread.h"
#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"
#include "connect/engines/ConnectorRequest.h"
#include "connect/CoreCallExecutor.h"
#include "connect/LoginFailureText.h"
#include "telemetry/sessions/CallerContext.h"

#include <QHash>
#include <QMutex>
#include <QSemaphore>

#include <atomic>
#include <memory>

namespace AskedLogin {

namespace {

struct Remembered {
    QString user;
    QString password;
};

// Guards the maps; never held while waiting or while an alert shows.
struct State {
    QMutex lock;
    QHash<QUuid, Remembered> remembered;
    QHash<QUuid, std::shared_ptr<QSemaphore>> inFlight;
    QHash<QUuid, int> waiting;
};

State& state() {
    static State s;
    return s;
}

std::atomic<Presenter*> registeredPresenter{nullptr};
std::atomic<qint64> limitMs{180000};

// Up to this many threads waiting for one connection's alert are woken at once.
constexpr int wakeCount = 64;

int waitMs(std::chrono::milliseconds extra) { return int(alertLimit().count() + extra.count()); }

QString lastUserKey(const QUuid& id) { return QString::fromUtf16(lastUserKeyPrefix) + uuidText(id); }

std::optional<Remembered> rememberedLogin(const QUuid& id) {
    State& s = state();
    QMutexLocker locked(&s.lock);
    const auto it = s.remembered.constFind(id);
    if (it == s.remembered.constEnd()) return std::nullopt;
    return *it;
}

// Blanks are tabs and space separators; line breaks are neither, so they stay.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

}  // namespace

void setPresenter(Presenter* presenter) { registeredPresenter.store(presenter); }

std::chrono::milliseconds alertLimit() { return std::chrono::milliseconds(limitMs.load()); }
void setAlertLimit(std::chrono::milliseconds limit) { limitMs.store(limit.count()); }

QString displayName(const ConnectorRequest& request) {
    if (!request.connectionName.isEmpty()) return request.connectionName;
    if (request.fields.host) return *request.fields.host;
    return QStringLiteral("this connection");
}

QString automationRefusal(const QString& name) {
    return QStringLiteral("\u201C") + name +
           QStringLiteral("\u201D asks for a username and password each time it connects, and automation cannot "
                          "answer that. Ask the person to open it in Orvel, or to attach a saved credential to it.");
}

Outcome resolve(const ConnectorRequest& request) {
    const QString name = displayName(request);
    if (ConnectionLog::taskCaller()) return Outcome::unavailable(automationRefusal(name));
    if (CoreCallExecutor::onGuiThread()) return Outcome::unavailable(QString::fromUtf16(notHereText));
    // A connection never saved has no id to remember a login under.
    if (!request.connectionID) return prompt(request, name);

    const QUuid id = *request.connectionID;
    State& s = state();
    std::shared_ptr<QSemaphore> own;
    std::shared_ptr<QSemaphore> other;
    {
        QMutexLocker locked(&s.lock);
        if (const auto it = s.remembered.constFind(id); it != s.remembered.constEnd())
            return Outcome::login(it->user, it->password);
        if (const auto it = s.inFlight.constFind(id); it != s.inFlight.constEnd()) {
            other = *it;
            ++s.waiting[id];
        } else {
            own = std::make_shared<QSemaphore>(0);
            s.inFlight.insert(id, own);
        }
    }

    if (other) {
        // One alert per connection: wait for the thread that shows it, then read what it left.
        other->tryAcquire(1, waitMs(std::chrono::seconds(5)));
        {
            QMutexLocker locked(&s.lock);
            if (--s.waiting[id] <= 0) s.waiting.remove(id);
        }
        if (const auto login = rememberedLogin(id)) return Outcome::login(login->user, login->password);
        return Outcome::unavailable(QString::fromUtf16(cancelledText));
    }

    const Outcome outcome = prompt(request, name);
    if (outcome.isLogin()) {
        {
            QMutexLocker locked(&s.lock);
            s.remembered.insert(id, Remembered{outcome.user, outcome.password});
        }
        OrvelPreferences::shared().setString(outcome.user, lastUserKey(id), true);
    }
    {
        QMutexLocker locked(&s.lock);
        s.inFlight.remove(id);
    }
    own->release(wakeCount);
    return outcome;
}

int waitingFor(const QUuid& connectionID) {
    State& s = state();
    QMutexLocker locked(&s.lock);
    return s.waiting.value(connectionID);
}

QString place(const ConnectorRequest& request) {
    QString host = request.fields.host.value_or(QString());
    if (const qsizetype at = host.indexOf(u'@'); at >= 0) host = host.mid(at + 1);
    if (host.isEmpty()) return {};
    if (request.fields.port) host += u':' + QString::number(*request.fields.port);
    return host;
}

QString defaultUser(const ConnectorRequest& request) {
    if (request.connectionID) {
        const auto stored = OrvelPreferences::shared().readString(lastUserKey(*request.connectionID), true);
        if (stored && !stored->isEmpty()) return *stored;
    }
    const QString host = request.fields.host.value_or(QString());
    if (const qsizetype at = host.indexOf(u'@'); at >= 0) return host.left(at);
    return {};
}

Outcome prompt(const ConnectorRequest& request, const QString& name) {
    const Prompt shown{name, place(request), defaultUser(request)};
    auto done = std::make_shared<QSemaphore>(0);
    auto box = std::make_shared<std::optional<Outcome>>();
    const bool posted = MainThread::post([done, box, shown] {
        *box = presentAlert(shown);
        done->release();
    });
    if (!posted) return Outcome::unavailable(QString::fromUtf16(notHereText));
    if (!done->tryAcquire(1, waitMs(std::chrono::seconds(2))))
        return Outcome::unavailable(QString::fromUtf16(cancelledText));
    return box->value_or(Outcome::unavailable(QString::fromUtf16(cancelledText)));
}

Outcome presentAlert(const Prompt& prompt) {
    Presenter* presenter = registeredPresenter.load();
    if (!presenter) return Outcome::unavailable(QString::fromUtf16(notHereText));
    return presenter->presentAlert(prompt, alertLimit());
}

QString alertMessage(const Prompt& prompt) {
    return QStringLiteral("Sign in to \u201C") + prompt.name + QStringLiteral("\u201D");
}

QString alertInformative(const Prompt& prompt) {
    const QString sentence = QStringLiteral("Orvel keeps this login until it quits. It is not saved.");
    if (prompt.place.isEmpty()) return sentence;
    return prompt.place + u'\n' + sentence;
}

Outcome outcomeOfAlert(int response, const QString& userText, const QString& passwordText) {
    if (response != firstButtonResponse) return Outcome::unavailable(QString::fromUtf16(cancelledText));
    const QString user = trimmedBlanks(userText);
    if (user.isEmpty()) return Outcome::unavailable(QString::fromUtf16(noUserText));
    return Outcome::login(user, passwordText);
}

QString trimmedBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin))) ++begin;
    while (end > begin && isBlank(text.at(end - 1))) --end;
    return text.mid(begin, end - begin);
}

bool looksLikeRejectedLogin(const QString& message, const std::optional<QString>& hint) {
    if (AutomationSessionPool::isAuthRefusal(message, hint)) return true;
    // The blank only joins a hint: a message ending in "530" must not gain the "530 " phrase.
    const QString h = hint.value_or(QString());
    const QString joined = (h.isEmpty() ? message : message + u' ' + h).toLower();
    static const char* const phrases[] = {
        "password authentication failed",
        "access denied for user",
        "ora-01017",
        "invalid username/password",
        "authentication failed",
        "login incorrect",
        "530 ",
        "401 unauthorized",
        "status 401",
        "logon failure",
        "logon_failure",
        "sign-in was refused",
        "rejected the username or password",
        "check the username and password",
    };
    for (const char* phrase : phrases)
        if (joined.contains(QLatin1String(phrase))) return true;
    return false;
}

void forgetIfRejected(const std::optional<QUuid>& connectionID, const QString& message,
                      const std::optional<QString>& hint) {
    if (!connectionID || !looksLikeRejectedLogin(message, hint)) return;
    State& s = state();
    QMutexLocker locked(&s.lock);
    s.remembered.remove(*connectionID);
}

}  // namespace AskedLogin
