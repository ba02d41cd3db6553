#pragma once

#include <QList>
#include <QString>

#include <optional>

// Pointing `git difftool` and `git mergetool` at the `orvel` command-line tool:
// six entries of the person's global git configuration, written by the system's
// git one process at a time. Nothing is kept in the app; the entries live in
// the git configuration alone.
namespace GitToolSetup {

inline constexpr const char* gitProgram = "/usr/bin/git";

struct ConfigEntry {
    QString key;
    QString value;
    bool operator==(const ConfigEntry&) const = default;
};

// The tool linked on the PATH when that is an executable file, else the one
// beside the app; none when neither is there, or when the path cannot stand in
// git's tool command unchanged (see toolWord). Reads the file system; any
// thread.
std::optional<QString> gitToolCommandPath();

// The path as one word of a POSIX shell command: in single quotes, each single
// quote written as '\'' , so that `"`, `$`, backquotes and backslashes are
// taken as they stand.
QString toolWord(const QString& toolPath);

// diff.tool, difftool.orvel.cmd, difftool.prompt, merge.tool,
// mergetool.orvel.cmd, mergetool.orvel.trustExitCode, in that order. $LOCAL,
// $REMOTE and $MERGED stay literal: git puts the files in when it runs the
// command through sh.
QList<ConfigEntry> gitToolConfigEntries(const QString& toolPath);

// The confirmation's texts, the entries of toolPath listed as "key = value".
QString confirmationMessage();
QString confirmationText(const QString& toolPath);

// Runs `git config --global <key> <value>` for each entry, in order, each
// waited for before the next, with the app's own environment; stops at the
// first failure and undoes nothing. None when all six were written, else the
// failure's text. Blocks: never on the GUI thread.
std::optional<QString> writeGitToolConfig(const QString& toolPath);

// The result alert's texts.
QString resultMessage(const std::optional<QString>& failure);
QString resultText(const std::optional<QString>& failure);

}  // namespace GitToolSetup
