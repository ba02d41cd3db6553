/*
 * Turns analytics events, batches and session starts into JSON, and reads stored events back.
 * Writing goes from the batch to the event list to each event, with dates formatted in one place.
 * Reading runs the other way: bytes are parsed, the array is walked and each object is checked
 * field by field. Failures come back as an error text beside an empty result, not as an exception,
 * so callers look at that text or at the optional event before using anything.
 */
#include "telemetry/analytics/AnalyticsRecords.h"

#include "common/BoundedJson.h"
#include "common/text/IsoDate.h"
#include "telemetry/analytics/DeviceInfo.h"

namespace AnalyticsJson {

QString dateText(const QDateTime& at) { return IsoDate::formatSeconds(at); }

std::optional<QDateTime> parseDate(const QString& text) {
    // "yyyy-MM-ddTHH:mm:ssZ" and nothing else.
    if (text.size() != 20 || !text.endsWith(QLatin1Char('Z'))) return std::nullopt;
    // The length test has already turned away offsets and fractions: "2026-03-12T13:00:00Z" has 20
    // characters, while the same time ending in "+00:00" has 25.
    return IsoDate::parse(text, IsoDate::Fraction::refused);
}

}  // namespace AnalyticsJson

namespace {

using Json = AnalyticsJson::Json;

std::string utf8(const QString& text) { return text.toStdString(); }

// The text under a key: none when absent; `wrong` set when present but no string (null counts
// as absent only where `nullIsAbsent`).
std::optional<QString> textAt(const Json& object, const char* key, bool nullIsAbsent, QString& error) {
    // An empty return has two meanings, absent or of the wrong type, and only the error text tells
    // them apart. Callers therefore test it before they report a key as missing.
    const auto it = object.find(key);
    if (it == object.end() || (nullIsAbsent && it->is_null())) return std::nullopt;
    if (!it->is_string()) {
        error = QStringLiteral("%1 is not a string").arg(QLatin1String(key));
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

}  // namespace

// An empty parameter map is stored as none here, so toJson() leaves the key out whether the caller
// passed no map or an empty one.
AnalyticsEvent::AnalyticsEvent(QString appId, QString userId, QString sessionId, QString eventName, QDateTime timestamp,
                               std::optional<AnalyticsParameters> eventParameters, QString eventId)
    : eventId_(std::move(eventId)),
      appId_(std::move(appId)),
      userId_(std::move(userId)),
      sessionId_(std::move(sessionId)),
      eventName_(std::move(eventName)),
      timestamp_(std::move(timestamp)),
      eventParameters_(eventParameters && !eventParameters->isEmpty() ? std::move(eventParameters) : std::nullopt) {}

Json AnalyticsEvent::toJson() const {
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // of the keys in the output. Moving a line changes the written text.
    Json j = Json::object();
    j["eventId"] = utf8(eventId_);
    j["appId"] = utf8(appId_);
    j["userId"] = utf8(userId_);
    j["sessionId"] = utf8(sessionId_);
    j["eventName"] = utf8(eventName_);
    j["timestamp"] = utf8(AnalyticsJson::dateText(timestamp_));
    if (eventParameters_) {
        Json p = Json::object();
        for (auto it = eventParameters_->cbegin(); it != eventParameters_->cend(); ++it)
            p[utf8(it.key())] = utf8(it.value());
        j["eventParameters"] = std::move(p);
    }
    return j;
}

// The first error wins: each stage runs only while the error text is empty, and an event is built
// only if it still is at the end.
AnalyticsEvent::Decoded AnalyticsEvent::fromJson(const Json& object) {
    Decoded d;
    if (!object.is_object()) {
        d.error = QStringLiteral("an event is not an object");
        return d;
    }
    QString error;
    // A null id counts as absent and is no error, unlike a null in the required keys below. An id
    // of another type, such as a number, sets the error and the loop below does not start.
    const std::optional<QString> eventId = textAt(object, "eventId", true, error);
    QString required[4];
    const char* const names[4] = {"appId", "userId", "sessionId", "eventName"};
    // The index ties names[i] to required[i], and the constructor call at the end takes them in
    // this same order. Change all three together.
    for (int i = 0; i < 4 && error.isEmpty(); ++i) {
        const std::optional<QString> v = textAt(object, names[i], false, error);
        if (!v && error.isEmpty()) error = QStringLiteral("%1 is missing").arg(QLatin1String(names[i]));
        if (v) required[i] = *v;
    }
    std::optional<QDateTime> timestamp;
    if (error.isEmpty()) {
        const std::optional<QString> text = textAt(object, "timestamp", false, error);
        if (!text && error.isEmpty()) error = QStringLiteral("timestamp is missing");
        // The assignment inside the condition is intended. A text that does not parse leaves the
        // timestamp empty and sets the error, so the dereference further down is reached only with
        // a value.
        if (text && !(timestamp = AnalyticsJson::parseDate(*text))) error = QStringLiteral("timestamp is not a date");
    }
    std::optional<AnalyticsParameters> parameters;
    if (error.isEmpty()) {
        const auto it = object.find("eventParameters");
        // Absent and null both mean no parameters. An empty object is accepted too, and the
        // event's constructor then reduces it to none.
        if (it != object.end() && !it->is_null()) {
            if (!it->is_object()) {
                error = QStringLiteral("eventParameters is not an object");
            } else {
                AnalyticsParameters p;
                for (const auto& [key, value] : it->items()) {
                    if (!value.is_string()) {
                        // Leaving the loop here still stores the pairs read so far, but the error
                        // check below discards them with the rest.
                        error = QStringLiteral("a parameter value is not a string");
                        break;
                    }
                    p.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
                }
                parameters = std::move(p);
            }
        }
    }
    if (!error.isEmpty()) {
        d.error = error;
        return d;
    }
    // An event stored without an id is given one at each decoding, so it has to be written back
    // for the id to last.
    d.event.emplace(required[0], required[1], required[2], required[3], *timestamp, std::move(parameters),
                    eventId.value_or(AnalyticsIdentity::newId()));
    return d;
}

namespace AnalyticsJson {

Json eventsToJson(const AnalyticsEvents& events) {
    Json a = Json::array();
    for (const AnalyticsEvent& e : events) a.push_back(e.toJson());
    return a;
}

// An empty array succeeds with no events, so an empty list alone does not show a failure; ok()
// does.
DecodedEvents eventsFromJson(const Json& array) {
    DecodedEvents out;
    if (!array.is_array()) {
        out.error = QStringLiteral("not a JSON array");
        return out;
    }
    for (const Json& item : array) {
        AnalyticsEvent::Decoded d = AnalyticsEvent::fromJson(item);
        if (!d.event) {
            // Events decoded before the bad one are dropped, so the caller gets all of them or
            // none.
            out.events.clear();
            out.error = d.error;
            return out;
        }
        out.events.append(std::move(*d.event));
    }
    return out;
}

DecodedEvents eventsFromBytes(const QByteArray& text) {
    const Json parsed = BoundedJson::parse<Json>(text);
    // A parse failure is reported as a discarded value, which must be caught here to be told apart
    // from valid JSON that is no array.
    if (parsed.is_discarded()) {
        DecodedEvents out;
        out.error = QStringLiteral("not JSON");
        return out;
    }
    return eventsFromJson(parsed);
}

}  // namespace AnalyticsJson

Json AnalyticsRequest::toJson() const {
    Json j = Json::object();
    j["events"] = AnalyticsJson::eventsToJson(events_);
    return j;
}

// The device texts are copied into key and value pairs, so the record does not depend on the
// DeviceInfo after construction. Their order in this list is their order in the body.
AnalyticsSessionStart::AnalyticsSessionStart(bool isAdmin, QString appId, QString userId, QString sessionId,
                                             QDateTime startTime, const DeviceInfo& d)
    : isAdmin_(isAdmin),
      appId_(std::move(appId)),
      userId_(std::move(userId)),
      sessionId_(std::move(sessionId)),
      startTime_(std::move(startTime)),
      device_{{"userAgent", d.userAgent},
              {"appVersion", d.appVersion},
              {"deviceType", d.deviceType},
              {"deviceModel", d.deviceModel},
              {"deviceVersion", d.deviceVersion},
              {"cpuArchitecture", d.cpuArchitecture},
              {"countryCode", d.countryCode},
              {"operatingSystem", d.operatingSystem},
              {"screenResolution", d.screenResolution},
              {"language", d.language},
              {"timezone", d.timezone}} {}

Json AnalyticsSessionStart::toJson() const {
    Json j = Json::object();
    // The key is written only for an admin; for everyone else it is left out and not sent as
    // false.
    if (isAdmin_) j["isAdmin"] = true;
    j["appId"] = utf8(appId_);
    j["userId"] = utf8(userId_);
    j["sessionId"] = utf8(sessionId_);
    j["startTime"] = utf8(AnalyticsJson::dateText(startTime_));
    for (const auto& [key, value] : device_)
        if (value) j[key] = utf8(*value);
    return j;
}
