#pragma once

#include "files/backends/RemoteRecords.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

// What automation sees of a remote panel: its folder, the entries listed so far and the selection.
struct RemoteBrowserSnapshot {
    QString directory;
    QList<RemoteEntry> entries;
    bool isTruncated = false;
    std::optional<QString> selectedPath;

    bool operator==(const RemoteBrowserSnapshot&) const = default;
};

struct LocalEntrySnapshot {
    QString name;
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;

    bool operator==(const LocalEntrySnapshot&) const = default;
};

// What automation sees of a local panel, the shown entries in the panel's order.
struct LocalBrowserSnapshot {
    QString directory;
    QList<LocalEntrySnapshot> entries;
    std::optional<QString> selectedPath;
    bool hasAccess = false;

    bool operator==(const LocalBrowserSnapshot&) const = default;
};

// A remote panel that waits on a trust decision or shows an operation error.
struct PanelModal {
    std::optional<QString> trustSubject;
    std::optional<QString> trustFingerprint;
    bool trustIsChange = false;
    std::optional<QString> operationError;

    bool operator==(const PanelModal&) const = default;
};

// The state of one automation request: asked for (with the path or name), under way (remote
// navigations only), carried out (with the resulting path) or refused (with the message).
struct AutomationOutcome {
    enum class State { requested, navigating, done, failed };
    State state = State::requested;
    QString text;

    static AutomationOutcome requested(const QString& text) { return {State::requested, text}; }
    static AutomationOutcome navigating(const QString& text) { return {State::navigating, text}; }
    static AutomationOutcome done(const QString& text) { return {State::done, text}; }
    static AutomationOutcome failed(const QString& text) { return {State::failed, text}; }
    bool operator==(const AutomationOutcome&) const = default;
};
using RemoteNavigation = AutomationOutcome;
using RemoteSelection = AutomationOutcome;
using LocalOutcome = AutomationOutcome;

// The registry between automation and the panels of every open file browser, one entry of each
// kind per connection. The automation area implements it and installs it at start-up; until
// then the default drops every publication and never has a request pending. GUI thread only.
class BrowserAutomation : public QObject {
    Q_OBJECT

public:
    explicit BrowserAutomation(QObject* parent = nullptr) : QObject(parent) {}

    // The installed registry, else the default that keeps nothing.
    static BrowserAutomation& shared();
    // Not owned; it must outlive every browser, or be uninstalled (null) first.
    static void install(BrowserAutomation* automation);

    virtual void setRemoteSnapshot(const QUuid&, const RemoteBrowserSnapshot&) {}
    virtual void removeRemoteSnapshot(const QUuid&) {}
    virtual void setLocalSnapshot(const QUuid&, const LocalBrowserSnapshot&) {}
    virtual void removeLocalSnapshot(const QUuid&) {}
    virtual void setPanelModal(const QUuid&, const PanelModal&) {}
    virtual void removePanelModal(const QUuid&) {}

    // The path or name of a `requested` entry, else none.
    virtual std::optional<QString> pendingNavigation(const QUuid&) const { return std::nullopt; }
    virtual void storeNavigation(const QUuid&, const RemoteNavigation&) {}
    virtual std::optional<QString> pendingSelection(const QUuid&) const { return std::nullopt; }
    virtual void storeSelection(const QUuid&, const RemoteSelection&) {}
    virtual std::optional<QString> pendingLocalNavigation(const QUuid&) const { return std::nullopt; }
    virtual void storeLocalNavigation(const QUuid&, const LocalOutcome&) {}
    virtual std::optional<QString> pendingLocalSelection(const QUuid&) const { return std::nullopt; }
    virtual void storeLocalSelection(const QUuid&, const LocalOutcome&) {}

Q_SIGNALS:
    // Automation asked the remote panel of the connection to navigate, or to select.
    void navigationRequested(const QUuid& connectionID);
    void selectionRequested(const QUuid& connectionID);
    // Automation asked the local panel of the connection to navigate or to select.
    void localRequested(const QUuid& connectionID);
};
