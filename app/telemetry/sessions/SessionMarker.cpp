/*
 * Turns a session marker into compact JSON and back, and compares two markers by value. Encoding
 * writes dates as UTC text in whole seconds. Decoding passes integers and dates through typed
 * helpers and gives up on the whole marker at the first value that does not fit. Comparison is by
 * the millisecond, so a marker holding a finer time does not equal its own decoded copy.
 */
#include "telemetry/sessions/SessionMarker.h"

#include "common/BoundedJson.h"
#include "common/text/IsoDate.h"

#include <QTimeZone>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Validity is compared first because an invalid date has no meaningful millisecond value; two
// invalid dates count as equal. Valid ones are compared as instants, so 12:00Z equals 14:00+02:00.
bool sameDate(const QDateTime& a, const QDateTime& b) {
    if (a.isValid() != b.isValid()) return false;
    return !a.isValid() || a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch();
}

std::string text(const QString& s) { return s.toStdString(); }

// An integer in range; an integral floating value counts, as the platform's decoders read it.
std::optional<qint64> integer(const Json& v, qint64 min, qint64 max) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            // The parser keeps non-negative integers as unsigned, so a number above the signed
            // maximum, such as 9223372036854775808, must be refused before the cast would turn it
            // negative.
            if (u > std::uint64_t(std::numeric_limits<qint64>::max())) return std::nullopt;
            const qint64 i = qint64(u);
            return (i < min || i > max) ? std::nullopt : std::optional<qint64>(i);
        }
        const qint64 i = v.get<qint64>();
        return (i < min || i > max) ? std::nullopt : std::optional<qint64>(i);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 3.0 passes as 3, while 3.5 fails the truncation test.
        if (!std::isfinite(d) || std::trunc(d) != d || d < double(min) || d > double(max)) return std::nullopt;
        return qint64(d);
    }
    return std::nullopt;
}

std::optional<QDateTime> date(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return SessionMarker::parseDate(QString::fromStdString(v.get<std::string>()));
}

}  // namespace

bool SessionMarker::operator==(const SessionMarker& o) const {
    // The two dates are dereferenced only after both sides are known to agree on having one.
    const bool hung =
        hungSince.has_value() == o.hungSince.has_value() && (!hungSince || sameDate(*hungSince, *o.hungSince));
    return version == o.version && pid == o.pid && sameDate(processStart, o.processStart) && sameDate(start, o.start) &&
           sameDate(lastBeat, o.lastBeat) && hung && powerOff == o.powerOff && crashReporting == o.crashReporting &&
           debugged == o.debugged && counters == o.counters && peakMemoryMB == o.peakMemoryMB;
}

QString SessionMarker::formatDate(const QDateTime& d) {
    // Rounds down rather than toward zero, so times before 1970 also drop to the earlier second:
    // -1 ms gives second -1, which is 23:59:59, where truncation would give 0.
    const qint64 secs = qint64(std::floor(double(d.toMSecsSinceEpoch()) / 1000.0));
    return QDateTime::fromSecsSinceEpoch(secs, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QLatin1Char('Z');
}

std::optional<QDateTime> SessionMarker::parseDate(const QString& s) {
    return IsoDate::parse(s, IsoDate::Fraction::refused);
}

QByteArray SessionMarker::encode() const {
    Json j = Json::object();
    j["version"] = text(version);
    j["pid"] = pid;
    j["processStart"] = text(formatDate(processStart));
    j["start"] = text(formatDate(start));
    j["lastBeat"] = text(formatDate(lastBeat));
    if (hungSince) j["hungSince"] = text(formatDate(*hungSince));
    j["powerOff"] = powerOff;
    j["crashReporting"] = crashReporting;
    j["debugged"] = debugged;
    Json c = Json::object();
    // The map iterates in key order and the ordered JSON object keeps that order, so equal
    // counters give the same text.
    for (auto it = counters.cbegin(); it != counters.cend(); ++it) c[text(it.key())] = it.value();
    j["counters"] = std::move(c);
    if (peakMemoryMB) j["peakMemoryMB"] = *peakMemoryMB;
    return QByteArray::fromStdString(j.dump());
}

std::optional<SessionMarker> SessionMarker::decode(const QByteArray& bytes) {
    const Json j = BoundedJson::parse<Json>(bytes);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto has = [&](const char* key) { return j.contains(key); };
    // Presence is checked up front because a const JSON object must not be indexed with a missing
    // key; the plain j[...] reads of required keys below rely on this.
    for (const char* key :
         {"version", "pid", "processStart", "start", "lastBeat", "powerOff", "crashReporting", "debugged", "counters"})
        if (!has(key)) return std::nullopt;

    SessionMarker m;
    if (!j["version"].is_string()) return std::nullopt;
    m.version = QString::fromStdString(j["version"].get<std::string>());
    const auto pid = integer(j["pid"], std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    if (!pid) return std::nullopt;
    m.pid = qint32(*pid);
    const auto processStart = date(j["processStart"]), start = date(j["start"]), lastBeat = date(j["lastBeat"]);
    if (!processStart || !start || !lastBeat) return std::nullopt;
    m.processStart = *processStart;
    m.start = *start;
    m.lastBeat = *lastBeat;
    // Optional keys: absent or null both mean none.
    if (has("hungSince") && !j["hungSince"].is_null()) {
        const auto hung = date(j["hungSince"]);
        if (!hung) return std::nullopt;
        m.hungSince = *hung;
    }
    // Each key is paired with the address of its field. Only a JSON boolean is taken; the number 1
    // or the text "true" fails the marker.
    for (const auto& [key, field] : {std::pair{"powerOff", &m.powerOff}, std::pair{"crashReporting", &m.crashReporting},
                                     std::pair{"debugged", &m.debugged}}) {
        if (!j[key].is_boolean()) return std::nullopt;
        *field = j[key].get<bool>();
    }
    if (!j["counters"].is_object()) return std::nullopt;
    // Counter names are not checked against a list, so an unfamiliar one is kept. An empty object
    // is fine, but one bad value fails the marker.
    for (const auto& [key, value] : j["counters"].items()) {
        const auto n = integer(value, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        if (!n) return std::nullopt;
        m.counters.insert(QString::fromStdString(key), *n);
    }
    if (has("peakMemoryMB") && !j["peakMemoryMB"].is_null()) {
        const auto peak =
            integer(j["peakMemoryMB"], std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
        if (!peak) return std::nullopt;
        m.peakMemoryMB = *peak;
    }
    return m;
}
