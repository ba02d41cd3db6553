#pragma once

#include "telemetry/analytics/AnalyticsSeam.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

#include <nlohmann/json.hpp>

// The analytics client's wire records. Each is made complete and never changes, so it can be
// handed between threads freely. Their JSON keys are the field names in field order; an absent
// value is left out (never null), every parameter value is a string and dates are UTC to the
// second ("2026-03-12T13:00:00Z").
namespace AnalyticsJson {

using Json = nlohmann::ordered_json;

QString dateText(const QDateTime& at);
// Only the exact form dateText writes.
std::optional<QDateTime> parseDate(const QString& text);

}  // namespace AnalyticsJson

class AnalyticsEvent {
public:
    using Json = AnalyticsJson::Json;

    AnalyticsEvent(QString appId, QString userId, QString sessionId, QString eventName, QDateTime timestamp,
                   std::optional<AnalyticsParameters> eventParameters, QString eventId);

    const QString& eventId() const { return eventId_; }
    const QString& appId() const { return appId_; }
    const QString& userId() const { return userId_; }
    const QString& sessionId() const { return sessionId_; }
    const QString& eventName() const { return eventName_; }
    const QDateTime& timestamp() const { return timestamp_; }
    // None when the event has no parameters (an empty map is never kept).
    const std::optional<AnalyticsParameters>& eventParameters() const { return eventParameters_; }

    Json toJson() const;

    struct Decoded;
    // An event object as the pending file keeps it: a missing or null eventId gets a new one;
    // a missing required key, a wrong type or a date in another form fails; other keys are
    // ignored.
    static Decoded fromJson(const Json& object);

private:
    QString eventId_;
    QString appId_;
    QString userId_;
    QString sessionId_;
    QString eventName_;
    QDateTime timestamp_;
    std::optional<AnalyticsParameters> eventParameters_;
};

struct AnalyticsEvent::Decoded {
    std::optional<AnalyticsEvent> event;
    QString error;  // why it failed
};

using AnalyticsEvents = QList<AnalyticsEvent>;

namespace AnalyticsJson {

Json eventsToJson(const AnalyticsEvents& events);

struct DecodedEvents {
    AnalyticsEvents events;
    QString error;  // set when the array (or any event in it) failed: then no events
    bool ok() const { return error.isEmpty(); }
};
// A JSON array of event objects; one bad event fails the whole array.
DecodedEvents eventsFromJson(const Json& array);
DecodedEvents eventsFromBytes(const QByteArray& text);

}  // namespace AnalyticsJson

// One batch, the body of "ReceiveAnalytics".
class AnalyticsRequest {
public:
    explicit AnalyticsRequest(AnalyticsEvents events) : events_(std::move(events)) {}
    const AnalyticsEvents& events() const { return events_; }
    AnalyticsJson::Json toJson() const;

private:
    AnalyticsEvents events_;
};

struct DeviceInfo;

// The registration of one analytics session, the body of "StartSession". Only the client makes
// one, with all its values.
class AnalyticsSessionStart {
public:
    AnalyticsSessionStart(bool isAdmin, QString appId, QString userId, QString sessionId, QDateTime startTime,
                          const DeviceInfo& device);

    const QString& appId() const { return appId_; }
    const QString& userId() const { return userId_; }
    const QString& sessionId() const { return sessionId_; }
    const QDateTime& startTime() const { return startTime_; }
    AnalyticsJson::Json toJson() const;

private:
    bool isAdmin_;
    QString appId_;
    QString userId_;
    QString sessionId_;
    QDateTime startTime_;
    // The eleven device texts in body order; none where absent.
    QList<std::pair<const char*, std::optional<QString>>> device_;
};
