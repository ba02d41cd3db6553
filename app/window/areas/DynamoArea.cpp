#include "window/AreaRegistration.h"

#include "dynamo/DynamoDBConnectorEngine.h"
#include "dynamo/DynamoDBTabModel.h"
#include "dynamo/ui/DynamoDBRailView.h"
#include "dynamo/ui/DynamoDBView.h"

void registerDynamoArea(AreaRegistrar& registrar) {
    DynamoDBConnectorEngine::registerEngine();
    // The right-hand side of a DynamoDB tab, over the model the window's state keeps for it.
    registrar.view(ViewRegistry::View::dynamoDetail, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        auto* model = qobject_cast<DynamoDBTabModel*>(c.model);
        return model && c.ui ? new DynamoDBView(*model, *c.ui) : nullptr;
    });
    // A DynamoDB tab's rail: its table search and list, and the selected table's keys and indexes.
    registrar.view(ViewRegistry::View::dynamoRail, [](const ViewRegistry::ViewContext& c) -> QWidget* {
        return new DynamoDBRailView(qobject_cast<DynamoDBTabModel*>(c.model));
    });
}
