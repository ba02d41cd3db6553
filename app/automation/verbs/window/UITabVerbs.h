#pragma once

#include "automation/control/ControlRequest.h"

#include "files/backends/RemoteRecords.h"

#include <QByteArray>
#include <QList>

#include <nlohmann/json.hpp>

class ModelContext;

// The window state and tab verbs: each body runs on the GUI thread in one hop; the three
// changing verbs are recorded with an empty label.
namespace UITabVerbs {

QByteArray state();
QByteArray tabState(const ControlRequest& request);
QByteArray open(ModelContext* context, const ControlRequest& request);
QByteArray select(ModelContext* context, const ControlRequest& request);
QByteArray close(ModelContext* context, const ControlRequest& request);

// A remote panel's entries as the replies list them: name, path, isDirectory, size and, when
// known, modified.
nlohmann::ordered_json remoteEntryRecords(const QList<RemoteEntry>& entries);

}  // namespace UITabVerbs
