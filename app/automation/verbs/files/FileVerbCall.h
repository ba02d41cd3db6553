#pragma once

#include "automation/control/ControlRequest.h"
#include "automation/control/ControlService.h"
#include "automation/verbs/files/FileSession.h"
#include "automation/verbs/files/FileTarget.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <memory>

class ModelContext;

// What a file verb knows once the common checks let it through, and the steps every one of them
// ends with.
namespace FileVerbs {

struct Context {
    ModelContext* store = nullptr;
    const ControlRequest& request;
    const ControlCaller& caller;
    const FileTarget& target;
    std::shared_ptr<RemoteFileBackend> backend;
};

// The audit row and the debug line of a finished verb.
void record(const Context& c, const Record& entry, const QByteArray& reply, const QElapsedTimer& timer);
// The verb's remote work on a worker of its own while this endpoint thread waits.
QByteArray runRemote(const Context& c, const FileSession::Body& body);
// {"ok": false, "error", "hint"} with the hint as text.
QByteArray failure(const QString& error, const QString& hint);

// fs.sync after the common checks.
QByteArray syncVerb(const Context& c, const QElapsedTimer& timer);

}  // namespace FileVerbs
