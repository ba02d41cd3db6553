#include "window/AreaRegistration.h"

#include "automation/approvals/AuditActivityRows.h"
#include "automation/approvals/AutomationRequestCenter.h"
#include "automation/approvals/ClientGate.h"
#include "automation/approvals/GrantTable.h"
#include "automation/approvals/PanelFolderPolicy.h"
#include "automation/verbs/library/LibraryVerbs.h"
#include "automation/approvals/RequestApprovals.h"
#include "automation/approvals/TrustRequestCenter.h"
#include "automation/verbs/window/UIAutomationCenter.h"
#include "automation/web/WebPage.h"
#include "automation/ui/ApprovalPrompt.h"
#include "automation/ui/log/AutomationLogView.h"
#include "automation/ui/AutomationRequestsView.h"
#include "automation/ui/ServerPane.h"
#include "automation/ui/WebEngineLoader.h"
#include "widgets/ui/SymbolCatalog.h"
#include "window/AutomationPane.h"
#include "window/WindowInspection.h"
#include "window/WindowOpening.h"

#include <memory>

void registerAutomationArea(AreaRegistrar& registrar) {
    // The automation settings under the window's bar; the window's state as start-up hands it to
    // the automation center, none before or after.
    registrar.settingsPane(SettingsPane::automation, [](const SettingsWindow::PaneContext&) -> QWidget* {
        return new AutomationPane(UIAutomationCenter::shared().ui(), new ServerPane);
    });
    // The Activity window lists the automation audit log through the source registered here.
    AuditActivityRows::registerWithActivityFeed();
    // Approvals' grants: the library's exec and write checks ask the table registered here.
    GrantTable::registerAtStartUp();
    // The local panels ask automation's local-folder boundary for every automation request.
    PanelFolderPolicy::registerAtStartUp();
    // The window verbs see the widgets through the window's inspector.
    WindowInspection::registerAtStartUp();
    WindowOpening::registerAtStartUp();
    // The waiting count adds the pending approval requests to the pending trust requests.
    RequestApprovals::registerWaitingCount();
    // The web verbs drive the one hidden web page, made on first use.
    WebPage::registerShared([]() -> WebPage* { return WebEngineLoader::sharedPage(); });
    // workspace.create accepts the icon names the symbol catalogue can draw.
    LibraryVerbs::registerSymbolCheck([](const QString& name) { return SymbolCatalog::contains(name); });
    // Control-socket clients without a saved decision are asked through this prompt.
    ClientGate::registerPrompter(std::make_shared<ApprovalPrompt>());
    // Home › Automation Log.
    registrar.view(ViewRegistry::View::automationLog, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.context ? new AutomationLogView(c.context) : nullptr;
    });
    // Home › Automation Requests, over the shared request and trust queues.
    registrar.view(ViewRegistry::View::automationRequests, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.context ? new AutomationRequestsView(c.context, AutomationRequestCenter::shared(),
                                                      TrustRequestCenter::shared())
                         : nullptr;
    });
}
