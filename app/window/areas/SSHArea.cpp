#include "window/AreaRegistration.h"

#include "ssh/SSHConnectorEngine.h"
#include "ssh/SSHTerminalModel.h"
#include "ssh/ui/SSHTerminalView.h"
#include "ssh/ui/TunnelsView.h"

void registerSSHArea(AreaRegistrar& registrar) {
    SSHConnectorEngine::registerEngine();
    // An SSH tab: its terminal, over the model the window's state keeps for the connection.
    registrar.view(ViewRegistry::View::sshTerminal, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = qobject_cast<SSHTerminalModel*>(c.model);
        return model ? new SSHTerminalView(model) : nullptr;
    });
    // Home › SSH Tunnels.
    registrar.view(ViewRegistry::View::tunnels, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.context ? new TunnelsView(c.context) : nullptr;
    });
}
