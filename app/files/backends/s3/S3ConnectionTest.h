#pragma once

#include "connect/engines/ConnectorEngine.h"

// The test of S3 connections: the credential is checked first, then the bucket (or, without a
// bucket, the account's bucket list) is asked. Never throws.
class S3ConnectionTest final : public ConnectorEngine {
public:
    QFuture<ConnectionTestResult> test(const ConnectorRequest& request) override;

    // Registers the test for kind s3 (start-up).
    static void registerEngine();
};
