#pragma once

#include "library/ConnectionKind.h"
#include "library/LibraryEnums.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// Why automation may not run commands on a connection now, naming it; empty when it may: its
// kind is SSH or SFTP, it is on the exec list or has a live exec grant, and its access mode with
// the live grants allows writes.
QString execRefusal(const QString& name, ConnectionKind kind, const QUuid& id, ConnectionAccessMode mode,
                    const QDateTime& now);
