#pragma once

// The DynamoDB operations are methods of DynamoDBEngine (declared with it); their outcomes and
// the table description they read are here for callers that name them.
#include "dynamo/DynamoDBEngine.h"
#include "dynamo/DynamoTableInfo.h"
