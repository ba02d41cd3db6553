#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// The program behind a control-socket connection. Code signatures cannot be checked on this
// system, so a program is known by the real path of its executable alone.
struct ClientIdentity {
    // The process identified: the tool's parent when the app's own tool was looked through.
    pid_t pid = 0;
    // The executable's real path, control characters replaced by U+FFFD.
    QString path;
    // A human name for it (displayName of the path).
    QString name;
    // Always false here: there is no signature to check.
    bool isSigned = false;
    bool isApple = false;

    bool operator==(const ClientIdentity&) const = default;

    // "path:" + path: the key of the person's saved decision.
    QString approvalKey() const;
    // "Not signed; identified by its path only".
    QString signerDescription() const;
    // True when this is the app's own command-line tool (its real path is the tool's).
    bool isOwnTool() const;

    // True for a shell, an interpreter or a launcher (sh, env, timeout, python…): a program
    // that runs whatever it is told, so approving it would approve every script.
    bool isLauncher() const;

    // The identity of the process, looking through the app's own tool and any shells,
    // interpreters and launchers to the program that started them (at most launcherSteps
    // steps). A launcher is left only when its starting program has quit or cannot be read.
    // None when the process is gone, its executable was replaced or removed, or its id was
    // reused while it was read. Reads /proc only; any thread.
    static std::optional<ClientIdentity> resolve(pid_t pid);
    static constexpr int launcherSteps = 12;
    static bool isLauncherName(const QString& fileName);

    // The name of a program from its path: the file name; a file named by its version (such as
    // "2.0.14") takes the nearest folder above it that is not "versions".
    static QString displayName(const QString& path);

    // The tool's starting program counts as gone when the tool was adopted: a parent id below 2,
    // or a parent whose executable is named systemd or init (a subreaper such as systemd --user).
    static bool startingProgramGone(pid_t parent, const QString& parentExecutable);

    // Control characters (C0, DEL, C1, line and paragraph separators, bidirectional controls)
    // replaced by U+FFFD, so a name or path shows as one line of what it is.
    static QString withoutControls(const QString& text);
};
