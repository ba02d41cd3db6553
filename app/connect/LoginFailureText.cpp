/*
 * Sorts the text of a failed sign-in into three independent yes-or-no answers by searching for
 * fixed phrases. Every phrase has to be written in lower case, because the searched text is
 * lowered first and the search itself is case-sensitive.
 */
#include "connect/LoginFailureText.h"

#include <initializer_list>

namespace AutomationSessionPool {

namespace {

QString joinedLower(const QString& message, const std::optional<QString>& hint) {
    return (message + u' ' + hint.value_or(QString())).toLower();
}

bool containsAny(const QString& text, std::initializer_list<const char*> phrases) {
    for (const char* phrase : phrases)
        if (text.contains(QLatin1String(phrase))) return true;
    return false;
}

}  // namespace

bool isAuthRefusal(const QString& message, const std::optional<QString>& hint) {
    return containsAny(joinedLower(message, hint),
                       {"sign in failed", "unable to authenticate", "too many authentication failures",
                        "no supported methods remain", "permission denied (publickey"});
}

bool isStoppedAnswering(const QString& message, const std::optional<QString>& hint) {
    const QString text = joinedLower(message, hint);
    // These phrases win over the ones below. "Handshake failed: unable to authenticate" holds a
    // phrase of both lists, and it answers false here, since a host that turned a login down did
    // answer.
    if (containsAny(text, {"unable to authenticate", "permission denied", "host key", "no supported methods", "bad key",
                           "passphrase"}))
        return false;
    return containsAny(text, {"timed out", "timeout", "deadline exceeded", "did not respond", "handshake failed",
                              "connection reset", "broken pipe", "unexpected eof"});
}

bool isConnectionRefused(const QString& message, const std::optional<QString>& hint) {
    return containsAny(joinedLower(message, hint), {"connection refused", "could not connect"});
}

}  // namespace AutomationSessionPool
