#include "window/AreaRegistration.h"

#include "scm/GitRepositoryConnectorEngine.h"
#include "scm/GitTabModel.h"
#include "scm/SVNConnectorEngine.h"
#include "scm/ui/GitRepositoryView.h"

void registerSCMArea(AreaRegistrar& registrar) {
    GitRepositoryConnectorEngine::registerEngine();
    SVNConnectorEngine::registerEngine();
    // A git tab: its repository view, over the model the window's state keeps for the connection.
    registrar.view(ViewRegistry::View::gitRepository, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = qobject_cast<GitTabModel*>(c.model);
        return model ? new GitRepositoryView(model) : nullptr;
    });
}
