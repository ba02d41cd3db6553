#include "window/OrvelApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    // The hidden web page's engine shares its graphics context with the window's.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return OrvelApp::run(app);
}
