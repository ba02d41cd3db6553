/*
 * Keeps a table from session id to client name, owner and last-seen time in memory and mirrors it
 * to a private JSON file. The constructor loads the table, a change through remember() or forget()
 * rewrites the whole file by way of write(), and the lookups read memory alone. Without a location
 * the same calls work but touch no disk. Reader and writer must agree on the format, because a
 * single entry the decoder rejects discards the whole file.
 */
#include "automation/endpoints/mcp/MCPSessions.h"

#include "automation/control/ClientIdentity.h"
#include "automation/control/SupportPaths.h"
#include "common/BoundedJson.h"
#include "common/text/IsoDate.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Far above what 500 entries can take; a bigger file is not ours to read.
constexpr qint64 mcpSessionsFileLimit = 8 * 1024 * 1024;

QHash<QString, MCPSessions::Entry> mcpDecodeSessions(const QByteArray& bytes) {
    const auto json = BoundedJson::parse<nlohmann::json>(bytes);
    if (!json.is_object()) return {};
    QHash<QString, MCPSessions::Entry> out;
    for (const auto& [id, value] : json.items()) {
        if (!value.is_object()) return {};
        const auto name = value.find("name");
        const auto seen = value.find("seen");
        if (name == value.end() || !name->is_string() || seen == value.end() || !seen->is_string()) return {};
        // A time with a fraction of a second is refused, so write() has to keep to whole seconds.
        const std::optional<QDateTime> at =
            IsoDate::parse(QString::fromStdString(seen->get<std::string>()), IsoDate::Fraction::refused);
        if (!at) return {};
        // The owner may be missing or of another type and then reads as empty; write() in turn
        // leaves an empty owner out.
        const auto owner = value.find("owner");
        const QString ownedBy =
            owner != value.end() && owner->is_string() ? QString::fromStdString(owner->get<std::string>()) : QString();
        out.insert(QString::fromStdString(id), {QString::fromStdString(name->get<std::string>()), *at, ownedBy});
    }
    return out;
}

}  // namespace

std::optional<QString> MCPSessions::defaultLocation() {
    // A marker counts as soon as it is set, even to an empty value.
    for (const char* marker :
         {"ORVEL_EPHEMERAL_STORE", "XCTestConfigurationFilePath", "XCTestBundlePath", "XCTestSessionIdentifier"})
        if (std::getenv(marker) != nullptr) return std::nullopt;
    return QDir(supportDirectoryURL()).filePath(QStringLiteral("mcp-sessions.json"));
}

MCPSessions::MCPSessions(std::optional<QString> location) : location_(std::move(location)) {
    if (!location_) return;
    const SafeFile::Read read = SafeFile::read(*location_, mcpSessionsFileLimit);
    // Entries are taken as stored, with no age check: an expired one can still be looked up until
    // the next remember() drops it.
    if (read.ok()) entries_ = mcpDecodeSessions(read.bytes);
}

QString MCPSessions::cleanName(const QString& name) {
    const QString clean = ClientIdentity::withoutControls(name);
    // Cut at a whole character, never inside a surrogate pair.
    qsizetype end = 0;
    // Counts a surrogate pair as one character but two units: 99 letters followed by an emoji end
    // at unit 101, with the emoji intact.
    for (int kept = 0; end < clean.size() && kept < maxNameLength; ++kept)
        end += clean.at(end).isHighSurrogate() && end + 1 < clean.size() ? 2 : 1;
    return clean.left(end);
}

void MCPSessions::remember(const QString& sessionID, const QString& name, const QDateTime& now, const QString& owner) {
    entries_.insert(sessionID, {cleanName(name), now, owner});
    // The new entry is already in the table, so it counts towards the limit below. One seen
    // exactly 30 days before `now` stays.
    const QDateTime oldest = now.addSecs(-keptSeconds);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->seen < oldest)
            it = entries_.erase(it);
        else
            ++it;
    }
    if (entries_.size() > maxEntries) {
        std::vector<std::pair<QDateTime, QString>> bySeen;
        bySeen.reserve(size_t(entries_.size()));
        for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) bySeen.emplace_back(it->seen, it.key());
        std::sort(bySeen.begin(), bySeen.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Newest come first, so of 501 entries the one at index 500, the oldest, goes.
        for (size_t i = maxEntries; i < bySeen.size(); ++i) entries_.remove(bySeen[i].second);
    }
    write();
}

std::optional<QString> MCPSessions::name(const QString& sessionID) const {
    const auto found = entries_.constFind(sessionID);
    if (found == entries_.constEnd()) return std::nullopt;
    return found->name;
}

// A known session stored without an owner gives an empty string, not none, so callers can tell it
// from an unknown id.
std::optional<QString> MCPSessions::owner(const QString& sessionID) const {
    const auto found = entries_.constFind(sessionID);
    if (found == entries_.constEnd()) return std::nullopt;
    return found->owner;
}

bool MCPSessions::forget(const QString& sessionID) {
    if (entries_.remove(sessionID) == 0) return false;
    write();
    return true;
}

void MCPSessions::write() const {
    if (!location_) return;
    nlohmann::json out = nlohmann::json::object();
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        nlohmann::json entry = {{"name", it->name.toStdString()},
                                {"seen", IsoDate::formatSeconds(it->seen).toStdString()}};
        if (!it->owner.isEmpty()) entry["owner"] = it->owner.toStdString();
        out[it.key().toStdString()] = std::move(entry);
    }
    std::string bytes;
    try {
        // Invalid UTF-8 is replaced instead of throwing; any other JSON error returns before the
        // existing file is touched.
        bytes = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return;
    }
    // A failure leaves the names in memory as they are.
    SafeFile::makePrivateFolder(QFileInfo(*location_).path());
    SafeFile::replacePrivate(*location_, QByteArray::fromStdString(bytes));
}
