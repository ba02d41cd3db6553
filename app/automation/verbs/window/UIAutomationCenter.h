#pragma once

#include "files/browser/BrowserAutomation.h"
#include "shell/UIState.h"

#include <QHash>
#include <QPointer>
#include <QUuid>

// Where the window-driving verbs file requests for a connection's file-browser panels and read
// their outcomes, and where the panels publish what they show. One entry per connection in each
// map; a new request replaces the old. Pure state on the GUI thread, no lock, no waiting: the
// verbs poll it from their own threads through a hop to the GUI thread.
class UIAutomationCenter final : public BrowserAutomation {
    Q_OBJECT

public:
    static UIAutomationCenter& shared();

    // The window's state, set once by start-up; null again once that state is gone.
    UIState* ui() const { return ui_.data(); }
    void setUI(UIState* ui) { ui_ = ui; }

    // Requests, each followed by its signal for that connection alone.
    void requestNavigation(const QUuid& connectionID, const QString& path);
    void requestSelection(const QUuid& connectionID, const QString& name);
    // The caller has stored a requested local navigation or selection just before.
    void postLocalRequest(const QUuid& connectionID);

    // Guarded answers.
    void finishNavigation(const QUuid& connectionID, const QString& path);
    void failNavigation(const QUuid& connectionID, const QString& message);
    void failSelection(const QUuid& connectionID, const QString& message);

    // BrowserAutomation: what the panels publish and ask.
    void setRemoteSnapshot(const QUuid& id, const RemoteBrowserSnapshot& snapshot) override {
        remoteBrowsers.insert(id, snapshot);
    }
    void removeRemoteSnapshot(const QUuid& id) override { remoteBrowsers.remove(id); }
    void setLocalSnapshot(const QUuid& id, const LocalBrowserSnapshot& snapshot) override {
        localBrowsers.insert(id, snapshot);
    }
    void removeLocalSnapshot(const QUuid& id) override { localBrowsers.remove(id); }
    void setPanelModal(const QUuid& id, const PanelModal& modal) override { panelModals.insert(id, modal); }
    void removePanelModal(const QUuid& id) override { panelModals.remove(id); }
    std::optional<QString> pendingNavigation(const QUuid& id) const override { return requestedIn(navigations, id); }
    void storeNavigation(const QUuid& id, const RemoteNavigation& value) override { navigations.insert(id, value); }
    std::optional<QString> pendingSelection(const QUuid& id) const override { return requestedIn(selections, id); }
    void storeSelection(const QUuid& id, const RemoteSelection& value) override { selections.insert(id, value); }
    std::optional<QString> pendingLocalNavigation(const QUuid& id) const override {
        return requestedIn(localNavigations, id);
    }
    void storeLocalNavigation(const QUuid& id, const LocalOutcome& value) override {
        localNavigations.insert(id, value);
    }
    std::optional<QString> pendingLocalSelection(const QUuid& id) const override {
        return requestedIn(localSelections, id);
    }
    void storeLocalSelection(const QUuid& id, const LocalOutcome& value) override { localSelections.insert(id, value); }

    // The maps, read and written directly by the panels and the verbs.
    QHash<QUuid, RemoteBrowserSnapshot> remoteBrowsers;
    QHash<QUuid, LocalBrowserSnapshot> localBrowsers;
    QHash<QUuid, PanelModal> panelModals;
    QHash<QUuid, RemoteNavigation> navigations;
    QHash<QUuid, LocalOutcome> localNavigations;
    QHash<QUuid, LocalOutcome> localSelections;
    QHash<QUuid, RemoteSelection> selections;

private:
    UIAutomationCenter() = default;
    static std::optional<QString> requestedIn(const QHash<QUuid, AutomationOutcome>& map, const QUuid& id);

    QPointer<UIState> ui_;
};
