#pragma once

#include "connect/engines/ConnectorEngine.h"

// The test of a local folder connection: the path (trimmed, "~" expanded from the user database)
// must be a folder this process can list. It answers the number of entries, hidden ones
// included, and whether the folder is read-only. It makes no core call; the disk work runs on the
// executor, since the folder may sit on a slow or hung mount.
class LocalFolderConnectorEngine final : public ConnectorEngine {
public:
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    // The same answer, worked out on the calling thread.
    static ConnectionTestResult run(const ConnectorRequest& request);

    // Registers the engine of localFolder (start-up).
    static void registerEngine();
};
