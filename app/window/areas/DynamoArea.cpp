#include "window/AreaRegistration.h"

#include "dynamo/DynamoDBConnectorEngine.h"

void registerDynamoArea(AreaRegistrar&) { DynamoDBConnectorEngine::registerEngine(); }
