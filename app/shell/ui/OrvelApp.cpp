#include "shell/ui/OrvelApp.h"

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

    MainWindow window;
    window.show();
    return app.exec();
}

}  // namespace OrvelApp
