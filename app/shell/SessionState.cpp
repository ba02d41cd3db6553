/*
 * Converts a session to and from JSON text and keeps it in the preferences' defaults under one
 * key. save() and load() consult the same preference first, so with it off nothing is written or
 * restored. Reading is all or nothing: one bad value rejects the whole text instead of yielding a
 * partial session.
 */
#include "shell/SessionState.h"

#include "common/prefs/OrvelPreferences.h"
#include "common/text/UuidText.h"

#include <nlohmann/json.hpp>

namespace {

using SessionJson = nlohmann::ordered_json;

std::optional<QUuid> sessionUuid(const SessionJson& value) {
    if (!value.is_string()) return std::nullopt;
    return uuidFromText(QString::fromStdString(value.get<std::string>()));
}

}  // namespace

QByteArray SessionState::toJsonText() const {
    // The list of ids is written even when empty, because fromJsonText() requires it; the two
    // optional values are left out when unset.
    SessionJson out = SessionJson::object();
    if (selection) out["selection"] = selection->toJson();
    SessionJson ids = SessionJson::array();
    for (const QUuid& id : openConnectionIDs) ids.push_back(uuidText(id).toStdString());
    out["openConnectionIDs"] = std::move(ids);
    if (activeConnectionID) out["activeConnectionID"] = uuidText(*activeConnectionID).toStdString();
    return QByteArray::fromStdString(out.dump());
}

std::optional<SessionState> SessionState::fromJsonText(const QByteArray& text) {
    // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
    // turns into none.
    const SessionJson json = SessionJson::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    SessionState state;

    // A missing key and an explicit null both mean no selection, but a value that is present and
    // unreadable fails the read.
    if (const auto it = json.find("selection"); it != json.end() && !it->is_null()) {
        state.selection = SidebarItem::fromJson(*it);
        if (!state.selection) return std::nullopt;
    }
    const auto ids = json.find("openConnectionIDs");
    if (ids == json.end() || !ids->is_array()) return std::nullopt;
    for (const SessionJson& value : *ids) {
        // The stored order is kept and duplicates are not removed. A single entry that is no
        // string or no UUID rejects the session.
        const auto id = sessionUuid(value);
        if (!id) return std::nullopt;
        state.openConnectionIDs.append(*id);
    }
    if (const auto it = json.find("activeConnectionID"); it != json.end() && !it->is_null()) {
        state.activeConnectionID = sessionUuid(*it);
        if (!state.activeConnectionID) return std::nullopt;
    }
    return state;
}

std::optional<SessionState> SessionState::load() { return load(OrvelPreferences::shared()); }

std::optional<SessionState> SessionState::load(const OrvelPreferences& preferences) {
    // This machine's switch only; the cloud store is never asked.
    if (!preferences.readBool(QString::fromLatin1(preferenceKey), true)) return std::nullopt;
    const auto bytes = preferences.defaults().data(QString::fromLatin1(storageKey));
    if (!bytes) return std::nullopt;
    auto state = fromJsonText(*bytes);
    // Unreadable text and an empty session look the same to the caller as nothing stored.
    if (!state || state->isEmpty()) return std::nullopt;
    return state;
}

void SessionState::save() const { save(OrvelPreferences::shared()); }

void SessionState::save(OrvelPreferences& preferences) const {
    DefaultsSuite& suite = preferences.defaults();
    if (!preferences.readBool(QString::fromLatin1(preferenceKey), true)) {
        // Removing the entry, rather than just not writing, keeps an older session from coming
        // back once the preference is on again.
        suite.remove(QString::fromLatin1(storageKey));
        return;
    }
    suite.setData(QString::fromLatin1(storageKey), toJsonText());
}
