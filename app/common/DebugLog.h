#pragma once

#include "common/LogCategory.h"
#include "common/prefs/OrvelPreferences.h"

#include <QString>
#include <QStringBuilder>

#include <type_traits>
#include <utility>

namespace debuglog_detail {
template <typename T>
struct IsStringBuilder : std::false_type {};
template <typename A, typename B>
struct IsStringBuilder<QStringBuilder<A, B>> : std::true_type {};

// Both switches, read afresh: "debugLogging" from the suite alone, then the category's own.
bool enabled(const OrvelPreferences& prefs, LogCategory category);
void write(LogCategory category, const QString& message);
}  // namespace debuglog_detail

// The one diagnostic call. The line is written to the journal under the category only when the
// master switch "debugLogging" (this machine's suite, never the cloud store) and the category's
// switch "log.enabled.<id>" are both on; otherwise the producer is never run, so building the
// text costs nothing while logging is off. Callable from any thread; throws nothing.
//   debugLog(LogCategory::trust, [&]() -> QString { return QStringLiteral("pin ") + name; });
template <typename Producer>
void debugLog(const OrvelPreferences& prefs, LogCategory category, Producer&& message) noexcept {
    static_assert(std::is_invocable_v<Producer&&>, "debugLog takes a producer of the text, not the text");
    // A string builder returned from a lambda refers to the lambda's dead temporaries.
    static_assert(!debuglog_detail::IsStringBuilder<std::decay_t<std::invoke_result_t<Producer&&>>>::value,
                  "the producer must return a QString (write [&]() -> QString { ... })");
    try {
        if (!debuglog_detail::enabled(prefs, category)) return;
        debuglog_detail::write(category, QString(std::forward<Producer>(message)()));
    } catch (...) {
        // A failing producer must not take its caller down with it.
    }
}

template <typename Producer>
void debugLog(LogCategory category, Producer&& message) noexcept {
    debugLog(OrvelPreferences::shared(), category, std::forward<Producer>(message));
}

// An agent audit entry could not be saved: "agent activity log write failed: {error}" under app.
void logAgentActivityWriteFailed(const QString& error);
