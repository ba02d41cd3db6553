#include "window/AreaRegistration.h"

#include "library/records/Connection.h"
#include "library/records/SidebarItem.h"
#include "library/records/Workspace.h"
#include "security/KeychainStore.h"
#include "security/ui/CredentialsView.h"
#include "security/ui/SecretsView.h"
#include "shell/UIState.h"

#include <QPointer>

void registerSecurityArea(AreaRegistrar& registrar) {
    // Library operations reach the keychain only through the store registered here.
    KeychainStore::registerWithLibrary();
    // Access › Credentials: a connection chosen in a usage popover is selected in its workspace's
    // list (the whole library's when it has none); no tab opens.
    registrar.view(ViewRegistry::View::credentials, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        if (!c.context) return nullptr;
        auto* view = new CredentialsView(c.context);
        QPointer<UIState> ui(c.ui);
        QObject::connect(view, &CredentialsView::connectionChosen, view, [ui](Connection* connection) {
            if (!ui || !connection) return;
            Workspace* workspace = connection->workspace();
            ui->setSelection(workspace ? SidebarItem::workspace(workspace->id())
                                       : SidebarItem::library(LibraryFilter::all));
            ui->setSelectedConnectionID(connection->id());
        });
        return view;
    });
    // Access › Secrets.
    registrar.view(ViewRegistry::View::secrets, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return c.context ? new SecretsView(c.context) : nullptr;
    });
}
