/*
 * Drives one hidden browser page for many callers, one operation at a time. An operation is queued
 * as a step; runNext() takes the front one, notes whether the network drives it, publishes the
 * address policy, and moves on after the step has reported its outcome. A typical step starts a
 * load or runs a page script, waits for the engine's load signals through waiters_, polls until
 * the page is quiet, and ends by reading a snapshot. The profile and the view are made on first
 * need, and can be torn down and made again. The policy is shared with the request interceptor and
 * the proxy, so it is republished whenever the driver or the load changes.
 */
#include "automation/ui/WebSession.h"

#include "automation/web/PageScripts.h"
#include "automation/web/WebEngineFlags.h"
#include "automation/web/PrivateHost.h"
#include "automation/web/WebFilterProxy.h"
#include "common/prefs/DefaultsSuite.h"
#include "common/Paths.h"

#include <libpsl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHostAddress>
#include <QLibraryInfo>
#include <QPromise>
#include <QThreadPool>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#include <QWebEnginePage>

#include <utility>

// Every request of the page, whatever its kind (sub-resources, fetch, XHR), on the engine's IO
// thread: literal private addresses are refused here; names go on to the proxy, which resolves.
class WebSessionInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    // The flag is shared, not borrowed: the engine's thread may read it while the session's thread
    // stores a new value, hence the atomic.
    WebSessionInterceptor(std::shared_ptr<std::atomic_bool> strict, QObject* parent)
        : QWebEngineUrlRequestInterceptor(parent), strict_(std::move(strict)) {}
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme().toLower();
        // Other schemes pass through here; page navigations to them are judged in
        // WebSession::acceptNavigation().
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
        if (strict_->load() && PrivateHost::isPrivateHost(url.host())) info.block(true);
    }

private:
    std::shared_ptr<std::atomic_bool> strict_;
};

// Passes the engine's callbacks on to the session. Script dialogs are answered at once and noted
// in the console, since nobody can see or close one on a hidden page.
class WebSessionPage : public QWebEnginePage {
public:
    WebSessionPage(QWebEngineProfile* profile, WebSession* session)
        : QWebEnginePage(profile, session), session_(session) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        return session_->acceptNavigation(url, isMainFrame);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        // Messages that relayMessage() does not recognise are dropped, so they take no room in the
        // console.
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
    // No second page: a stand-in catches the address the new window was asked to open, which
    // the one page then loads through the same policy; the stand-in itself never loads it.
    QWebEnginePage* createWindow(WebWindowType) override;

private:
    WebSession* session_;
};

class WebWindowCatcher : public QWebEnginePage {
public:
    WebWindowCatcher(QWebEngineProfile* profile, WebSession* session)
        : QWebEnginePage(profile, session), session_(session) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        // Empty addresses and sub-frames are passed over, so the catcher keeps waiting for the
        // first real address of the new window.
        if (isMainFrame && !caught_ && !url.isEmpty()) {
            caught_ = true;
            QPointer<WebSession> session(session_);
            // The load starts on the next turn of the event loop, outside the engine's own
            // navigation callback. deleteLater() also leaves this object alive for a while, which
            // is why caught_ must stop a second address from being opened.
            QTimer::singleShot(0, session_, [session, url] {
                if (session) session->openFromNewWindow(url);
            });
            deleteLater();
        }
        return false;
    }

private:
    WebSession* session_;
    bool caught_ = false;
};

QWebEnginePage* WebSessionPage::createWindow(WebWindowType) { return new WebWindowCatcher(profile(), session_); }

