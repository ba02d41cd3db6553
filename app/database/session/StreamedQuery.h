#pragma once

#include "database/session/SqlCoreApi.h"
#include "database/session/SqlReplies.h"

#include <QByteArray>

#include <optional>

// A statement on the handle's own session, its reply decoded as SQLQueryResult::decode does:
// where the core hands the rows out as it reads them, the core reads on a second thread while
// the calling one decodes, so the decode ends about when the core's read does. None for no
// reply or an undecodable one (a piece of rows included). Blocks; call it off the GUI thread.
// The reading thread is joined before it returns, whatever happened.
std::optional<SQLQueryResult> runStreamedQuery(const SqlCoreApi& core, qint64 handle, const QByteArray& statement,
                                               int mode, int stopAtLimit);
