#pragma once

#include "library/records/SidebarItem.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <optional>

class OrvelPreferences;

// What brings the main window back as it was left: the sidebar selection, the connections
// open as tabs in tab order, and the tab in front. Kept as compact JSON bytes under
// "session.lastState" in the app-group suite, while "restoreSessionOnLaunch" is on.
struct SessionState {
    static constexpr const char* storageKey = "session.lastState";
    static constexpr const char* preferenceKey = "restoreSessionOnLaunch";

    std::optional<SidebarItem> selection;
    QList<QUuid> openConnectionIDs;
    std::optional<QUuid> activeConnectionID;

    bool operator==(const SessionState& other) const = default;
    // No selection, no tabs, no front tab.
    bool isEmpty() const { return *this == SessionState(); }

    // {"selection":…,"openConnectionIDs":[…],"activeConnectionID":"…"} without whitespace;
    // selection and activeConnectionID only when present; ids in upper case.
    QByteArray toJsonText() const;
    // Reads by key, ignoring keys it does not know; selection and activeConnectionID may be
    // missing or null, openConnectionIDs must be an array of UUID texts (either letter case).
    // Any other fault fails the whole record.
    static std::optional<SessionState> fromJsonText(const QByteArray& text);

    // The stored record, unless the preference is off, nothing is stored, the value is not a
    // data value, it does not decode, or it is the empty session. Never changes the store.
    static std::optional<SessionState> load();
    static std::optional<SessionState> load(const OrvelPreferences& preferences);
    // Stores this record while the preference is on; removes the stored one while it is off.
    // Nothing is reported: a failed write leaves the earlier record.
    void save() const;
    void save(OrvelPreferences& preferences) const;
};
