#pragma once

#include "connect/engines/ConnectionTestResult.h"
#include "connect/ssh/SSHTunnelPool.h"
#include "connect/SettledFuture.h"

#include <functional>

#include <optional>

// The jump-host tunnel a connection test opened: closed on CoreCallExecutor with the tunnel
// pool's close, and the test answers once it is closed. Without a tunnel it answers at once.
void answerAfterTunnelClose(std::optional<qint64> tunnel, const ChainedAnswer<ConnectionTestResult>& answer,
                            const ConnectionTestResult& result);

// Opens a test's tunnel to host and port on CoreCallExecutor (no pin override, no caller tag).
// A failure answers "Tunnel: " and the pool's message with its hint; a jump-host key that needs
// the person answers what `needsTrust` makes of the challenge, marked `forTunnel`; an open tunnel goes on to `opened`.
void openTestTunnel(const SSHTunnelPool::Config& jump, const QString& host, int port, qint64 timeoutSeconds,
                    const ChainedAnswer<ConnectionTestResult>& answer,
                    std::function<ConnectionTestResult(const TrustChallenge&)> needsTrust,
                    std::function<void(const SSHTunnelPool::Opened&)> opened);
