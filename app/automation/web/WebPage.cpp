/*
 * Keeps the registered maker in a function-local static and calls it on each request for the page.
 */
#include "automation/web/WebPage.h"

namespace {
std::function<WebPage*()>& webPageMaker() {
    static std::function<WebPage*()> maker;
    return maker;
}
}  // namespace

void WebPage::registerShared(std::function<WebPage*()> maker) { webPageMaker() = std::move(maker); }

WebPage* WebPage::shared() {
    const auto& maker = webPageMaker();
    return maker ? maker() : nullptr;
}
