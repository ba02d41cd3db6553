#include "window/AreaRegistration.h"

#include "dynamo/DynamoDBConnectorEngine.h"
#include "dynamo/DynamoDBTabModel.h"
#include "dynamo/ui/DynamoDBRailView.h"
#include "dynamo/ui/DynamoDBView.h"
#include "shell/RailRules.h"

namespace {

RailRules::TabPhase railPhase(const DynamoDBTabModel& model) {
    using Kind = DynamoDBTabModel::Phase::Kind;
    switch (model.phase().kind) {
    case Kind::idle:
        return RailRules::TabPhase::idle;
    case Kind::connecting:
        return RailRules::TabPhase::connecting;
    case Kind::ready:
        return RailRules::TabPhase::ready;
    case Kind::failed:
        return RailRules::TabPhase::failed;
    }
    return RailRules::TabPhase::idle;
}

}  // namespace

void registerDynamoArea(AreaRegistrar& registrar) {
    DynamoDBConnectorEngine::registerEngine();
    // The window shows a DynamoDB tab's rail once its model is ready; other tabs' models read idle,
    // which is what they read without a reader.
    RailRules::registerPhaseReader([](const TabModel& model) {
        const auto* dynamo = qobject_cast<const DynamoDBTabModel*>(&model);
        return dynamo ? railPhase(*dynamo) : RailRules::TabPhase::idle;
    });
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
