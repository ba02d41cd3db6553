#pragma once

#include <QString>

#include <optional>

class OrvelPreferences;

// Which SSH agent socket the core signs with: the person's setting, else the environment's.

// None in a sandboxed build or with "useSSHAgent" off; else "sshAgentSocketPath" trimmed when it
// is not blank; else the environment's socket as it stands.
std::optional<QString> resolvedSSHAgentSocket(const OrvelPreferences& preferences);
// Hands the resolved path (or "" for none) to the core; its next SSH dial uses it. The first form
// reads the process's preferences.
void applySSHAgentSocket();
void applySSHAgentSocket(const OrvelPreferences& preferences);
// SSH_AUTH_SOCK when it is set and not empty.
std::optional<QString> environmentSSHAuthSock();
