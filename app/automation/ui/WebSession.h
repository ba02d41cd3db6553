#pragma once

#include "automation/web/WebPage.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QNetworkCookie>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QWebEngineProfile;
class QWebEngineView;
class QTimer;
class WebFilterProxy;
class WebSessionPage;
class WebSessionInterceptor;

// The one hidden web page that automation clients drive. It keeps its cookies and caches in a
// profile of its own, opens only http and https, refuses private and local addresses unless the
// person allowed them for clients on this computer, and runs one operation at a time: while an
// operation of a client on another machine (or a load it started) is in flight, the strict policy
// holds for every request of the page. Everything runs on the GUI thread; waits never block it.
class WebSession : public QObject, public WebPage {
    Q_OBJECT
public:
    struct Options {
        bool persistent = true;
        // The profile's storage name: the fixed identifier of the page's own website data.
        QString storageName = QStringLiteral("6F2B0C1E-5E4B-4D3A-9C2F-3B8E1D7A9F10");
        int loadTimeoutSeconds = 30;
        // The proxy the engine was started with (its allow flag follows the operation), if any.
        WebFilterProxy* proxy = nullptr;
        // False leaves the proxy's allow flag to its owner (tests let it stand in for public sites).
        bool proxyFollowsPolicy = true;
        // Set when the engine was meant to go through a proxy that did not start: the page then
        // opens nothing rather than going out unfiltered.
        bool proxyMissing = false;
        // Whether the person allows private hosts for clients on this computer; by default the
        // app-group key "mcp.web.allowsPrivateHosts".
        // Strategy: read at each request, so a test can answer for the setting.
        std::function<bool()> allowsPrivateHostsSetting;
    };

    explicit WebSession(Options options, QObject* parent = nullptr);
    ~WebSession() override;

    void navigate(const QString& url, bool networkDriven, Done done) override;
    void snapshot(bool networkDriven, Done done) override;
    void click(const QString& ref, bool networkDriven, Done done) override;
    void fill(const QString& ref, const QString& text, bool submit, bool networkDriven, Done done) override;
    void press(const QString& key, bool networkDriven, Done done) override;
    void select(const QString& ref, const QString& value, bool networkDriven, Done done) override;
    void back(bool networkDriven, Done done) override;
    void close() override;
    const QList<ConsoleMessage>& console() const override { return console_; }
    QString currentUrl() const override;

    void appendConsole(const QString& level, const QString& text);
    bool isLoading() const { return loading_; }

    // The number of sites (registrable domains) the page holds cookies for.
    void storedDataRecordCount(std::function<void(int)> done) override;
    // Closes the page, then deletes the profile's cookies, cache and stored data; the next page
    // starts signed out of everything.
    void clearStoredData(std::function<void()> done) override;

private:
    friend class WebSessionPage;
    friend class WebWindowCatcher;
    using Step = std::function<void(Done)>;
    void enqueue(bool networkDriven, Step step, Done done);
    void runNext();
    bool privateHostsAllowed() const;
    void publishPolicy();

    // Start the engine on first use; false (and `engineProblem_` says why) when it cannot start.
    bool makeProfile();
    bool makeWebView();
    QString storagePath() const;
    // A second navigate of the same kind of client while the first is loading takes its place:
    // the first load stops and both callers get the second load's outcome.
    bool joinRunningNavigate(const QString& url, bool networkDriven, Done& done);
    // Checks and starts the load of a navigate; a failure when it may not start.
    std::optional<Failure> startLoad(const QUrl& url);
    // A new window's address, loaded in the one page through the same policy.
    void openFromNewWindow(const QUrl& url);
    void trackCookie(const QNetworkCookie& cookie, bool added);
    void answerCounts();
    void awaitNavigation(double seconds, Done done);
    void finishWaiters(const Outcome& outcome);
    void waitUntilQuiet(Done done);
    void quietStep(qint64 deadlineMs, qint64 loadDeadlineMs, Done done);
    void call(const QString& body, const nlohmann::ordered_json& args,
              std::function<void(std::optional<Failure>, QVariantMap)> done);
    void readPage(Done done);
    void act(const QString& body, const nlohmann::ordered_json& args, Done done);
    // Waits for the page to settle, then reads it: how every page operation ends.
    void quietThenRead(Done done);

    // Navigation policy, for every frame and redirect.
    bool acceptNavigation(const QUrl& url, bool mainFrame);
    void onLoading(int status, const QString& error, bool aborted);
    // A failed load's reason as plain text.
    QString loadFailureText(const QUrl& url, const QString& engineText) const;

    Options options_;
    QWebEngineProfile* profile_ = nullptr;
    QString engineProblem_;
    WebSessionInterceptor* interceptor_ = nullptr;
    QWebEngineView* view_ = nullptr;
    WebSessionPage* page_ = nullptr;
    QHash<QUuid, std::pair<Done, QTimer*>> waiters_;
    bool loading_ = false;
    QList<ConsoleMessage> console_;

    struct Queued {
        bool networkDriven;
        Step step;  // the operation itself, run when its turn comes
        Done done;
    };
    std::deque<Queued> queue_;
    bool running_ = false;
    bool currentNetworkDriven_ = false;
    bool loadByNetwork_ = false;
    // The running operation is a navigate waiting for its load; callers that joined it.
    bool navigateLoading_ = false;
    std::vector<Done> joined_;
    // Set when the policy refused a load of the main frame, which the engine reports as stopped.
    QString blockedMainFrame_;
    quint64 loadGeneration_ = 0;
    // loadGeneration_ when the current wait for a quiet page began.
    quint64 quietFromGeneration_ = 0;
    std::shared_ptr<std::atomic_bool> strict_;

    // Cookies of the profile by name, domain and path, and the host they belong to.
    QHash<QByteArray, QString> cookies_;
    bool cookiesLoaded_ = false;
    QTimer* cookieSettle_ = nullptr;
    std::vector<std::function<void(int)>> pendingCounts_;
};
