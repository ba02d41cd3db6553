#pragma once

#include "automation/control/ControlCaller.h"
#include "automation/control/ControlRequest.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

class ControlService;
class ModelContext;

// The stage verbs, through which a client fills a private folder on this computer that the file
// verbs can read. They run one at a time and write their own audit entries.
namespace StageVerbs {

// Puts run in as the handler of the stage verbs.
void install(ControlService& service);
QByteArray run(ModelContext* context, const ControlRequest& request, const ControlCaller& caller);
QByteArray put(ModelContext* context, const ControlRequest& request, const QString& owner, const ControlCaller& caller);
// Grants or withdraws a network client's right to upload ("automation.uploadClients").
bool setCanUpload(bool allowed, const QUuid& clientID);

}  // namespace StageVerbs
