#include "window/AreaRegistration.h"

#include "security/KeychainStore.h"

void registerSecurityArea(AreaRegistrar&) {
    // Library operations reach the keychain only through the store registered here.
    KeychainStore::registerWithLibrary();
}
