/*
 * Registers the local-folder engine and gives three sign-in paths their shared presenters; it adds
 * no views or settings panes, so the registrar parameter stays unnamed.
 */
#include "window/AreaRegistration.h"

#include "connect/ssh/AskedLogin.h"
#include "connect/credentials/EntraAuth.h"
#include "connect/ssh/InteractiveAuth.h"
#include "connect/engines/LocalFolderConnectorEngine.h"
#include "connect/ui/EntraSignInPresenter.h"
#include "connect/ui/InteractiveAlert.h"
#include "connect/ui/LoginAlert.h"

void registerConnectArea(AreaRegistrar&) {
    LocalFolderConnectorEngine::registerEngine();
    // The sign-in alerts and panels the core's callbacks reach.
    EntraAuth::setPanel(&EntraSignInPresenter::shared());
    // Only the address of a shared presenter is passed, so nothing is allocated here.
    AskedLogin::setPresenter(&LoginAlertPresenter::shared());
    InteractiveAuth::setPresenter(&InteractiveAlertPresenter::shared());
}
