#pragma once

#include <QString>

#include <memory>

class QLocalServer;
class QMessageBox;
class QWidget;

// How a second launch on a library reaches the app that holds it: the holder listens on a
// local socket beside the store in the private store folder (the store file's path with .raise
// added), and a launch that finds the library taken asks it there to bring its main window to
// the front.
namespace InstanceBeacon {

QString socketPath();

// Listens for as long as the server lives (none when the socket cannot be made: a second
// launch then says so in a dialog). Each "raise" request raises `window` and is answered.
// Called only while this process holds the library, so a socket left behind is its own.
std::unique_ptr<QLocalServer> listen(QWidget* window, const QString& path = socketPath());

// Asks the app holding the library to raise its window; true once it answered that it did.
// Waits at most `timeoutMs` (the other app's event loop answers at once when it runs).
bool askToRaise(const QString& path = socketPath(), int timeoutMs = 5000);

// The dialog a second launch shows when the running app could not be asked.
std::unique_ptr<QMessageBox> alreadyRunningDialog();

}  // namespace InstanceBeacon