namespace {
constexpr int kWebConsoleLimit = 300;
constexpr int kWebSnapshotChars = 40000;
constexpr int kNewWindowLoadMs = 60000;
// Cookies of a profile arrive one by one after it starts; the count waits for them to pause.
constexpr int kCookieSettleMs = 300;

// The site a cookie belongs to: its registrable domain (the public suffix and one label more),
// or the host itself for an address or a host that is a public suffix.
QString registrableDomain(const QString& host) {
    // A cookie domain may begin with a dot. ".Shop.Example.co.uk" becomes "shop.example.co.uk"
    // and, with "co.uk" as the public suffix, ends as "example.co.uk".
    QString h = host.startsWith(QLatin1Char('.')) ? host.mid(1) : host;
    h = h.toLower();
    if (h.startsWith(QLatin1Char('[')) || !QHostAddress(h).isNull()) return h;
    // The suffix list is loaded once and kept for the life of the process; the library's built-in
    // copy serves when no newer one can be loaded. With neither, each full host counts as its own
    // site.
    static const psl_ctx_t* psl = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    if (!psl) return h;
    const QByteArray utf8 = h.toUtf8();
    const char* domain = psl_registrable_domain(psl, utf8.constData());
    return domain ? QString::fromUtf8(domain) : h;
}

WebSession::Outcome webFailure(WebSession::FailureKind kind, const QString& text) {
    return WebSession::Outcome{std::nullopt, WebSession::Failure{kind, text}};
}

// Why the engine cannot start here, if it cannot: the engine itself ends the process when its
// helper program is missing, so that is looked for first.
std::optional<QString> engineStartProblem() {
    QString helper = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (helper.isEmpty())
        helper = QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
    const QFileInfo info(helper);
    if (!info.isFile() || !info.isExecutable())
        return QStringLiteral("the web engine cannot start: its helper program %1 is missing").arg(helper);
    return std::nullopt;
}

// The sites of a stored profile's cookie file, read while the engine is not running (so that
// counting them never starts it); 0 when there is no readable file.
int storedCookieSiteCount(const QString& storage) {
    // One set serves both possible places of the cookie file, so a site found in both is counted
    // once.
    QSet<QString> sites;
    for (const QString& name : {QStringLiteral("/Cookies"), QStringLiteral("/Network/Cookies")}) {
        const QString path = storage + name;
        const QFileInfo info(path);
        // Links are skipped here, and SQLITE_OPEN_NOFOLLOW refuses one that appears between this
        // check and the open.
        if (info.isSymLink() || !info.isFile()) continue;
        sqlite3* db = nullptr;
        // Encoding turns a "?" or "#" inside the path into an escape, so the appended mode=ro is
        // the only query SQLite sees.
        const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() + "?mode=ro";
        if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt* rows = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT host_key FROM cookies", -1, &rows, nullptr) == SQLITE_OK) {
                while (sqlite3_step(rows) == SQLITE_ROW) {
                    const auto* host = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
                    if (host) sites.insert(registrableDomain(QString::fromUtf8(host)));
                }
            }
            // Finalizing a null statement is harmless, so this also serves a failed prepare. The
            // close below stands outside the check because SQLite usually hands back a handle even
            // when opening fails.
            sqlite3_finalize(rows);
        }
        sqlite3_close(db);
    }
    return static_cast<int>(sites.size());
}
}  // namespace

// The flag starts as strict, so private addresses are refused until a policy that allows them is
// published.
WebSession::WebSession(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), strict_(std::make_shared<std::atomic_bool>(true)) {
    if (!options_.allowsPrivateHostsSetting)
        options_.allowsPrivateHostsSetting = [] {
            // The setting is read anew whenever the policy is worked out, so a change takes effect
            // without making the session again.
            return appGroupDefaults().boolValue(QStringLiteral("mcp.web.allowsPrivateHosts"));
        };
    cookieSettle_ = new QTimer(this);
    cookieSettle_->setSingleShot(true);
    // trackCookie() restarts this timer with each cookie while the store is loading, so a timeout
    // means that none came for the whole settle time. Counts that were waiting are answered then.
    connect(cookieSettle_, &QTimer::timeout, this, [this] {
        cookiesLoaded_ = true;
        answerCounts();
    });
}

WebSession::~WebSession() {
    // Callers still in the queue are told, so that no endpoint waits on a page that is gone.
    auto queued = std::move(queue_);
    // The queue is emptied before close() runs callbacks, so none of them can find old steps in
    // it. A moved-from container has no promised content, hence the explicit clear.
    queue_.clear();
    close();
    for (const Queued& q : queued)
        if (q.done) q.done(webFailure(FailureKind::navigation, QStringLiteral("the page was closed")));
    // Count requests still waiting get the number of sites seen so far, rather than no answer.
    answerCounts();
    // The profile goes last, because Qt requires a page to be deleted before the profile it uses;
    // close() has deleted the page by now.
    delete profile_;
}

void WebSession::appendConsole(const QString& level, const QString& text) {
    // Makes room for one entry by dropping the oldest: at 300 entries it erases 300 - 300 + 1 = 1,
    // and the append brings the list back to 300.
    if (console_.size() >= kWebConsoleLimit)
        console_.erase(console_.begin(), console_.begin() + (console_.size() - kWebConsoleLimit + 1));
    console_.append({QDateTime::currentDateTimeUtc(), level, text});
}

QString WebSession::currentUrl() const { return page_ ? page_->url().toString(QUrl::FullyEncoded) : QString(); }

