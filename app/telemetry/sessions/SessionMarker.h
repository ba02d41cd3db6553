#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>

// The record one monitored launch keeps on disk while it runs. A marker still there at a later
// launch tells that the session did not end normally (unless its process still runs).
struct SessionMarker {
    QString version;
    qint32 pid = 0;
    QDateTime processStart;
    QDateTime start;
    QDateTime lastBeat;
    std::optional<QDateTime> hungSince;
    bool powerOff = false;
    bool crashReporting = false;
    bool debugged = false;
    QMap<QString, qint64> counters;
    std::optional<qint64> peakMemoryMB;

    // All eleven fields, dates exactly.
    bool operator==(const SessionMarker& other) const;
    bool operator!=(const SessionMarker& other) const { return !(*this == other); }

    // Compact JSON; `hungSince` and `peakMemoryMB` left out when absent.
    QByteArray encode() const;
    // None when the text is not JSON, lacks a required key or holds a value of the wrong type.
    static std::optional<SessionMarker> decode(const QByteArray& json);

    // "2026-03-01T12:00:05Z": UTC, whole seconds (anything finer is dropped).
    static QString formatDate(const QDateTime& date);
    // Internet date-time with whole seconds and Z or a numeric offset; fractional seconds and
    // any other shape give none.
    static std::optional<QDateTime> parseDate(const QString& text);
};
