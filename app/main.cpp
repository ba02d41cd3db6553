#include "widgets/ui/DeferredStyleIcons.h"
#include "window/OrvelApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    OrvelApp::startAhead();
    // No shared graphics context here: the hidden web page's engine makes it when it loads.
    QApplication app(argc, argv);
    // Before the first widget: the menu bar's overflow arrow would load every image plugin.
    DeferredStyleIcons::install();
    return OrvelApp::run(app);
}
