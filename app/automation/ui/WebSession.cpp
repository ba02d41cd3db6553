#include "automation/ui/WebSession.h"

#include "automation/PageScripts.h"
#include "automation/PrivateHost.h"
#include "automation/WebFilterProxy.h"
#include "common/DefaultsSuite.h"

#include <QAuthenticator>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWebEnginePage>

// Every request of the page, whatever its kind (sub-resources, fetch, XHR), on the engine's IO
// thread: literal private addresses are refused here; names go on to the proxy, which resolves.
class WebSessionInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    WebSessionInterceptor(std::shared_ptr<std::atomic_bool> strict, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), strict_(std::move(strict)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
        if (strict_->load() && PrivateHost::isPrivateHost(url.host())) info.block(true);
    }

private:
    std::shared_ptr<std::atomic_bool> strict_;
};

class WebSessionPage : public QWebEnginePage {
public:
    WebSessionPage(QWebEngineProfile* profile, WebSession* session) : QWebEnginePage(profile, session), session_(session) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        return session_->acceptNavigation(url);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        if (auto m = PageScripts::relayMessage(message)) session_->appendConsole(m->level, m->text);
    }
    void javaScriptAlert(const QUrl&, const QString& msg) override {
        session_->appendConsole(QStringLiteral("dialog"), QStringLiteral("alert: ") + msg);
    }
    bool javaScriptConfirm(const QUrl&, const QString& msg) override {
        session_->appendConsole(QStringLiteral("dialog"), QStringLiteral("confirm (answered OK): ") + msg);
        return true;
    }
    bool javaScriptPrompt(const QUrl&, const QString& msg, const QString&, QString*) override {
        session_->appendConsole(QStringLiteral("dialog"), QStringLiteral("prompt (cancelled): ") + msg);
        return false;
    }
    // No second page: the request's address is loaded in this one, through the same policy.
    QWebEnginePage* createWindow(WebWindowType) override {
        auto* throwaway = new QWebEnginePage(profile(), this);
        QPointer<WebSessionPage> self(this);
        connect(throwaway, &QWebEnginePage::urlChanged, this, [self, throwaway](const QUrl& url) {
            throwaway->deleteLater();
            if (!self || url.isEmpty()) return;
            self->load(url);
        });
        return throwaway;
    }

private:
    WebSession* session_;
};

namespace {
constexpr int kWebConsoleLimit = 300;
constexpr int kWebSnapshotChars = 40000;

WebSession::Outcome webFailure(WebSession::FailureKind kind, const QString& text) {
    return WebSession::Outcome{std::nullopt, WebSession::Failure{kind, text}};
}
}  // namespace

WebSession::WebSession(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), strict_(std::make_shared<std::atomic_bool>(true)) {
    if (!options_.allowsPrivateHostsSetting)
        options_.allowsPrivateHostsSetting = [] { return appGroupDefaults().boolValue(QStringLiteral("mcp.web.allowsPrivateHosts")); };
}

WebSession::~WebSession() {
    close();
    delete profile_;
}

void WebSession::appendConsole(const QString& level, const QString& text) {
    if (console_.size() >= kWebConsoleLimit) console_.erase(console_.begin(), console_.begin() + (console_.size() - kWebConsoleLimit + 1));
    console_.append({QDateTime::currentDateTimeUtc(), level, text});
}

QString WebSession::currentUrl() const {
    return page_ ? page_->url().toString(QUrl::FullyEncoded) : QString();
}

bool WebSession::privateHostsAllowed() const {
    return !currentNetworkDriven_ && !loadByNetwork_ && options_.allowsPrivateHostsSetting();
}

void WebSession::publishPolicy() {
    const bool allowed = privateHostsAllowed();
    strict_->store(!allowed);
    if (options_.proxy) options_.proxy->setPrivateHostsAllowed(allowed);
}

void WebSession::enqueue(bool networkDriven, Step step, Done done) {
    queue_.push_back({networkDriven, std::move(step), std::move(done)});
    if (!running_) runNext();
}

void WebSession::runNext() {
    if (queue_.empty()) {
        running_ = false;
        currentNetworkDriven_ = false;
        publishPolicy();
        return;
    }
    running_ = true;
    Queued q = std::move(queue_.front());
    queue_.pop_front();
    currentNetworkDriven_ = q.networkDriven;
    publishPolicy();
    QPointer<WebSession> self(this);
    q.step([self, done = std::move(q.done)](const Outcome& o) {
        if (done) done(o);
        if (self) QTimer::singleShot(0, self, [self] { if (self) self->runNext(); });
    });
}