// Private hosts need three things at once: the running step is not driven from the network, no
// load begun by such a step is still going, and the setting allows them. The second matters when a
// step has ended but its load has not.
bool WebSession::privateHostsAllowed() const {
    return !currentNetworkDriven_ && !loadByNetwork_ && options_.allowsPrivateHostsSetting();
}

// Copies the current answer to the two places that cannot ask for it: the interceptor's flag and
// the proxy. Call it after changing anything privateHostsAllowed() reads. With proxyFollowsPolicy
// off, the proxy keeps its own setting.
void WebSession::publishPolicy() {
    const bool allowed = privateHostsAllowed();
    strict_->store(!allowed);
    if (options_.proxy && options_.proxyFollowsPolicy) options_.proxy->setPrivateHostsAllowed(allowed);
}

void WebSession::enqueue(bool networkDriven, Step step, Done done) {
    queue_.push_back({networkDriven, std::move(step), std::move(done)});
    // running_ stays true in the gap between two steps, so a call arriving there joins the queue
    // instead of starting beside the next step.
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
    // Published before the step begins, so that its first request is already judged by the rules
    // for its own driver.
    publishPolicy();
    QPointer<WebSession> self(this);
    // A step must call its callback once when it ends; the next step is scheduled from there, so
    // one that stayed silent would hold up the whole queue.
    q.step([self, done = std::move(q.done)](const Outcome& o) {
        std::vector<Done> joined;
        if (self) {
            // The joined callers are taken out and navigateLoading_ is cleared before anyone is
            // told. A callback that calls navigate() at once is therefore queued, not attached to
            // the step that has just ended.
            joined.swap(self->joined_);
            self->navigateLoading_ = false;
        }
        if (done) done(o);
        for (const Done& d : joined) d(o);
        // The callbacks may have destroyed the session, so it is checked again. Going through the
        // event loop also keeps steps that finish immediately from nesting ever deeper on the
        // stack.
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self) self->runNext();
            });
    });
}

// Makes the profile once; later calls return at once. On false, engineProblem_ holds the text that
// callers pass on as their failure.
bool WebSession::makeProfile() {
    if (profile_) return true;
    if (const auto problem = engineStartProblem()) {
        engineProblem_ = *problem;
        return false;
    }
    WebEngineFlags::disableSandboxForRoot();
    if (options_.persistent) {
        // A profile with a storage name can keep its data on disk; the nameless one in the other
        // branch is off the record and keeps everything in memory.
        profile_ = new QWebEngineProfile(options_.storageName);
        const QString data = OrvelPaths::applicationSupport() + QStringLiteral("/WebData/") + options_.storageName;
        const QString cache = OrvelPaths::caches() + QStringLiteral("/WebData/") + options_.storageName;
        OrvelPaths::ensurePrivateDir(data);
        OrvelPaths::ensurePrivateDir(cache);
        profile_->setPersistentStoragePath(data);
        profile_->setCachePath(cache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    } else {
        profile_ = new QWebEngineProfile();
    }
    // The profile is the interceptor's parent, so deleting the profile deletes it too, and
    // interceptor_ must then be reset.
    interceptor_ = new WebSessionInterceptor(strict_, profile_);
    profile_->setUrlRequestInterceptor(interceptor_);
    QWebEngineCookieStore* cookies = profile_->cookieStore();
    // Connected before loadAllCookies(), so that no stored cookie is announced before there is
    // someone to record it.
    connect(cookies, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& c) { trackCookie(c, true); });
    connect(cookies, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& c) { trackCookie(c, false); });
    cookiesLoaded_ = false;
    // Started here as well as in trackCookie(): an empty store announces no cookie, and this start
    // is then what ends the wait.
    cookieSettle_->start(kCookieSettleMs);
    cookies->loadAllCookies();
    return true;
}

void WebSession::trackCookie(const QNetworkCookie& cookie, bool added) {
    // Name, domain and path together identify a cookie, so a changed value replaces its entry
    // instead of adding another, and a removal finds the right one.
    const QByteArray key = cookie.name() + '\n' + cookie.domain().toUtf8() + '\n' + cookie.path().toUtf8();
    if (added)
        cookies_.insert(key, cookie.domain());
    else
        cookies_.remove(key);
    // Each arrival during loading puts the answer off again: with cookies at 0, 100 and 250 ms,
    // counts are answered at about 550 ms.
    if (!cookiesLoaded_) cookieSettle_->start(kCookieSettleMs);
}

