/*
 * Reads the environment anew on each call; no answer is kept.
 */
#include "common/Sandbox.h"

#include <QtGlobal>

namespace Sandbox {

bool isOutsideAppSandbox() { return !qEnvironmentVariableIsSet("APP_SANDBOX_CONTAINER_ID"); }

}  // namespace Sandbox
