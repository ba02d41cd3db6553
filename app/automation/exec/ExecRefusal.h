#pragma once

#include "library/records/ConnectionKind.h"
#include "library/records/LibraryEnums.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// Why automation may not run commands on a connection now, naming it as stored; empty when it
// may. Checked in this order: the kind (SSH or SFTP only), the exec permission (the exec list or
// a live exec grant), then writes (the access mode with any live write grant).
QString execRefusal(const QString& name, ConnectionKind kind, const QUuid& id, ConnectionAccessMode mode,
                    const QDateTime& now);

// Uses up the one-time grants that let a command through: the exec grant when the connection is
// not on the exec list, the write grant of an agents-read-only connection. Grants with an end
// time stay. False when a grant that was needed is gone, taken by another command meanwhile.
bool useExecGrants(const QUuid& id, ConnectionAccessMode mode, const QDateTime& now);
