#include "window/OrvelApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    // No shared graphics context here: the hidden web page's engine makes it when it loads.
    QApplication app(argc, argv);
    return OrvelApp::run(app);
}