void WebSession::makeWebView() {
    if (view_) return;
    if (!profile_) {
        profile_ = options_.persistent ? new QWebEngineProfile(options_.storageName) : new QWebEngineProfile();
        if (options_.persistent) profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
        interceptor_ = new WebSessionInterceptor(strict_, profile_);
        profile_->setUrlRequestInterceptor(interceptor_);
    }
    page_ = new WebSessionPage(profile_, this);
    PageScripts::install(page_->scripts());
    if (options_.proxy) {
        QPointer<WebFilterProxy> proxy(options_.proxy);
        connect(page_, &QWebEnginePage::proxyAuthenticationRequired, this,
                [proxy](const QUrl&, QAuthenticator* auth, const QString&) {
                    if (!proxy) return;
                    auth->setUser(proxy->user());
                    auth->setPassword(proxy->secret());
                });
    }
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        onLoading(static_cast<int>(info.status()), info.errorString());
    });
    view_ = new QWebEngineView();
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setPage(page_);
    view_->resize(1280, 720);
    view_->show();
}

bool WebSession::acceptNavigation(const QUrl& url) {
    if (url.isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (privateHostsAllowed() || url.host().isEmpty()) return true;
        if (PrivateHost::isPrivateHost(url.host())) {
            appendConsole(QStringLiteral("warn"), QStringLiteral("blocked navigation to private address ") + url.toString(QUrl::FullyEncoded));
            return false;
        }
        return true;
    }
    if (scheme == QLatin1String("about") || scheme == QLatin1String("blob") || scheme == QLatin1String("data")) return true;
    if (scheme.isEmpty()) return false;
    appendConsole(QStringLiteral("warn"), QStringLiteral("blocked navigation to ") + url.toString(QUrl::FullyEncoded));
    return false;
}

void WebSession::onLoading(int status, const QString& error) {
    switch (static_cast<QWebEngineLoadingInfo::LoadStatus>(status)) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        loading_ = true;
        if (currentNetworkDriven_) {
            loadByNetwork_ = true;
            publishPolicy();
        }
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        return;  // a cancelled load: ignored entirely
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        loading_ = false;
        loadByNetwork_ = false;
        publishPolicy();
        finishWaiters(Outcome{PageState{}, std::nullopt});
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        loading_ = false;
        loadByNetwork_ = false;
        publishPolicy();
        appendConsole(QStringLiteral("error"), QStringLiteral("navigation failed: ") + error);
        finishWaiters(webFailure(FailureKind::navigation, error));
        return;
    }
}

void WebSession::awaitNavigation(double seconds, Done done) {
    const QUuid id = QUuid::createUuid();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    const int whole = static_cast<int>(seconds);
    connect(timer, &QTimer::timeout, this, [this, id, whole] {
        auto it = waiters_.find(id);
        if (it == waiters_.end()) return;
        Done d = std::move(it->first);
        it->second->deleteLater();
        waiters_.erase(it);
        d(webFailure(FailureKind::timeout,
                     QStringLiteral("the page did not finish loading within %1 seconds").arg(whole)));
    });
    waiters_.insert(id, {std::move(done), timer});
    timer->start(static_cast<int>(seconds * 1000));
}

void WebSession::finishWaiters(const Outcome& outcome) {
    auto waiting = std::move(waiters_);
    waiters_.clear();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        it->second->stop();
        it->second->deleteLater();
        it->first(outcome);
    }
}

void WebSession::waitUntilQuiet(Done done) {
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 5000;
    QTimer::singleShot(100, this, [this, deadline, done = std::move(done)] { quietStep(deadline, done); });
}

void WebSession::quietStep(qint64 deadline, Done done) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (loading_) {
        if (now >= deadline) return done(Outcome{PageState{}, std::nullopt});
        const double left = std::max(0.1, (deadline - now) / 1000.0);
        awaitNavigation(left, [this, deadline, done](const Outcome&) { quietStep(deadline, done); });
        return;
    }
    call(QStringLiteral("return __orvel.quiet();"), nlohmann::ordered_json::object(),
         [this, deadline, done](std::optional<Failure> failure, const QVariantMap& result) {
             if (failure) return done(Outcome{std::nullopt, failure});
             if (result.value(QStringLiteral("readyState")).toString() == QLatin1String("complete") &&
                 result.value(QStringLiteral("sinceMutation")).toDouble() >= 500)
                 return done(Outcome{PageState{}, std::nullopt});
             if (QDateTime::currentMSecsSinceEpoch() >= deadline) return done(Outcome{PageState{}, std::nullopt});
             QTimer::singleShot(100, this, [this, deadline, done] { quietStep(deadline, done); });
         });
}

void WebSession::call(const QString& body, const nlohmann::ordered_json& args,
                      std::function<void(std::optional<Failure>, QVariantMap)> done) {
    makeWebView();
    const auto source = PageScripts::callSource(body, args);
    if (!source) return done(Failure{FailureKind::script, QStringLiteral("the page call could not be made")}, {});
    QPointer<WebSession> self(this);
    page_->runJavaScript(*source, PageScripts::helperWorldId, [self, done](const QVariant& value) {
        if (!self) return;
        if (value.typeId() != QMetaType::QVariantMap) {
            const QString type = value.isValid() ? QString::fromLatin1(value.typeName()) : QStringLiteral("nothing");
            return done(Failure{FailureKind::script, QStringLiteral("the page script returned ") + type +
                                                         QStringLiteral(" instead of an object")},
                        {});
        }
        const QVariantMap map = value.toMap();
        const QVariant error = map.value(QStringLiteral("error"));
        if (error.typeId() == QMetaType::QString) return done(Failure{FailureKind::action, error.toString()}, {});
        done(std::nullopt, map);
    });
}

