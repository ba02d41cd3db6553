#pragma once

// Whether this build runs inside an application sandbox. There is no such sandbox on this
// system; a container that sets APP_SANDBOX_CONTAINER_ID is treated as one.
namespace Sandbox {

// True when the environment has no APP_SANDBOX_CONTAINER_ID (set, even empty, means inside).
bool isOutsideAppSandbox();

}  // namespace Sandbox
