/*
 * Picks a short title and a flag for a connection failure by searching the lowered message for
 * known phrases, where the first matching test decides.
 */
#include "connect/FailureTitle.h"

#include <QLatin1String>

#include <initializer_list>

namespace {

// Needles must be lower case, since only the message has been lowered.
bool messageHasAny(const QString& lowered, std::initializer_list<const char*> needles) {
    for (const char* needle : needles)
        if (lowered.contains(QLatin1String(needle))) return true;
    return false;
}

}  // namespace

FailureTitle failureTitle(const QString& message, ConnectionKind kind) {
    const QString m = message.toLower();
    if (messageHasAny(m, {"password authentication failed", "access denied", "login failed",
                          "invalid username/password", "authentication failed", "28p01", "ora-01017", "sasl auth"}))
        return {QStringLiteral("Sign-in rejected"), true};
    // Limited to the two file-based kinds and tested before the general database check, so
    // "database does not exist" gives the file title for sqlite but "Database not found" for a
    // server kind.
    if ((kind == ConnectionKind::sqlite || kind == ConnectionKind::duckdb) &&
        messageHasAny(m, {"no such file", "no database file", "unable to open database", "does not exist"}))
        return {QStringLiteral("Database file not found"), true};
    if (messageHasAny(m, {"needs a region", "output location", "missing", "no credential", "not configured"}))
        return {QStringLiteral("Connection settings incomplete"), true};
    if (messageHasAny(m, {"no answer from", "timed out", "timeout", "i/o timeout"}))
        return {QStringLiteral("Server didn't answer"), false};
    if (messageHasAny(m, {"connection refused", "no route to host", "network is unreachable", "no such host",
                          "could not resolve"}))
        return {QStringLiteral("Server unreachable"), false};
    // The word "database" is required too, so that "role does not exist" falls through to the
    // general title.
    if (m.contains(QLatin1String("database")) && messageHasAny(m, {"does not exist", "unknown database"}))
        return {QStringLiteral("Database not found"), true};
    if (m.contains(QLatin1String("cancelled"))) return {QStringLiteral("Cancelled"), false};
    // Also the result for an empty message.
    return {QStringLiteral("Couldn't connect"), false};
}
