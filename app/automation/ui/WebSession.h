#pragma once

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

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
class WebSession : public QObject {
    Q_OBJECT
public:
    enum class FailureKind { navigation, timeout, script, action, refused };
    struct Failure {
        FailureKind kind;
        QString text;
    };
    struct PageState {
        QString url;
        QString title;
        QString snapshot;
        bool truncated = false;
        int refs = 0;
    };
    struct Outcome {
        std::optional<PageState> page;
        std::optional<Failure> failure;
    };
    struct ConsoleMessage {
        QDateTime at;
        QString level;
        QString text;
    };
    using Done = std::function<void(const Outcome&)>;

    struct Options {
        bool persistent = true;
        // The profile's storage name: the fixed identifier of the page's own website data.
        QString storageName = QStringLiteral("6F2B0C1E-5E4B-4D3A-9C2F-3B8E1D7A9F10");
        int loadTimeoutSeconds = 30;
        // The proxy the engine was started with (its allow flag follows the operation), if any.
        WebFilterProxy* proxy = nullptr;
        // Whether the person allows private hosts for clients on this computer; by default the
        // app-group key "mcp.web.allowsPrivateHosts".
        std::function<bool()> allowsPrivateHostsSetting;
    };

    explicit WebSession(Options options, QObject* parent = nullptr);
    ~WebSession() override;

    // Page operations, run one at a time in the order asked; `networkDriven` says the client is on
    // another machine.
    void navigate(const QString& url, bool networkDriven, Done done);
    void snapshot(bool networkDriven, Done done);
    void click(const QString& ref, bool networkDriven, Done done);
    void fill(const QString& ref, const QString& text, bool submit, bool networkDriven, Done done);
    void press(const QString& key, bool networkDriven, Done done);
    void select(const QString& ref, const QString& value, bool networkDriven, Done done);
    void back(bool networkDriven, Done done);

    // Drops the page; every waiting caller fails with "the page was closed".
    void close();

    const QList<ConsoleMessage>& console() const { return console_; }
    void appendConsole(const QString& level, const QString& text);
    // The page's current absolute URL; empty without a page.
    QString currentUrl() const;
    bool isLoading() const { return loading_; }

private:
    friend class WebSessionPage;
    using Step = std::function<void(Done)>;
    void enqueue(bool networkDriven, Step step, Done done);
    void runNext();
    bool privateHostsAllowed() const;
    void publishPolicy();

    void makeWebView();
    void awaitNavigation(double seconds, Done done);
    void finishWaiters(const Outcome& outcome);
    void waitUntilQuiet(Done done);
    void quietStep(qint64 deadlineMs, Done done);
    void call(const QString& body, const nlohmann::ordered_json& args, std::function<void(std::optional<Failure>, QVariantMap)> done);
    void readPage(Done done);
    void act(const QString& body, const nlohmann::ordered_json& args, Done done);
    // Waits for the page to settle, then reads it: how every page operation ends.
    void quietThenRead(Done done);

    // Navigation policy, for every frame and redirect.
    bool acceptNavigation(const QUrl& url);
    void onLoading(int status, const QString& error);

    Options options_;
    QWebEngineProfile* profile_ = nullptr;
    WebSessionInterceptor* interceptor_ = nullptr;
    QWebEngineView* view_ = nullptr;
    WebSessionPage* page_ = nullptr;
    QHash<QUuid, std::pair<Done, QTimer*>> waiters_;
    bool loading_ = false;
    QList<ConsoleMessage> console_;

    struct Queued {
        bool networkDriven;
        Step step;
        Done done;
    };
    std::deque<Queued> queue_;
    bool running_ = false;
    bool currentNetworkDriven_ = false;
    bool loadByNetwork_ = false;
    std::shared_ptr<std::atomic_bool> strict_;
};
