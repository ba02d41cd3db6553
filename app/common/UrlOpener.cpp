/*
 * Shares one opener across the process through a guarded slot, filled on first use unless one was
 * installed before.
 */
#include "common/UrlOpener.h"

#include "common/threads/GuardedSlot.h"

#include <QDesktopServices>

namespace {
GuardedSlot<std::shared_ptr<UrlOpener>>& urlOpenerRegistry() {
    static GuardedSlot<std::shared_ptr<UrlOpener>> r;
    return r;
}
}  // namespace

bool UrlOpener::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

std::shared_ptr<UrlOpener> UrlOpener::shared() {
    return urlOpenerRegistry().getOrMake([] { return std::make_shared<UrlOpener>(); });
}

// Callers still holding the earlier opener keep it alive through their own shared pointer.
void UrlOpener::install(std::shared_ptr<UrlOpener> opener) { urlOpenerRegistry().set(std::move(opener)); }