void WebSession::readPage(Done done) {
    call(QStringLiteral("return __orvel.snapshot(maxChars);"), {{"maxChars", kWebSnapshotChars}},
         [this, done](std::optional<Failure> failure, const QVariantMap& r) {
             if (failure) return done(Outcome{std::nullopt, failure});
             PageState s;
             s.url = currentUrl();
             s.title = page_ ? page_->title() : QString();
             if (page_ && page_->url().isEmpty()) s.title.clear();
             s.snapshot = r.value(QStringLiteral("text")).toString();
             s.truncated = r.value(QStringLiteral("truncated")).toBool();
             s.refs = r.value(QStringLiteral("refs")).toInt();
             done(Outcome{s, std::nullopt});
         });
}

void WebSession::act(const QString& body, const nlohmann::ordered_json& args, Done done) {
    call(body, args, [this, done](std::optional<Failure> failure, const QVariantMap&) {
        if (failure) return done(Outcome{std::nullopt, failure});
        quietThenRead(done);
    });
}

void WebSession::quietThenRead(Done done) {
    waitUntilQuiet([this, done](const Outcome& q) {
        if (q.failure) return done(q);
        readPage(done);
    });
}

void WebSession::navigate(const QString& urlText, bool networkDriven, Done done) {
    enqueue(networkDriven, [this, urlText](Done finish) {
        const QUrl url(urlText);
        const QString scheme = url.scheme().toLower();
        if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
            return finish(webFailure(FailureKind::refused, QStringLiteral("only http and https URLs can be opened; got ") +
                                                               url.toString(QUrl::FullyEncoded)));
        if (!privateHostsAllowed() && PrivateHost::isPrivateHost(url.host()))
            return finish(webFailure(FailureKind::refused, PrivateHost::privateHostRefusal(url, currentNetworkDriven_)));
        makeWebView();
        page_->triggerAction(QWebEnginePage::Stop);
        page_->load(url);
        awaitNavigation(options_.loadTimeoutSeconds, [this, finish](const Outcome& loaded) {
            if (loaded.failure) return finish(loaded);
            quietThenRead(finish);
        });
    }, std::move(done));
}

void WebSession::snapshot(bool networkDriven, Done done) {
    enqueue(networkDriven, [this](Done finish) { readPage(finish); }, std::move(done));
}

void WebSession::click(const QString& ref, bool networkDriven, Done done) {
    enqueue(networkDriven, [this, ref](Done finish) {
        act(QStringLiteral("return __orvel.click(ref);"), {{"ref", ref.toStdString()}}, finish);
    }, std::move(done));
}

void WebSession::fill(const QString& ref, const QString& text, bool submit, bool networkDriven, Done done) {
    enqueue(networkDriven, [this, ref, text, submit](Done finish) {
        if (!submit)
            return act(QStringLiteral("return __orvel.fill(ref, text);"), {{"ref", ref.toStdString()}, {"text", text.toStdString()}}, finish);
        call(QStringLiteral("return __orvel.fill(ref, text);"), {{"ref", ref.toStdString()}, {"text", text.toStdString()}},
             [this, finish](std::optional<Failure> failure, const QVariantMap&) {
                 if (failure) return finish(Outcome{std::nullopt, failure});
                 act(QStringLiteral("return __orvel.press(key);"), {{"key", "Enter"}}, finish);
             });
    }, std::move(done));
}

void WebSession::press(const QString& key, bool networkDriven, Done done) {
    enqueue(networkDriven, [this, key](Done finish) {
        act(QStringLiteral("return __orvel.press(key);"), {{"key", key.toStdString()}}, finish);
    }, std::move(done));
}

void WebSession::select(const QString& ref, const QString& value, bool networkDriven, Done done) {
    enqueue(networkDriven, [this, ref, value](Done finish) {
        act(QStringLiteral("return __orvel.select(ref, value);"), {{"ref", ref.toStdString()}, {"value", value.toStdString()}}, finish);
    }, std::move(done));
}

void WebSession::back(bool networkDriven, Done done) {
    enqueue(networkDriven, [this](Done finish) {
        makeWebView();
        if (!page_->history()->canGoBack())
            return finish(webFailure(FailureKind::action, QStringLiteral("there is no page to go back to")));
        page_->triggerAction(QWebEnginePage::Back);
        awaitNavigation(options_.loadTimeoutSeconds, [this, finish](const Outcome& loaded) {
            if (loaded.failure) return finish(loaded);
            quietThenRead(finish);
        });
    }, std::move(done));
}

void WebSession::close() {
    if (!view_) return;
    page_->triggerAction(QWebEnginePage::Stop);
    page_->disconnect(this);
    finishWaiters(webFailure(FailureKind::navigation, QStringLiteral("the page was closed")));
    delete view_;
    view_ = nullptr;
    delete page_;
    page_ = nullptr;
    loading_ = false;
    loadByNetwork_ = false;
    publishPolicy();
}
