#pragma once

#include <QDateTime>
#include <QString>

// The day's transcript of remote commands that automation ran: "<logs>/Commands/yyyy-MM-dd.log".
namespace CommandTranscript {

// The transcript file of the local day of `at`.
QString fileFor(const QDateTime& at);
QString folder();

// Opens the day's file with its default application; when it is missing, the folder; when that
// is missing too, the alert sound plays.
void open(const QDateTime& forDayOf);

}  // namespace CommandTranscript
