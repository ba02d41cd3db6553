#pragma once

#include "connect/engines/ConnectorEngine.h"

// The test of a Subversion working-copy connection: the folder (trimmed, "~" expanded from the user
// database, links followed) must be a working copy, read with svn info and no credential.
// Everything that touches the disk or runs svn happens on CoreCallExecutor.
class SVNConnectorEngine final : public ConnectorEngine {
public:
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    // Registers the engine of svnWorkingCopy (start-up).
    static void registerEngine();
};
