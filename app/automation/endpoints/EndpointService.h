#pragma once

#include <memory>

class ControlService;
class ModelContainer;

// The control service an endpoint runs its requests in: over the library's main context (none
// records nothing) with every verb this build has installed.
std::unique_ptr<ControlService> makeEndpointService(ModelContainer* container);
