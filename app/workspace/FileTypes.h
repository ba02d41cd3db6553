#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// Which side a project or notes-folder file opens on: the editor session, or the file's default
// application. Metadata only: no file is opened or read. Callable from any thread.
namespace ProjectFiles {

// The desktop id under which this application is registered.
inline constexpr const char* ownDesktopID = "orvel.desktop";

// A desktop application: its desktop id and the name people see.
struct Application {
    QString id;
    QString name;
    bool operator==(const Application&) const = default;
};

// The types whose files always open in the editor (a type inheriting one counts too).
const QStringList& editorTypes();
// The type of a file by its name; none when it has no extension. An extension nobody knows
// gives the generic application/octet-stream.
std::optional<QString> contentType(const QUrl& file);
// The application that opens the file by default; none when there is none or it is this one.
std::optional<Application> defaultApplication(const QUrl& file);
// Files whose type says nothing definite open in the editor when these open them: the default
// application of text/plain.
QStringList editorFallbackApps();
// Whether handing the file to an application could run code from it: a program, library,
// desktop entry or AppImage by its type, or a file with an execute bit.
bool isRunnable(const QUrl& file);
// True when the file is meant for its default application, false for the editor.
bool opensInDefaultApp(const QUrl& file);
// Hands one file to its default application. Refuses (false) what is not a regular file or a
// link to one, what could run code, and files without a default application.
bool launchInDefaultApp(const QUrl& file);

}  // namespace ProjectFiles
