#include "automation/verbs/window/UIAutomationCenter.h"

UIAutomationCenter& UIAutomationCenter::shared() {
    // Kept for the life of the process, like the browsers that hold on to it.
    static UIAutomationCenter* const center = new UIAutomationCenter;
    return *center;
}

std::optional<QString> UIAutomationCenter::requestedIn(const QHash<QUuid, AutomationOutcome>& map, const QUuid& id) {
    const auto found = map.constFind(id);
    if (found == map.constEnd() || found->state != AutomationOutcome::State::requested) return std::nullopt;
    return found->text;
}

void UIAutomationCenter::requestNavigation(const QUuid& connectionID, const QString& path) {
    navigations.insert(connectionID, RemoteNavigation::requested(path));
    Q_EMIT navigationRequested(connectionID);
}

void UIAutomationCenter::requestSelection(const QUuid& connectionID, const QString& name) {
    selections.insert(connectionID, RemoteSelection::requested(name));
    Q_EMIT selectionRequested(connectionID);
}

void UIAutomationCenter::postLocalRequest(const QUuid& connectionID) { Q_EMIT localRequested(connectionID); }

void UIAutomationCenter::finishNavigation(const QUuid& connectionID, const QString& path) {
    const auto found = navigations.find(connectionID);
    if (found == navigations.end() || *found != RemoteNavigation::navigating(path)) return;
    *found = RemoteNavigation::done(path);
}

void UIAutomationCenter::failNavigation(const QUuid& connectionID, const QString& message) {
    const auto found = navigations.find(connectionID);
    if (found == navigations.end()) return;
    if (found->state != AutomationOutcome::State::requested && found->state != AutomationOutcome::State::navigating)
        return;
    *found = RemoteNavigation::failed(message);
}

void UIAutomationCenter::failSelection(const QUuid& connectionID, const QString& message) {
    const auto found = selections.find(connectionID);
    if (found == selections.end()) return;
    *found = RemoteSelection::failed(message);
}

#include "moc_UIAutomationCenter.cpp"
