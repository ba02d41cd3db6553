#pragma once

#include <QString>

#include <optional>
#include <utility>

// The commit author found in the git configuration: the repository's .git/config, then
// ~/.gitconfig, then the XDG git/config. Only user.name and user.email are read; nothing is
// written. `load` reads local files: run it on CoreCallExecutor, never on the GUI thread.
struct GitIdentity {
    QString name;
    QString email;
    QString source;  // "this repository", "~/.gitconfig" or "~/.config/git/config"

    bool isComplete() const { return !name.isEmpty() && !email.isEmpty(); }
    bool operator==(const GitIdentity&) const = default;

    // The search with the real home folder (the user database's, not $HOME) and the
    // environment's XDG_CONFIG_HOME.
    static std::optional<GitIdentity> load(const QString& repository);
    // The same with both given; an absent or empty XDG value means home's ".config".
    static std::optional<GitIdentity> load(const QString& repository, const QString& home,
                                           const std::optional<QString>& xdgConfigHome);

    // The user section's name and e-mail in one configuration file's text.
    static std::pair<std::optional<QString>, std::optional<QString>> parseUser(const QString& text);
};
