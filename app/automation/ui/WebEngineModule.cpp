// The entry of the web engine's module: the app loads it with the hidden page's first use, so
// that the window starts without the engine's libraries and its shared graphics context.
#include "automation/ui/WebEngineModule.h"

#include "automation/ui/WebSession.h"

#include <QCoreApplication>
#include <QPointer>

extern "C" Q_DECL_EXPORT WebPage* orvel_web_engine_shared_page(WebFilterProxy* proxy) {
    static QPointer<WebSession> instance;
    if (!instance) {
        WebSession::Options o;
        o.proxy = proxy;
        o.proxyMissing = proxy == nullptr;
        instance = new WebSession(std::move(o));
        // The page and its profile go before the application object does.
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, instance, [] { delete instance.data(); });
    }
    return instance.data();
}
