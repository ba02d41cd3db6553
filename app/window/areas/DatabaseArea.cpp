#include "window/AreaRegistration.h"

#include "database/tab/DatabaseTabModel.h"
#include "database/QueryHistoryStore.h"
#include "database/session/SQLConnectorEngine.h"
#include "database/ui/DatabaseDetailView.h"
#include "database/ui/DatabaseRailView.h"
#include "database/ui/ResultsPane.h"
#include "shell/ShortcutStore.h"
#include "window/DatabaseChooserFactory.h"

void registerDatabaseArea(AreaRegistrar& registrar) {
    SQLConnectorEngine::registerEngines();
    // The library merge hands a merged-away connection's query history to the one that stays;
    // the move runs on the history store's own queue and is not awaited.
    QueryHistoryStore::registerWithLibraryMerge();
    // A database tab's rail: its search field over its schema tree or search results.
    registrar.view(ViewRegistry::View::databaseRail, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return new DatabaseRailView(qobject_cast<DatabaseTabModel*>(c.model));
    });
    registerDatabaseTypeChooser(registrar.views());
    // The right-hand side of a database tab.
    registrar.view(ViewRegistry::View::databaseDetail, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = dynamic_cast<DatabaseTabModel*>(c.model);
        return model && c.ui ? new DatabaseDetailView(*model, *c.ui) : nullptr;
    });
    // The results pane's buttons take their keys from the shortcut store.
    ResultsPane::setShortcutLookup([](const QString& action) -> std::optional<QKeySequence> {
        const std::optional<ShortcutAction> known = ShortcutActions::fromRawValue(action);
        return known ? ShortcutStore::keyEquivalent(ShortcutStore::shared().shortcut(*known)) : std::nullopt;
    });
}
