/*
 * Gathers the engine registrations of five areas behind one call, so that start-up code need not
 * include any of the engine headers itself.
 */
#include "shell/ConnectionTestEngines.h"

#include "connect/LocalFolderConnectorEngine.h"
#include "database/SQLConnectorEngine.h"
#include "files/RemoteFileBackendEngine.h"
#include "scm/GitRepositoryConnectorEngine.h"
#include "ssh/SSHConnectorEngine.h"

void registerConnectionTestEngines() {
    LocalFolderConnectorEngine::registerEngine();
    SQLConnectorEngine::registerEngines();
    SSHConnectorEngine::registerEngine();
    RemoteFileBackendEngine::registerEngines();
    GitRepositoryConnectorEngine::registerEngine();
}
