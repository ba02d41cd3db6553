#pragma once

#include "telemetry/sessions/SessionMarker.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The folder of the session markers, with the "last-launch" file beside them. Holds no state
// but its folder and no lock: only the session monitor's queue uses it. Several processes may
// share the folder; each touches only its own marker.
class SessionMarkerStore {
public:
    explicit SessionMarkerStore(QString directory) : m_directory(std::move(directory)) {}

    // The Sessions folder under Application Support, or none when there is no data home.
    // Creates nothing.
    static std::optional<SessionMarkerStore> defaultDirectory();

    QString directory() const { return m_directory; }
    // "session-<pid>.json" inside the folder.
    QString markerPath(qint32 pid) const;
    QString lastLaunchPath() const;

    // Makes the folder and replaces the marker's file as a whole. False (with the reason in
    // *error) when the folder cannot be made or the file cannot be written.
    bool write(const SessionMarker& marker, QString* error = nullptr) const;
    // Deletes the marker of a pid; false when it cannot (also when there is none).
    bool remove(qint32 pid, QString* error = nullptr) const;
    // The markers of processes that no longer run, latest `lastBeat` first; their files are
    // deleted, as are files that do not read as markers. Markers of running processes stay.
    QList<SessionMarker> takePrevious() const;
    // Seconds since the launch recorded before, or none; records `now` as the latest launch.
    std::optional<double> recordLaunch(const QDateTime& now) const;

    // The text of a number of seconds since 1970 in "last-launch": the shortest decimal form
    // that reads back to the same double.
    static QString launchText(double secondsSince1970);
    // The whole trimmed text as a decimal number in the C locale; none otherwise.
    static std::optional<double> parseLaunchText(const QByteArray& text);

private:
    QString m_directory;
};

// Values shared by the report of earlier sessions and the session summary.
namespace SessionValues {

// Whole minutes of a number of seconds, from "0" up to "100000".
QString minutesText(double seconds);
// "<250", "250-500", "500-1000", "1000-2000", "2000-4000" or "4000+".
QString memoryBucket(qint64 megabytes);

// Crash state: 0 the previous run did not crash (or nothing is known), 1 it crashed,
// 2 unknown (crash reporting is not running in this launch).
QString uncleanReason(const SessionMarker& marker, int crashState, const std::optional<QDateTime>& bootTime);
QMap<QString, QString> uncleanParameters(const SessionMarker& marker, int crashState,
                                         const std::optional<QDateTime>& bootTime);

}  // namespace SessionValues
