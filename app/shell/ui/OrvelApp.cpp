#include "shell/ui/OrvelApp.h"

#include "security/KeychainStore.h"
#include "shell/ui/MainWindow.h"

#include <QApplication>

#include <csignal>

namespace OrvelApp {

int run(QApplication& app) {
    // A closed peer must fail the write, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication::setApplicationName(QStringLiteral("Orvel"));
    QApplication::setOrganizationDomain(QStringLiteral("varnholt.com"));
    QApplication::setQuitOnLastWindowClosed(true);
    // Library operations reach the keychain only through the store registered here.
    KeychainStore::registerWithLibrary();

    MainWindow window;
    window.show();
    return app.exec();
}

}  // namespace OrvelApp
