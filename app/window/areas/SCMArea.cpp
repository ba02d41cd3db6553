#include "window/AreaRegistration.h"

#include "scm/GitRepositoryConnectorEngine.h"
#include "scm/GitTabModel.h"
#include "scm/SVNConnectorEngine.h"
#include "scm/SVNTabModel.h"
#include "scm/ui/GitRepositoryView.h"
#include "scm/ui/SVNWorkingCopyView.h"

void registerSCMArea(AreaRegistrar& registrar) {
    GitRepositoryConnectorEngine::registerEngine();
    SVNConnectorEngine::registerEngine();
    // A git tab: its repository view, over the model the window's state keeps for the connection.
    registrar.view(ViewRegistry::View::gitRepository, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = qobject_cast<GitTabModel*>(c.model);
        return model ? new GitRepositoryView(model) : nullptr;
    });
    // A working-copy tab: its view over the model the window's state keeps for the connection.
    registrar.view(ViewRegistry::View::svnWorkingCopy, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = qobject_cast<SVNTabModel*>(c.model);
        return model ? new SVNWorkingCopyView(model) : nullptr;
    });
}
