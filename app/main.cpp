#include "widgets/ui/DeferredStyleIcons.h"
#include "window/OrvelApp.h"

#include <QApplication>

#include <fontconfig/fontconfig.h>

#include <thread>

namespace {
// The desktop's font configuration is read on a worker while Qt and the library start: parsing it
// takes milliseconds that the first window's text would otherwise spend on the GUI thread.
// fontconfig's load is thread-safe, and Qt's first font use finds the configuration loaded.
class FontConfigurationReader {
public:
    FontConfigurationReader() : worker_([] { (void)FcInit(); }) {}
    ~FontConfigurationReader() { worker_.join(); }
    FontConfigurationReader(const FontConfigurationReader&) = delete;
    FontConfigurationReader& operator=(const FontConfigurationReader&) = delete;

private:
    std::thread worker_;
};
}  // namespace

int main(int argc, char** argv) {
    const FontConfigurationReader fonts;
    // No shared graphics context here: the hidden web page's engine makes it when it loads.
    QApplication app(argc, argv);
    // Before the first widget: the menu bar's overflow arrow would load every image plugin.
    DeferredStyleIcons::install();
    return OrvelApp::run(app);
}
