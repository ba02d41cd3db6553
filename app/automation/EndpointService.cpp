/*
 * Assembles a control service: creates it on the container's main context, then installs the verb
 * groups on it one after another, and passes ownership to the caller. A new verb group takes
 * effect at this endpoint once its install call is added here.
 */
#include "automation/EndpointService.h"

#include "automation/ControlService.h"
#include "automation/HostTrustVerbs.h"
#include "automation/LibraryListings.h"
#include "automation/LibraryVerbs.h"
#include "automation/LogVerbs.h"
#include "automation/NoteVerbs.h"
#include "automation/QueryVerb.h"
#include "automation/RequestVerbs.h"
#include "automation/SecretVerbs.h"
#include "library/store/ModelContainer.h"

std::unique_ptr<ControlService> makeEndpointService(ModelContainer* container) {
    // A null container is accepted: the service then gets a null context, and the same verbs are
    // still installed.
    auto service = std::make_unique<ControlService>(container != nullptr ? container->mainContext() : nullptr);
    LogVerbs::install(*service);
    SecretVerbs::install(*service);
    LibraryListings::install(*service);
    LibraryVerbs::install(*service);
    QueryVerb::install(*service);
    RequestVerbs::install(*service);
    HostTrustVerbs::install(*service);
    NoteVerbs::install(*service);
    service->installWebVerbs();
    service->installStageVerbs();
    service->installFileVerbs();
    service->installExecVerb();
    service->installDiffVerb();
    service->installUIVerbs();
    return service;
}
