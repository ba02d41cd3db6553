#pragma once

#include <QString>

#include <optional>

// What the text of a failed sign-in says happened. Each test joins the message and the hint
// with one space, lower-cases it and looks for plain phrases; the session pool and the asked
// login both read them, so there is one rule.
namespace AutomationSessionPool {

// The server refused the sign-in.
bool isAuthRefusal(const QString& message, const std::optional<QString>& hint);
// The host stopped answering (a time-out, a reset, a handshake cut off), not a refusal.
bool isStoppedAnswering(const QString& message, const std::optional<QString>& hint);
// Nothing accepted the connection.
bool isConnectionRefused(const QString& message, const std::optional<QString>& hint);

}  // namespace AutomationSessionPool
