#include "window/OrvelApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return OrvelApp::run(app);
}
