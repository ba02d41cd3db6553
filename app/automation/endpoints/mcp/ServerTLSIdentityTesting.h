#pragma once

// For tests that play a new launch within one process: empties the cached identity, so the next
// call reads the secret store again.
namespace ServerTLSIdentityTesting {
void forgetCachedIdentity();
}  // namespace ServerTLSIdentityTesting
