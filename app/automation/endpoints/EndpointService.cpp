#include "automation/endpoints/EndpointService.h"

#include "automation/control/ControlService.h"
#include "automation/verbs/ExecVerb.h"
#include "automation/verbs/HostTrustVerbs.h"
#include "automation/verbs/library/LibraryListings.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/verbs/LogVerbs.h"
#include "automation/verbs/library/NoteVerbs.h"
#include "automation/verbs/QueryVerb.h"
#include "automation/verbs/RequestVerbs.h"
#include "automation/verbs/library/SecretVerbs.h"
#include "automation/verbs/WebVerbs.h"
#include "automation/verbs/files/DiffVerb.h"
#include "automation/verbs/files/FileVerbs.h"
#include "automation/verbs/files/StageVerbs.h"
#include "automation/verbs/window/UIVerbs.h"
#include "library/store/ModelContainer.h"

std::unique_ptr<ControlService> makeEndpointService(ModelContainer* container) {
    auto service = std::make_unique<ControlService>(container != nullptr ? container->mainContext() : nullptr);
    LogVerbs::install(*service);
    SecretVerbs::install(*service);
    LibraryListings::install(*service);
    LibraryVerbs::install(*service);
    QueryVerb::install(*service);
    RequestVerbs::install(*service);
    HostTrustVerbs::install(*service);
    NoteVerbs::install(*service);
    WebVerbs::install(*service);
    StageVerbs::install(*service);
    FileVerbs::install(*service);
    ExecVerb::install(*service);
    DiffVerb::install(*service);
    UIVerbs::install(*service);
    return service;
}
