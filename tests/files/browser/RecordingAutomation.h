/*
 * Holds in memory what passes between the browser panels and automation, so a test can play
 * automation's part. Snapshots and modals come in from the panels: a map keeps the latest per id,
 * and a list beside it keeps each one published, even after removal. Requests go the other way: a
 * request method stores an outcome in the requested state, the panel reads it through the matching
 * pending method and stores its progress back. Nothing is locked, so all calls belong on one
 * thread.
 */
#pragma once

#include "files/browser/BrowserAutomation.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <utility>

namespace browsertest {

// A registry that keeps what the panels publish, with the registry's transition rules for
// outcomes, and counts every publication. Installed for its lifetime.
class RecordingAutomation : public BrowserAutomation {
public:
    // The destructor installs null and not an earlier registry, so two of these must not overlap.
    RecordingAutomation() { BrowserAutomation::install(this); }
    ~RecordingAutomation() override { BrowserAutomation::install(nullptr); }

    void setRemoteSnapshot(const QUuid& id, const RemoteBrowserSnapshot& s) override {
        remote.insert(id, s);
        remotePublished.append(s);
    }
    void removeRemoteSnapshot(const QUuid& id) override { remote.remove(id); }
    void setLocalSnapshot(const QUuid& id, const LocalBrowserSnapshot& s) override {
        local.insert(id, s);
        localPublished.append({id, s});
    }
    void removeLocalSnapshot(const QUuid& id) override {
        local.remove(id);
        ++localRemovals;
    }
    void setPanelModal(const QUuid& id, const PanelModal& m) override {
        modals.insert(id, m);
        modalPublished.append(m);
    }
    void removePanelModal(const QUuid& id) override {
        modals.remove(id);
        ++modalRemovals;
    }

    std::optional<QString> pendingNavigation(const QUuid& id) const override { return pending(navigations, id); }
    void storeNavigation(const QUuid& id, const RemoteNavigation& o) override {
        using S = AutomationOutcome::State;
        const auto it = navigations.constFind(id);
        // Open means that a request is still waiting or being carried out.
        const bool open = it != navigations.cend() && (it->state == S::requested || it->state == S::navigating);
        // A failure with no open request would overwrite a finished result, so it is dropped.
        if (o.state == S::failed && !open) return;
        // Suppose "/a" is navigating and "/b" gets requested: a late done for "/a" finds the state
        // requested and is dropped, so "/b" stays pending.
        if (o.state == S::done && (it == navigations.cend() || it->state != S::navigating || it->text != o.text))
            return;
        navigations.insert(id, o);
        // Dropped outcomes never get here, so the history shows accepted ones only.
        navigationHistory.append(o);
    }
    std::optional<QString> pendingSelection(const QUuid& id) const override { return pending(selections, id); }
    void storeSelection(const QUuid& id, const RemoteSelection& o) override {
        // Selections have no transition rule; the last one stored wins.
        selections.insert(id, o);
        selectionHistory.append(o);
    }
    std::optional<QString> pendingLocalNavigation(const QUuid& id) const override {
        return pending(localNavigations, id);
    }
    void storeLocalNavigation(const QUuid& id, const LocalOutcome& o) override { localNavigations.insert(id, o); }
    std::optional<QString> pendingLocalSelection(const QUuid& id) const override {
        return pending(localSelections, id);
    }
    void storeLocalSelection(const QUuid& id, const LocalOutcome& o) override { localSelections.insert(id, o); }

    // Automation's side: ask, then announce.
    void requestLocalNavigation(const QUuid& id, const QString& path) {
        // No signal goes out for local requests; the panel finds them when it asks. Writing to the
        // map directly also keeps requests out of the histories.
        localNavigations.insert(id, AutomationOutcome::requested(path));
    }
    void requestLocalSelection(const QUuid& id, const QString& name) {
        localSelections.insert(id, AutomationOutcome::requested(name));
    }
    void requestNavigation(const QUuid& id, const QString& path) {
        navigations.insert(id, AutomationOutcome::requested(path));
        // Emitted after the insert, because a directly connected slot may read the pending request
        // during the emit.
        Q_EMIT navigationRequested(id);
    }
    void requestSelection(const QUuid& id, const QString& name) {
        selections.insert(id, AutomationOutcome::requested(name));
        Q_EMIT selectionRequested(id);
    }

    QHash<QUuid, RemoteBrowserSnapshot> remote;
    QList<RemoteBrowserSnapshot> remotePublished;
    QHash<QUuid, LocalBrowserSnapshot> local;
    QList<std::pair<QUuid, LocalBrowserSnapshot>> localPublished;
    int localRemovals = 0;
    QHash<QUuid, PanelModal> modals;
    QList<PanelModal> modalPublished;
    int modalRemovals = 0;
    QHash<QUuid, AutomationOutcome> navigations, selections, localNavigations, localSelections;
    QList<AutomationOutcome> navigationHistory, selectionHistory;

private:
    static std::optional<QString> pending(const QHash<QUuid, AutomationOutcome>& map, const QUuid& id) {
        const auto it = map.constFind(id);
        // Once the panel has stored any other state, the request no longer counts as pending, so
        // it isn't taken up twice.
        if (it == map.cend() || it->state != AutomationOutcome::State::requested) return std::nullopt;
        return it->text;
    }
};

}  // namespace browsertest
