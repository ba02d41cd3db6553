#pragma once

#include "connect/ConnectionTestResult.h"
#include "connect/SettledFuture.h"

#include <optional>

// The jump-host tunnel a connection test opened: closed on CoreCallExecutor with the tunnel
// pool's close, and the test answers once it is closed. Without a tunnel it answers at once.
void answerAfterTunnelClose(std::optional<qint64> tunnel, const ChainedAnswer<ConnectionTestResult>& answer,
                            const ConnectionTestResult& result);
