#pragma once

#include <QString>

class WebPage;

// The hidden web page's engine is a module of its own, loaded with the page's first use: the
// window starts without the engine's libraries and without the graphics context it shares.
namespace WebEngineLoader {

// Starts the filtering proxy and gives the engine its flags; call once at start-up, before
// anything loads the engine. False when the proxy could not start.
bool prepareEngine();

// The app's one page, loading the engine on first use. When the engine cannot be loaded, a page
// whose every operation fails with the reason; never null.
WebPage* sharedPage();

// Why the engine could not be loaded; empty when it was, or has not been asked for yet.
QString loadProblem();

}  // namespace WebEngineLoader
