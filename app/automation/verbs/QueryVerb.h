#pragma once

#include "connect/engines/ConnectorRequest.h"
#include "database/session/SqlEngine.h"
#include "telemetry/analytics/ConnectionAnalyticsTarget.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <chrono>
#include <optional>
#include <variant>

class ControlService;
class ModelContext;
struct ControlCaller;
struct ControlRequest;

// The `query` verb: one SQL statement against one SQL connection of the library, in a session
// opened for this request alone (through a shared jump-host tunnel when the connection has one).
// Runs on the endpoint's thread: the library is read on the GUI thread, the session runs on a
// worker, so the GUI thread never waits on the server.
namespace QueryVerb {

// What the text does, as the read-only guard sees it.
enum class Statement {
    read,      // only reads: no audit, no change notice
    session,   // allowed on a read-only session without reading (BEGIN, SET, USE, a comment): audited
    write,     // everything else: audited, announced, refused where writes are not allowed
    multiple,  // more than one statement: refused everywhere, audited and announced like a write
};

Statement classify(const QString& sql, const std::optional<SQLEngine>& engine);

struct QueryTarget {
    SQLEngine engine = SQLEngine::postgres;
    ConnectorRequest request;  // no secrets yet
    QString label;             // "<workspace or ?>:<name>", for the debug line
    int tunnelTimeout = 10;    // seconds; also bounds the connect
    bool writesAllowed = false;
    ConnectionAnalyticsTarget analytics;
};

struct Resolved {
    std::variant<QueryTarget, QString> result;  // the target, or the refusal text
    Statement statement = Statement::write;
};

// GUI thread (runs itself there through runOnMain). The checks in order: missing connection,
// matches, kind, one statement, access mode (writing statements only), login asked each time,
// credential required.
Resolved resolveQueryTarget(ModelContext* context, const std::optional<QString>& connection,
                            const std::optional<QString>& workspace, const QString& sql);

// Opens the session, runs the text once and closes the session in the background. Blocks its
// thread: never call it on the GUI thread.
QByteArray executeQuery(const QueryTarget& target, const QString& sql);

// The one connection matching the name (and workspace), by the resolution's rules.
std::optional<QUuid> connectionID(ModelContext* context, const std::optional<QString>& name,
                                  const std::optional<QString>& workspace);

// The whole verb: checks, execution, the audit entry for anything but a read, the change notice
// for a writing statement.
QByteArray query(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);

void install(ControlService& service);

// How long a statement may run before it is cancelled (300 s); tests shorten it.
void setStatementLimitForTesting(std::optional<std::chrono::milliseconds> limit);

}  // namespace QueryVerb