void WebSession::answerCounts() {
    if (pendingCounts_.empty()) return;
    QSet<QString> sites;
    for (const QString& domain : std::as_const(cookies_)) sites.insert(registrableDomain(domain));
    const int count = static_cast<int>(sites.size());
    // The list is moved out first, so a callback that asks for another count adds to a fresh list
    // and does not disturb this loop.
    auto pending = std::move(pendingCounts_);
    pendingCounts_.clear();
    for (const auto& done : pending) done(count);
}

QString WebSession::storagePath() const {
    return OrvelPaths::applicationSupport() + QStringLiteral("/WebData/") + options_.storageName;
}

// Answers from the live cookie list when a profile exists, with 0 for a store that is not
// persistent, and otherwise from the file on disk. None of the three paths calls done before this
// method returns.
void WebSession::storedDataRecordCount(std::function<void(int)> done) {
    if (profile_) {
        pendingCounts_.push_back(std::move(done));
        // If the cookies are still arriving, nothing is scheduled here; the settle timer will
        // answer.
        if (cookiesLoaded_) QTimer::singleShot(0, this, [this] { answerCounts(); });
        return;
    }
    // The engine is not running: the settings pane must not start it, so the stored file is read.
    if (!options_.persistent) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(0); });
        return;
    }
    auto promise = std::make_shared<QPromise<int>>();
    QFuture<int> counted = promise->future();
    // Using this object as context brings the answer back to its own thread, and drops it if the
    // session is gone by then.
    counted.then(this, [done = std::move(done)](int count) { done(count); });
    promise->start();
    // The worker gets its own share of the promise and a copy of the path, and does not touch the
    // session, which may be destroyed while the file is read.
    QThreadPool::globalInstance()->start([promise, storage = storagePath()] {
        promise->addResult(storedCookieSiteCount(storage));
        promise->finish();
    });
}

void WebSession::clearStoredData(std::function<void()> done) {
    close();
    // Waiting counts are answered while cookies_ still holds its entries; after the clear below
    // they would have nothing to count.
    answerCounts();
    QString data;
    QString cache;
    if (profile_) {
        // The engine is asked to forget its data before the profile goes. The folders of a
        // persistent store are removed afterwards as well.
        profile_->cookieStore()->deleteAllCookies();
        profile_->clearHttpCache();
        profile_->clearAllVisitedLinks();
        if (options_.persistent) {
            // The paths are copied now, because the profile that knows them is deleted just below.
            data = profile_->persistentStoragePath();
            cache = profile_->cachePath();
        }
        delete profile_;
        profile_ = nullptr;
        interceptor_ = nullptr;
    } else if (options_.persistent) {
        data = storagePath();
        cache = OrvelPaths::caches() + QStringLiteral("/WebData/") + options_.storageName;
    }
    cookies_.clear();
    cookiesLoaded_ = false;
    // A timeout left over from the old profile would set cookiesLoaded_ before the next profile
    // had delivered its cookies.
    cookieSettle_->stop();
    // The engine lets go of the profile's files as the event loop turns; then they go.
    QTimer::singleShot(0, this, [data, cache, done = std::move(done)] {
        for (const QString& folder : {data, cache}) {
            // A store that is not persistent leaves both paths empty. The check is essential: QDir
            // takes an empty path as the current directory, which would then be removed.
            if (folder.isEmpty()) continue;
            // A link planted in the folder's place goes, never what it points at.
            if (QFileInfo(folder).isSymLink())
                QFile::remove(folder);
            else
                QDir(folder).removeRecursively();
        }
        if (done) done();
    });
}

// The view is made last, so a non-null view_ means that page and profile exist too. On false,
// engineProblem_ says why.
bool WebSession::makeWebView() {
    if (view_) return true;
    if (!makeProfile()) return false;
    page_ = new WebSessionPage(profile_, this);
    // Installed before any load, so that the first page has the helper scripts too.
    PageScripts::install(page_->scripts());
    if (options_.proxy) {
        // The proxy asks for a login, and the engine passes that request on as a signal. The
        // guarded pointer covers a proxy that is deleted before the page; the request then goes
        // unanswered.
        QPointer<WebFilterProxy> proxy(options_.proxy);
        connect(page_, &QWebEnginePage::proxyAuthenticationRequired, this,
                [proxy](const QUrl&, QAuthenticator* auth, const QString&) {
                    if (!proxy) return;
                    auth->setUser(proxy->user());
                    auth->setPassword(proxy->secret());
                });
    }
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        // The engine's own cancellation of a load (net::ERR_ABORTED).
        const bool aborted = info.errorCode() == -3;
        onLoading(static_cast<int>(info.status()), loadFailureText(info.url(), info.errorString()), aborted);
    });
    view_ = new QWebEngineView();
    // The view counts as shown, so the page is laid out and runs as a visible one would, yet no
    // window appears. The size set below is the viewport that pages are laid out for.
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    view_->setPage(page_);
    view_->resize(1280, 720);
    view_->show();
    return true;
}

