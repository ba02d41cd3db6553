/*
 * Runs the blocking open and close of a test's tunnel on the core-call executor and carries the
 * test on when the job settles. openTestTunnel ends either in an answer or in `opened`; after
 * `opened` the handle is still live, and answerAfterTunnelClose closes it before the result goes
 * out.
 */
#include "connect/ssh/TestTunnel.h"

#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "connect/ssh/SSHTunnelPool.h"

#include <algorithm>
#include <climits>

void answerAfterTunnelClose(std::optional<qint64> tunnel, const ChainedAnswer<ConnectionTestResult>& answer,
                            const ConnectionTestResult& result) {
    if (!tunnel) return answer(result);
    const auto close = SSHTunnelPool::coreFunctions().close;
    const qint64 handle = *tunnel;
    // The continuation takes no value from the close, so the result is passed on whatever the job
    // came to. Everything is captured by value because this function returns before the job runs.
    whenSettled(CoreCallExecutor::shared().submit([close, handle] { CoreText::callPlain(close, int64_t(handle)); },
                                                  CoreCallPriority::userInitiated),
                [answer, result] { answer(result); });
}

void openTestTunnel(const SSHTunnelPool::Config& jump, const QString& host, int port, qint64 timeoutSeconds,
                    const ChainedAnswer<ConnectionTestResult>& answer,
                    std::function<ConnectionTestResult(const TrustChallenge&)> needsTrust,
                    std::function<void(const SSHTunnelPool::Opened&)> opened) {
    // Limits the value before it is narrowed: -5 becomes 0 and 3000000000 becomes 2147483647.
    const int timeout = int(std::clamp<qint64>(timeoutSeconds, 0, INT32_MAX));
    whenSettled(CoreCallExecutor::shared().submit(
                    [jump, host, port, timeout] { return SSHTunnelPool::open(jump, host, port, timeout); },
                    CoreCallPriority::userInitiated),
                [answer, needsTrust, opened](std::optional<SSHTunnelPool::Result> result) {
                    // The job can settle without a value; the test still has to be answered, or it
                    // would wait forever.
                    if (!result)
                        return answer(
                            ConnectionTestResult::failed(QStringLiteral("Tunnel: SSH core returned nothing")));
                    if (const auto* failure = std::get_if<SSHTunnelPool::Failure>(&*result))
                        return answer(
                            ConnectionTestResult::failed(QStringLiteral("Tunnel: ") + failure->message, failure->hint));
                    if (const auto* challenge = std::get_if<TrustChallenge>(&*result)) {
                        ConnectionTestResult asked = needsTrust(*challenge);
                        asked.forTunnel = true;
                        return answer(asked);
                    }
                    // Failure and challenge have returned above, so Opened is the only alternative
                    // left and std::get cannot throw.
                    opened(std::get<SSHTunnelPool::Opened>(*result));
                });
}
