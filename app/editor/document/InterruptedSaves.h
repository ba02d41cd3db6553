#pragma once

#include <QByteArray>
#include <QString>

// The temporary a local save writes beside its target is recorded for as long as the save runs,
// so that one left by a kill mid-save is removed at the next start. One record per temporary in
// a private folder: the saving process (pid and start time) and the temporary's path.
namespace InterruptedSaves {

// $XDG_DATA_HOME/Orvel/SavesInProgress; without a data home, a private scratch folder.
QString recordDirectory();
// Records `temporary` before it is made. The record's path, or "" when it could not be written
// (the save goes on without it).
QString begin(const QByteArray& temporary);
// The temporary was renamed or removed.
void end(const QString& record);
// Removes each recorded temporary whose process is gone, then its record. Only a regular file
// of this user's named like a save's temporary is removed; a record naming anything else, or
// one that cannot be read, is dropped alone. Records of running processes stay.
void sweep();

}  // namespace InterruptedSaves
