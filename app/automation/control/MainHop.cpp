#include "automation/control/MainHop.h"

#include "automation/control/ControlReply.h"

#include <QEvent>

#include <atomic>

namespace {

std::atomic<bool> appQuitting{false};

// Made with every application object, before its event loop runs.
void watchQuit() {
    appQuitting = false;
    QCoreApplication* app = QCoreApplication::instance();
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, [app] {
        appQuitting = true;
        // Hops that were queued before the flag was up still run, so no endpoint thread is left
        // waiting for a loop that has ended.
        QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(watchQuit)

bool MainHop::quitting() { return appQuitting.load(); }

QByteArray MainHop::quittingReply() { return ControlReply::failure(QStringLiteral("Orvel is quitting")); }
