#pragma once

class QApplication;

namespace OrvelApp {
// Sets the application's identity, opens the main window and runs the event loop
// until the last window closes. Returns the loop's exit status.
int run(QApplication& app);
}
