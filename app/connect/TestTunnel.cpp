/*
 * Holds back a connection test's result until its tunnel is closed. whenSettled runs its handler
 * however the close ends, so an exception or a cancelled call still delivers the result, unchanged
 * by the close.
 */
#include "connect/TestTunnel.h"

#include "connect/CoreCallExecutor.h"
#include "connect/CoreText.h"
#include "connect/SSHTunnelPool.h"

void answerAfterTunnelClose(std::optional<qint64> tunnel, const ChainedAnswer<ConnectionTestResult>& answer,
                            const ConnectionTestResult& result) {
    if (!tunnel) return answer(result);
    const auto close = SSHTunnelPool::coreFunctions().close;
    const qint64 handle = *tunnel;
    whenSettled(CoreCallExecutor::shared().submit([close, handle] { CoreText::callPlain(close, int64_t(handle)); },
                                                  CoreCallPriority::userInitiated),
                [answer, result] { answer(result); });
}
