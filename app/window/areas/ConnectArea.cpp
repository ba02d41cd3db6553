#include "window/AreaRegistration.h"

#include "connect/AskedLogin.h"
#include "connect/EntraAuth.h"
#include "connect/InteractiveAuth.h"
#include "connect/LocalFolderConnectorEngine.h"
#include "connect/ui/EntraSignInPresenter.h"
#include "connect/ui/InteractiveAlert.h"
#include "connect/ui/LoginAlert.h"

void registerConnectArea(AreaRegistrar&) {
    LocalFolderConnectorEngine::registerEngine();
    // The sign-in alerts and panels the core's callbacks reach.
    EntraAuth::setPanel(&EntraSignInPresenter::shared());
    AskedLogin::setPresenter(&LoginAlertPresenter::shared());
    InteractiveAuth::setPresenter(&InteractiveAlertPresenter::shared());
}
