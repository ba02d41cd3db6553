#pragma once

#include "automation/control/ControlRequest.h"

#include <QByteArray>
#include <QString>

class ModelContext;

// The window's picture, what waits for the person, and the window's widget tree. The bodies run
// on the GUI thread; only the picture is recorded.
namespace UIWindowVerbs {

QByteArray screenshot(ModelContext* context, const ControlRequest& request);
QByteArray sheetState();
QByteArray viewTree();

// Where a picture goes when the request names no file: a folder of this user's alone.
QString defaultCaptureFolder();

}  // namespace UIWindowVerbs
