#pragma once

#include <QSet>
#include <QString>

#include <optional>

// The `orvel` command-line tool that ships beside the app: where it is, whether the link on the
// person's PATH leads to it, making that link, and the commands a person pastes instead.
namespace CommandLineTool {

inline constexpr const char* defaultLinkPath = "/usr/local/bin/orvel";

// The tool's path, the `orvel` file beside the app's own binary, when that file is an
// executable regular file; else none. Safe on any thread.
std::optional<QString> toolURL();

struct InstallState {
    enum class Kind { installed, notInstalled, notBundled, installedElsewhere };
    Kind kind = Kind::notInstalled;
    // installedElsewhere: the link's destination text, or the link path when it is no link.
    QString destination;

    static InstallState installed() { return {Kind::installed, {}}; }
    static InstallState notInstalled() { return {Kind::notInstalled, {}}; }
    static InstallState notBundled() { return {Kind::notBundled, {}}; }
    static InstallState installedElsewhere(const QString& destination) {
        return {Kind::installedElsewhere, destination};
    }
    bool operator==(const InstallState&) const = default;
};

struct InstallError {
    QString message;
    bool operator==(const InstallError&) const = default;
};

// Failure messages that callers tell apart: no error is shown for the first, a copy notice for
// the second.
inline constexpr const char* cancelledMessage = "cancelled";
inline constexpr const char* commandCopiedMessage = "command copied";
inline constexpr const char* notBundledMessage = "this build does not carry the command line tool";

// Whether linkPath (an absolute path) leads to the tool. A relative link destination is taken
// from the link's own folder, as the system does. Reads the file system only; any thread.
InstallState installState(const QString& linkPath = QString::fromLatin1(defaultLinkPath));

// Makes linkPath a link to the tool: as the person first, else through pkexec (the system's
// administrator prompt), else, with no pkexec or no agent to ask, by putting the copyable
// command on the clipboard ("command copied"). None means success. Blocks on the prompt, so it
// runs off the GUI thread; the clipboard step hops to it and waits there.
std::optional<InstallError> install(const QString& linkPath = QString::fromLatin1(defaultLinkPath));

// The administrator step alone: pkexec with argument vectors, never a shell.
std::optional<InstallError> installWithAdministrator(const QString& toolPath,
                                                     const QString& linkPath = QString::fromLatin1(defaultLinkPath));

// "sudo mkdir -p /usr/local/bin && sudo ln -sf '<tool>' /usr/local/bin/orvel", every path a
// single shell word; none without a tool, or when the tool's path holds a control character.
std::optional<QString> copyableInstallCommand(const QString& linkPath = QString::fromLatin1(defaultLinkPath));

// "claude mcp add -s user orvel -- '<path>' mcp": the link when it leads to the tool, else the
// tool itself; none as above.
std::optional<QString> claudeAddCommand(const QString& linkPath = QString::fromLatin1(defaultLinkPath));

// False while the app runs from a place that will not last (a temporary folder or an AppImage
// mount): the commands name the app's location and would stop working once it moves.
bool isInApplicationsFolder();
// The pane's text in place of the add command while isInApplicationsFolder is false.
QString locationWarning();

// True when APP_SANDBOX_CONTAINER_ID is not set; then the command is copied instead of installed.
bool isOutsideAppSandbox();

// The names the app's own tool goes by, for wording only: the tool is recognised by its path.
const QSet<QString>& toolIdentifiers();

}  // namespace CommandLineTool