QString WebSession::loadFailureText(const QUrl& url, const QString& engineText) const {
    // The proxy knows why it could not connect; the engine's own text may be a piece of its
    // error page's markup, which is no message.
    if (options_.proxy)
        if (const std::optional<QString> why = options_.proxy->failureFor(url.host())) return *why;
    // Text with markup and blank text both fall through to the plain sentence that names the
    // address.
    if (!engineText.contains(QLatin1Char('<')) && !engineText.trimmed().isEmpty()) return engineText;
    return QStringLiteral("the page at %1 could not be loaded").arg(url.toString(QUrl::FullyEncoded));
}

bool WebSession::acceptNavigation(const QUrl& url, bool mainFrame) {
    if (url.isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    QString blocked;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (privateHostsAllowed() || url.host().isEmpty()) return true;
        if (!PrivateHost::isPrivateHost(url.host())) return true;
        blocked = QStringLiteral("blocked navigation to private address ") + url.toString(QUrl::FullyEncoded);
    } else if (scheme == QLatin1String("about") || scheme == QLatin1String("blob") || scheme == QLatin1String("data")) {
        return true;
    } else if (scheme.isEmpty()) {
        return false;
    } else {
        blocked = QStringLiteral("blocked navigation to ") + url.toString(QUrl::FullyEncoded);
    }
    appendConsole(QStringLiteral("warn"), blocked);
    // The engine reports the refused load as stopped, which alone would leave its waiters
    // waiting for the time-out.
    if (mainFrame) blockedMainFrame_ = blocked;
    return false;
}

// Turns the engine's load states into the session's own flags and into answers for the waiters. In
// both endings the flags are reset and the policy published before any waiter is told, since a
// waiter may go on to the next piece of work at once.
void WebSession::onLoading(int status, const QString& error, bool aborted) {
    auto fail = [this](const QString& description) {
        loading_ = false;
        loadByNetwork_ = false;
        publishPolicy();
        appendConsole(QStringLiteral("error"), QStringLiteral("navigation failed: ") + description);
        finishWaiters(webFailure(FailureKind::navigation, description));
    };
    const auto kind = static_cast<QWebEngineLoadingInfo::LoadStatus>(status);
    switch (kind) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        loading_ = true;
        // Numbers the loads by their starts, so that later code can tell whether the load it knew
        // of is still the latest.
        ++loadGeneration_;
        if (currentNetworkDriven_) {
            // Marks the load itself as network-driven, so the strict policy holds until the load
            // ends, even if its step ends sooner.
            loadByNetwork_ = true;
            publishPolicy();
        }
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (kind == QWebEngineLoadingInfo::LoadFailedStatus && !aborted) return fail(error);
        // A cancelled load is ignored entirely, unless it was the policy that refused it.
        if (!blockedMainFrame_.isEmpty()) {
            // Taken and emptied in one go, so a refusal is reported once and not blamed on a later
            // load.
            const QString blocked = std::exchange(blockedMainFrame_, QString());
            return fail(blocked);
        }
        // startLoad() stops the old load before it begins a new one. Failing the waiters here
        // would end the wait for the new load because the old one was cancelled.
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        loading_ = false;
        loadByNetwork_ = false;
        publishPolicy();
        // The empty state only says that the load succeeded; readPage() fills in the content
        // later.
        finishWaiters(Outcome{PageState{}, std::nullopt});
        return;
    }
}

