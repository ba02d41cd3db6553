#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The one hidden web page as the web verbs drive it. Its implementation holds a web view and
// lives in the web engine's module, loaded on the page's first use. Every call is made on the GUI thread;
// page operations answer through `done`, also on the GUI thread, once they have ended.
class WebPage {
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

    virtual ~WebPage() = default;

    // Page operations, run one at a time in the order asked; `networkDriven` says the client is on
    // another machine, which holds the page to public addresses while the operation runs.
    virtual void navigate(const QString& url, bool networkDriven, Done done) = 0;
    virtual void snapshot(bool networkDriven, Done done) = 0;
    virtual void click(const QString& ref, bool networkDriven, Done done) = 0;
    virtual void fill(const QString& ref, const QString& text, bool submit, bool networkDriven, Done done) = 0;
    virtual void press(const QString& key, bool networkDriven, Done done) = 0;
    virtual void select(const QString& ref, const QString& value, bool networkDriven, Done done) = 0;
    virtual void back(bool networkDriven, Done done) = 0;

    // Drops the page; every waiting caller fails with "the page was closed".
    virtual void close() = 0;
    // Oldest first, at most 300.
    virtual const QList<ConsoleMessage>& console() const = 0;
    // The page's current absolute URL; empty without a page.
    virtual QString currentUrl() const = 0;

    // The number of sites (registrable domains) the page holds cookies for.
    virtual void storedDataRecordCount(std::function<void(int)> done) = 0;
    // Closes the page, then deletes its cookies, cache and stored data.
    virtual void clearStoredData(std::function<void()> done) = 0;

    // The app's one page, made on first use by what start-up registered; none before that.
    static void registerShared(std::function<WebPage*()> maker);
    static WebPage* shared();
};
