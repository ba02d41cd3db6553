#include "common/UrlOpener.h"

#include <QDesktopServices>

#include <mutex>

namespace {
struct UrlOpenerRegistry {
    std::mutex mutex;
    std::shared_ptr<UrlOpener> current;
};

UrlOpenerRegistry& urlOpenerRegistry() {
    static UrlOpenerRegistry r;
    return r;
}
}  // namespace

bool UrlOpener::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

std::shared_ptr<UrlOpener> UrlOpener::shared() {
    std::lock_guard<std::mutex> hold(urlOpenerRegistry().mutex);
    if (!urlOpenerRegistry().current) urlOpenerRegistry().current = std::make_shared<UrlOpener>();
    return urlOpenerRegistry().current;
}

void UrlOpener::install(std::shared_ptr<UrlOpener> opener) {
    std::lock_guard<std::mutex> hold(urlOpenerRegistry().mutex);
    urlOpenerRegistry().current = std::move(opener);
}