// Registers a callback for the end of the current load, with a timer of its own. The load's end or
// the timer comes first, and whichever does removes the entry before calling, so the callback is
// answered once.
void WebSession::awaitNavigation(double seconds, Done done) {
    const QUuid id = QUuid::createUuid();
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // The message names whole seconds, while the timer keeps the fraction: 2.7 waits 2700 ms and
    // reports 2 seconds.
    const int whole = static_cast<int>(seconds);
    connect(timer, &QTimer::timeout, this, [this, id, whole] {
        auto it = waiters_.find(id);
        if (it == waiters_.end()) return;
        // Moved out before the entry is erased, which would destroy the callback. It is called
        // last, as it may register new waiters.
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
    // The callbacks often wait again. Working on a moved-out copy keeps those new waiters out of
    // this loop, so they are not answered with the outcome of the old load.
    auto waiting = std::move(waiters_);
    waiters_.clear();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        it->second->stop();
        it->second->deleteLater();
        it->first(outcome);
    }
}

// Waits after a load or an action until the page has settled, within two limits: 5 seconds for a
// page that keeps changing, and the full load time-out for a load that the action set off. With a
// time-out of 30 seconds these are now + 5000 and now + 30000 ms.
void WebSession::waitUntilQuiet(Done done) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 deadline = now + 5000;
    // A load the action started gets the whole load time-out, as a navigation does: on a busy
    // machine even a small page can take longer than the wait for quiet.
    const qint64 loadDeadline = now + qint64(options_.loadTimeoutSeconds) * 1000;
    quietFromGeneration_ = loadGeneration_;
    // The first look comes after 100 ms, which gives the action time to start a load or change the
    // page.
    QTimer::singleShot(
        100, this, [this, deadline, loadDeadline, done = std::move(done)] { quietStep(deadline, loadDeadline, done); });
}

// One round of the polling; it calls itself through timers or waiters until the page is quiet or a
// limit has passed. Running out of time is not a failure: the page is then read as it stands. A
// load that took 8 seconds has used up the 5, so the page gets one check for quiet after it, and
// is read even if it is still changing.
void WebSession::quietStep(qint64 deadline, qint64 loadDeadline, Done done) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (loading_) {
        const qint64 until = std::max(deadline, loadDeadline);
        if (now >= until) return done(Outcome{PageState{}, std::nullopt});
        const double left = std::max(0.1, (until - now) / 1000.0);
        // The outcome of the load is ignored on purpose, because a page can be read after a failed
        // load too; the next round decides. The floor of 0.1 seconds keeps the timer from being
        // set to almost nothing.
        awaitNavigation(
            left, [this, deadline, loadDeadline, done](const Outcome&) { quietStep(deadline, loadDeadline, done); });
        return;
    }
    call(QStringLiteral("return __orvel.quiet();"), nlohmann::ordered_json::object(),
         [this, deadline, loadDeadline, done](std::optional<Failure> failure, const QVariantMap& result) {
             if (failure) return done(Outcome{std::nullopt, failure});
             // The page has begun to leave and the engine has not reported the load yet: the
             // next step waits for that load, up to the load time-out, instead of reading the
             // page that goes away.
             // A load that started since and is over already (it failed, say) leaves nothing to
             // wait for.
             if (result.value(QStringLiteral("leaving")).toBool() && !loading_ &&
                 loadGeneration_ == quietFromGeneration_ &&
                 QDateTime::currentMSecsSinceEpoch() < std::max(deadline, loadDeadline)) {
                 QTimer::singleShot(20, this,
                                    [this, deadline, loadDeadline, done] { quietStep(deadline, loadDeadline, done); });
                 return;
             }
             // Quiet means that the document is complete and has not changed for at least 500 ms.
             if (result.value(QStringLiteral("readyState")).toString() == QLatin1String("complete") &&
                 result.value(QStringLiteral("sinceMutation")).toDouble() >= 500)
                 return done(Outcome{PageState{}, std::nullopt});
             // Ends the wait on a page that never stops changing, such as one with a running
             // clock.
             if (QDateTime::currentMSecsSinceEpoch() >= deadline) return done(Outcome{PageState{}, std::nullopt});
             QTimer::singleShot(100, this,
                                [this, deadline, loadDeadline, done] { quietStep(deadline, loadDeadline, done); });
         });
}

