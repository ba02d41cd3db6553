/*
 * Keeps one replaceable compare service for the process, with the base class as its fallback. The
 * fallback answers at once with a finished future that carries the unavailable text.
 */
#include "files/browser/RemoteCompareService.h"

#include <QFuture>

namespace {

std::shared_ptr<RemoteCompareService>& installedCompareService() {
    static std::shared_ptr<RemoteCompareService> installed;
    return installed;
}

}  // namespace

QString RemoteCompareService::unavailableText() {
    return QStringLiteral("Comparing with the local side is not available in this build yet.");
}

QFuture<std::optional<QString>> RemoteCompareService::compare(const RemoteCompareRequest&) {
    return QtFuture::makeReadyFuture(std::optional<QString>(unavailableText()));
}

std::shared_ptr<RemoteCompareService> RemoteCompareService::shared() {
    static const auto fallback = std::make_shared<RemoteCompareService>();
    const std::shared_ptr<RemoteCompareService> installed = installedCompareService();
    // The slot is read on each call, so an install takes effect at the next one; a caller's copy
    // keeps a replaced service alive.
    return installed ? installed : fallback;
}

void RemoteCompareService::install(std::shared_ptr<RemoteCompareService> service) {
    installedCompareService() = std::move(service);
}
