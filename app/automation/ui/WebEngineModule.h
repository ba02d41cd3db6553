#pragma once

class WebFilterProxy;
class WebPage;

// What the web engine's module exports: the app's one page, made on first use, with the filtering
// proxy the app started (none when it could not start: the page then opens nothing).
extern "C" {
using OrvelWebEngineSharedPage = WebPage* (*)(WebFilterProxy* proxy);
inline constexpr const char* orvelWebEngineSharedPageSymbol = "orvel_web_engine_shared_page";
}