// Runs a script in the page and hands on the object it returns, making the page first if needed.
// The failure kind tells the stages apart: navigation when the engine cannot start, script when
// the call cannot be built or returns something other than an object, action when the object
// carries an error text.
void WebSession::call(const QString& body, const nlohmann::ordered_json& args,
                      std::function<void(std::optional<Failure>, QVariantMap)> done) {
    if (!makeWebView()) return done(Failure{FailureKind::navigation, engineProblem_}, {});
    const auto source = PageScripts::callSource(body, args);
    if (!source) return done(Failure{FailureKind::script, QStringLiteral("the page call could not be made")}, {});
    QPointer<WebSession> self(this);
    page_->runJavaScript(*source, PageScripts::helperWorldId, [self, done](const QVariant& value) {
        // If the session is gone, the answer is dropped and done is not called.
        if (!self) return;
        if (value.typeId() != QMetaType::QVariantMap) {
            // An invalid value, as left by a script that returned nothing usable, is named
            // "nothing" in the message.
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

// Puts together what callers receive: address and title from the engine, text, truncation and
// reference count from the page script, which is given the limit of 40000 characters.
void WebSession::readPage(Done done) {
    call(QStringLiteral("return __orvel.snapshot(maxChars);"), {{"maxChars", kWebSnapshotChars}},
         [this, done](std::optional<Failure> failure, const QVariantMap& r) {
             if (failure) return done(Outcome{std::nullopt, failure});
             PageState s;
             s.url = currentUrl();
             s.title = page_ ? page_->title() : QString();
             // A page that has not opened any address is reported without a title.
             if (page_ && page_->url().isEmpty()) s.title.clear();
             s.snapshot = r.value(QStringLiteral("text")).toString();
             s.truncated = r.value(QStringLiteral("truncated")).toBool();
             s.refs = r.value(QStringLiteral("refs")).toInt();
             done(Outcome{s, std::nullopt});
         });
}

// Runs an action and drops its own result; the caller gets the page as it looks once the action's
// effects have settled.
void WebSession::act(const QString& body, const nlohmann::ordered_json& args, Done done) {
    call(body, args, [this, done](std::optional<Failure> failure, const QVariantMap&) {
        if (failure) return done(Outcome{std::nullopt, failure});
        quietThenRead(done);
    });
}

void WebSession::quietThenRead(Done done) {
    waitUntilQuiet([this, done](const Outcome& q) {
        // A wait that ran out of time counts as success, so this passes on only a failed script
        // call.
        if (q.failure) return done(q);
        readPage(done);
    });
}

// Checks the address and the filter before it touches the engine, so a refused address neither
// starts the engine nor disturbs a load in progress. An empty result means that the load was
// requested, not that it has finished; callers wait with awaitNavigation().
std::optional<WebSession::Failure> WebSession::startLoad(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        return Failure{FailureKind::refused, QStringLiteral("only http and https URLs can be opened; got ") +
                                                 url.toString(QUrl::FullyEncoded)};
    if (!privateHostsAllowed() && PrivateHost::isPrivateHost(url.host()))
        return Failure{FailureKind::refused, PrivateHost::privateHostRefusal(url, currentNetworkDriven_)};
    // Without the proxy, names that resolve to private addresses would go unchecked, so nothing is
    // opened at all.
    if (options_.proxyMissing)
        return Failure{FailureKind::navigation, QStringLiteral("the hidden web page's address filter is not running")};
    if (!makeWebView()) return Failure{FailureKind::navigation, engineProblem_};
    // An earlier refusal is forgotten first, otherwise the cancellation caused by the stop below
    // would be reported as that refusal and fail the waiters.
    blockedMainFrame_.clear();
    page_->triggerAction(QWebEnginePage::Stop);
    page_->load(url);
    return std::nullopt;
}

// Lets a new navigate() replace the address of one that is still loading, instead of waiting for
// it. The queue must be empty, so that nobody is overtaken, and both must have the same kind of
// driver, since the policy depends on it. On false, done is left untouched for the caller to
// queue.
bool WebSession::joinRunningNavigate(const QString& urlText, bool networkDriven, Done& done) {
    if (!running_ || !navigateLoading_ || !queue_.empty() || networkDriven != currentNetworkDriven_) return false;
    if (const auto failure = startLoad(QUrl(urlText))) {
        // A refused address is answered to this caller alone, on the next turn; the running load
        // goes on.
        QTimer::singleShot(0, this, [done = std::move(done), failure] { done(Outcome{std::nullopt, failure}); });
        return true;
    }
    // Both callers get the same outcome: if the first asked for page A and the second for B, each
    // receives B.
    joined_.push_back(std::move(done));
    // The new load gets the whole time-out.
    for (auto& waiter : waiters_) waiter.second->start();
    return true;
}

void WebSession::navigate(const QString& urlText, bool networkDriven, Done done) {
    if (joinRunningNavigate(urlText, networkDriven, done)) return;
    enqueue(
        networkDriven,
        [this, urlText](Done finish) {
            if (const auto failure = startLoad(QUrl(urlText))) return finish(Outcome{std::nullopt, failure});
            // Set only while the load is awaited. Once the page is settling or being read, a new
            // navigate() is queued and no longer joins.
            navigateLoading_ = true;
            awaitNavigation(options_.loadTimeoutSeconds, [this, finish](const Outcome& loaded) {
                navigateLoading_ = false;
                if (loaded.failure) return finish(loaded);
                quietThenRead(finish);
            });
        },
        std::move(done));
}

// Runs outside the queue, as the page itself asked for this load. The address is judged by
// acceptNavigation() like other navigations, and a step that is settling picks the load up through
// loading_.
void WebSession::openFromNewWindow(const QUrl& url) {
    if (!page_) return;
    blockedMainFrame_.clear();
    page_->load(url);
    QPointer<WebSession> self(this);
    // The time limit applies to this load alone: if the generation is 7 now, the load becomes 8.
    // Should the count be 9 after 60 seconds, another load has taken over and is not stopped.
    const quint64 generation = loadGeneration_;
    QTimer::singleShot(kNewWindowLoadMs, this, [self, generation] {
        if (self && self->page_ && self->loading_ && self->loadGeneration_ == generation + 1)
            self->page_->triggerAction(QWebEnginePage::Stop);
    });
}

// Reads the page as it is now, without waiting for it to be quiet.
void WebSession::snapshot(bool networkDriven, Done done) {
    enqueue(
        networkDriven, [this](Done finish) { readPage(finish); }, std::move(done));
}

void WebSession::click(const QString& ref, bool networkDriven, Done done) {
    enqueue(
        networkDriven,
        [this, ref](Done finish) {
            act(QStringLiteral("return __orvel.click(ref);"), {{"ref", ref.toStdString()}}, finish);
        },
        std::move(done));
}

void WebSession::fill(const QString& ref, const QString& text, bool submit, bool networkDriven, Done done) {
    enqueue(
        networkDriven,
        [this, ref, text, submit](Done finish) {
            if (!submit)
                return act(QStringLiteral("return __orvel.fill(ref, text);"),
                           {{"ref", ref.toStdString()}, {"text", text.toStdString()}}, finish);
            // Enter is pressed only if the text went in. There is no wait between the two scripts;
            // settling and reading follow the key press.
            call(QStringLiteral("return __orvel.fill(ref, text);"),
                 {{"ref", ref.toStdString()}, {"text", text.toStdString()}},
                 [this, finish](std::optional<Failure> failure, const QVariantMap&) {
                     if (failure) return finish(Outcome{std::nullopt, failure});
                     act(QStringLiteral("return __orvel.press(key);"), {{"key", "Enter"}}, finish);
                 });
        },
        std::move(done));
}

void WebSession::press(const QString& key, bool networkDriven, Done done) {
    enqueue(
        networkDriven,
        [this, key](Done finish) {
            act(QStringLiteral("return __orvel.press(key);"), {{"key", key.toStdString()}}, finish);
        },
        std::move(done));
}

void WebSession::select(const QString& ref, const QString& value, bool networkDriven, Done done) {
    enqueue(
        networkDriven,
        [this, ref, value](Done finish) {
            act(QStringLiteral("return __orvel.select(ref, value);"),
                {{"ref", ref.toStdString()}, {"value", value.toStdString()}}, finish);
        },
        std::move(done));
}

void WebSession::back(bool networkDriven, Done done) {
    enqueue(
        networkDriven,
        [this](Done finish) {
            if (!makeWebView()) return finish(webFailure(FailureKind::navigation, engineProblem_));
            // Checked first, because going back with no history starts no load, and the wait would
            // then last until the time-out.
            if (!page_->history()->canGoBack())
                return finish(webFailure(FailureKind::action, QStringLiteral("there is no page to go back to")));
            page_->triggerAction(QWebEnginePage::Back);
            // navigateLoading_ is not set here, so a navigate() that arrives meanwhile waits for
            // its turn in the queue.
            awaitNavigation(options_.loadTimeoutSeconds, [this, finish](const Outcome& loaded) {
                if (loaded.failure) return finish(loaded);
                quietThenRead(finish);
            });
        },
        std::move(done));
}

// Tears down the page and the view but keeps the profile, so cookies and logins survive and the
// next step can make a new page. Does nothing when there is no page.
void WebSession::close() {
    if (!view_) return;
    page_->triggerAction(QWebEnginePage::Stop);
    // Disconnected before the waiters are told and the page is deleted, so that late signals from
    // the dying page cannot reach onLoading().
    page_->disconnect(this);
    finishWaiters(webFailure(FailureKind::navigation, QStringLiteral("the page was closed")));
    delete view_;
    view_ = nullptr;
    delete page_;
    page_ = nullptr;
    loading_ = false;
    loadByNetwork_ = false;
    blockedMainFrame_.clear();
    // The load flag was just cleared, which can change the policy, so it is published again.
    publishPolicy();
}

#include "moc_WebSession.cpp"
