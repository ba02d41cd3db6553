/*
 * Compares, hashes and serialises the sidebar selection, a case plus at most one payload: an id or
 * a library filter. Writing goes from toJson to toJsonText; reading goes from fromJsonText, which
 * only parses, to fromJson, which validates step by step and reports the first problem found. Both
 * directions share one table of case names and one test for which cases carry an id, so the two
 * forms stay in step.
 */
#include "library/records/SidebarItem.h"

#include "common/text/UuidText.h"

namespace {

using Json = nlohmann::ordered_json;

// Indexed by the numeric value of Case, so the order must match the enum exactly. These strings
// are also the keys of the saved form: renaming one makes earlier saved selections unreadable.
const char* const kCaseNames[] = {"workspace",          "library",  "accounts", "tunnels", "secrets", "automationLog",
                                  "automationRequests", "favorite", "tag"};

// Equality, writing and reading all depend on this, so a new case with an id must be added here or
// its id is ignored in comparisons and dropped from the JSON.
bool carriesId(SidebarItem::Case c) {
    return c == SidebarItem::Case::workspace || c == SidebarItem::Case::favorite || c == SidebarItem::Case::tag;
}

// Accepts a null error pointer, for callers that do not want the reason.
bool fail(QString* error, const QString& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

std::optional<LibraryFilter> SidebarItem::filter() const {
    if (case_ != Case::library) return std::nullopt;
    return filter_;
}

// Compares only the payload that the case uses; two items of a case without one are equal as soon
// as the cases match.
bool SidebarItem::operator==(const SidebarItem& other) const {
    if (case_ != other.case_) return false;
    if (carriesId(case_)) return id_ == other.id_;
    if (case_ == Case::library) return filter_ == other.filter_;
    return true;
}

// Consistent with equality: library items hash their filter's stored form, and the others hash the
// id, which is null for cases that carry none.
size_t qHash(const SidebarItem& item, size_t seed) noexcept {
    const int position = static_cast<int>(item.itemCase());
    if (const auto f = item.filter()) return qHashMulti(seed, position, storedForm(*f));
    return qHashMulti(seed, position, item.id());
}

QString SidebarItem::caseName(Case c) { return QString::fromLatin1(kCaseNames[static_cast<int>(c)]); }

nlohmann::ordered_json SidebarItem::toJson() const {
    Json inner = Json::object();
    if (carriesId(case_))
        inner["_0"] = uuidText(id_).toStdString();
    else if (case_ == Case::library)
        inner["_0"] = filter_;
    Json out = Json::object();
    out[kCaseNames[static_cast<int>(case_)]] = std::move(inner);
    return out;
}

QByteArray SidebarItem::toJsonText() const { return QByteArray::fromStdString(toJson().dump()); }

std::optional<SidebarItem> SidebarItem::fromJson(const nlohmann::ordered_json& json, QString* error) {
    if (!json.is_object()) {
        fail(error, QStringLiteral("Expected to decode a dictionary but found %1 instead.")
                        .arg(QString::fromUtf8(json.type_name())));
        return std::nullopt;
    }
    std::optional<Case> found;
    const Json* value = nullptr;
    // Counts known keys and skips unknown ones. An object with "library" and "extra" counts 1 and
    // is accepted; one with "library" and "tag" counts 2 and is refused, as is an empty object
    // with 0.
    int recognised = 0;
    for (auto it = json.begin(); it != json.end(); ++it) {
        for (int i = 0; i < int(std::size(kCaseNames)); ++i) {
            if (it.key() == kCaseNames[i]) {
                ++recognised;
                found = static_cast<Case>(i);
                value = &it.value();
            }
        }
    }
    // Past this check, found and value are both set, so the dereferences below are valid.
    if (recognised != 1) {
        fail(error, QStringLiteral("Invalid number of keys found, expected one."));
        return std::nullopt;
    }
    const QString name = caseName(*found);
    if (!value->is_object()) {
        fail(error, QStringLiteral("The value of %1 is not an object.").arg(name));
        return std::nullopt;
    }
    // Cases without a payload accept any object as their value; its members are not looked at.
    if (!carriesId(*found) && *found != Case::library) return SidebarItem(*found);

    const auto payload = value->find("_0");
    if (payload == value->end() || !payload->is_string()) {
        fail(error, QStringLiteral("The value of %1 has no text member \"_0\".").arg(name));
        return std::nullopt;
    }
    const QString text = QString::fromStdString(payload->get<std::string>());
    if (*found == Case::library) {
        const auto f = fromStored<LibraryFilter>(text);
        if (!f) {
            fail(error, QStringLiteral("\"%1\" is not a library filter.").arg(text));
            return std::nullopt;
        }
        return library(*f);
    }
    const auto id = uuidFromText(text);
    if (!id) {
        fail(error, QStringLiteral("\"%1\" is not a UUID.").arg(text));
        return std::nullopt;
    }
    // The filter is a filler here, the same one the id-carrying factories use.
    return SidebarItem(*found, *id, LibraryFilter::all);
}

std::optional<SidebarItem> SidebarItem::fromJsonText(const QByteArray& text, QString* error) {
    // The last argument turns exceptions off, so malformed text yields a discarded value to test
    // for instead of a throw.
    Json json = Json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (json.is_discarded()) {
        fail(error, QStringLiteral("The data is not valid JSON."));
        return std::nullopt;
    }
    return fromJson(json, error);
}
