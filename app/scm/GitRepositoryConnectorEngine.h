#pragma once

#include "connect/engines/ConnectorEngine.h"

// The test of a git repository connection: the path (untrimmed, "~" expanded from the user
// database) must be the folder that holds .git; it answers the branch and the number of changed
// files. The status is read on CoreCallExecutor.
class GitRepositoryConnectorEngine final : public ConnectorEngine {
public:
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    // Registers the engine of gitRepository (start-up).
    static void registerEngine();
};
