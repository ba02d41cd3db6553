// Kept apart from the page's scripts: it needs the web engine, which only its module links.
#include "automation/web/PageScripts.h"

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

static_assert(PageScripts::helperWorldId == QWebEngineScript::UserWorld + 1);

namespace PageScripts {

void install(QWebEngineScriptCollection& scripts) {
    QWebEngineScript helper;
    helper.setName(QString::fromLatin1(helperWorldName));
    helper.setSourceCode(helperScript());
    helper.setInjectionPoint(QWebEngineScript::DocumentCreation);
    helper.setWorldId(helperWorldId);
    helper.setRunsOnSubFrames(false);
    scripts.insert(helper);

    QWebEngineScript relay;
    relay.setName(QStringLiteral("orvel-console-relay"));
    relay.setSourceCode(relayScript());
    relay.setInjectionPoint(QWebEngineScript::DocumentCreation);
    relay.setWorldId(QWebEngineScript::MainWorld);
    relay.setRunsOnSubFrames(true);
    scripts.insert(relay);
}

}  // namespace PageScripts
